// POSIX side of the test support: console capture and child processes.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "capture.h"
#include "child.h"
#include "files.h"
#include "foreign_posix.h"
#include "platform.h"
#include "privilege.h"
#include "spawn_posix.h"

extern char** environ;

namespace {

// An unnamed temporary file, open for reading and writing.
int TemporaryFile() {
    const char* folder = std::getenv("TMPDIR");
    std::string path = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/quarnel-test-XXXXXX";
    const int descriptor = mkstemp(path.data());
    if (descriptor >= 0) unlink(path.c_str());
    return descriptor;
}

std::string ReadWhole(int descriptor) {
    std::string text;
    char chunk[4096];
    lseek(descriptor, 0, SEEK_SET);
    for (ssize_t got; (got = read(descriptor, chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<std::size_t>(got));
    return text;
}

}  // namespace

// --- Console capture: standard output is pointed at a file meanwhile -------------

struct ConsoleCapture::State {
    int saved = -1;
    int file = -1;
};

void PrepareConsoleCapture() {}

ConsoleCapture::ConsoleCapture() : state_(new State) {
    std::fflush(stdout);
    state_->saved = dup(STDOUT_FILENO);
    state_->file = TemporaryFile();
    dup2(state_->file, STDOUT_FILENO);
}

std::string ConsoleCapture::Text() {
    if (state_->saved >= 0) {
        dup2(state_->saved, STDOUT_FILENO);
        close(state_->saved);
        state_->saved = -1;
    }
    return ReadWhole(state_->file);
}

ConsoleCapture::~ConsoleCapture() {
    Text();
    close(state_->file);
    delete state_;
}

// --- Child processes -------------------------------------------------------------------

namespace {

pid_t Spawn(char* const* argv, int out, int err) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
    pid_t child = 0;
    const bool started = posix_spawn(&child, argv[0], &actions, nullptr, argv, environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    return started ? child : -1;
}

}  // namespace

ChildResult RunCollected(const std::vector<std::string>& arguments, ChildStart start) {
    ChildResult result;
    const int out = TemporaryFile();
    const int err = TemporaryFile();
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const pid_t child = start(argv.data(), out, err);
    if (child > 0) {
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    result.out = ReadWhole(out);
    result.err = ReadWhole(err);
    close(out);
    close(err);
    return result;
}

ChildResult RunProgram(const std::vector<std::string>& arguments) { return RunCollected(arguments, Spawn); }

namespace {

// The standard output RunProgramTo gives its child in place of the collected one.
int replacedOutput = -1;

pid_t SpawnWithReplacedOutput(char* const* argv, int, int err) { return Spawn(argv, replacedOutput, err); }

pid_t SpawnWithoutOutput(char* const* argv, int, int err) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, STDIN_FILENO);
    posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
    pid_t child = 0;
    const bool started = posix_spawn(&child, argv[0], &actions, nullptr, argv, environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    return started ? child : -1;
}

// A pipe that no one reads: its reading end closed at once.
int ClosedPipe() {
    int ends[2];
    if (pipe(ends) != 0) return -1;
    close(ends[0]);
    return ends[1];
}

}  // namespace

ChildResult RunProgramTo(const std::vector<std::string>& arguments, ChildOutput output) {
    if (output == ChildOutput::kCollected) return RunProgram(arguments);
    if (output == ChildOutput::kClosed) return RunCollected(arguments, SpawnWithoutOutput);
    replacedOutput = output == ChildOutput::kFullDevice ? open("/dev/full", O_WRONLY | O_CLOEXEC) : ClosedPipe();
    // A signal the parent ignores stays ignored in the child; one it handles
    // is back to its default there.
    struct sigaction saved = {};
    struct sigaction pipeSignal = {};
    pipeSignal.sa_handler = output == ChildOutput::kClosedPipeIgnored ? SIG_IGN : SIG_DFL;
    sigaction(SIGPIPE, &pipeSignal, &saved);
    ChildResult result = RunCollected(arguments, SpawnWithReplacedOutput);
    sigaction(SIGPIPE, &saved, nullptr);
    close(replacedOutput);
    replacedOutput = -1;
    return result;
}

bool NoticeGoesToStandardError() { return true; }

bool BuiltForWindows() { return false; }

ExclusiveOpen::ExclusiveOpen(const std::string&) {}

ExclusiveOpen::~ExclusiveOpen() = default;

// --- File times --------------------------------------------------------------------------

namespace {

void SetWriteTime(const std::string& path, time_t seconds, long nanoseconds = 0) {
    struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

}  // namespace

void SetLocalWriteTime(const std::string& path, int year, int month, int day, int hour, int minute) {
    struct tm fields = {};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_isdst = -1;
    SetWriteTime(path, mktime(&fields));
}

void SetLocalWriteTimeOf(const std::filesystem::path& path, int year, int month, int day, int hour, int minute) {
    SetLocalWriteTime(path.string(), year, month, day, hour, minute);
}

void SetUniversalWriteTime(const std::string& path, long long secondsSince1970, long nanoseconds) {
    SetWriteTime(path, static_cast<time_t>(secondsSince1970), nanoseconds);
}

std::string AnsiFromUtf8(const std::string& utf8) { return utf8; }

ChildResult RunProgramAsTyped(const std::vector<std::string>& arguments) { return RunProgram(arguments); }

std::string ParentCommandLine() { return ""; }

std::filesystem::path VerbatimFolder(const std::string& folder) { return folder; }

ChildResult RunLinuxShell(const std::string& script, const std::vector<std::string>& paths) {
    std::vector<std::string> arguments{"/bin/sh", "-c", script};
    arguments.insert(arguments.end(), paths.begin(), paths.end());
    return RunProgram(arguments);
}

// --- A folder on another file system ---------------------------------------------------

ForeignFolder::ForeignFolder() {
    static int serial = 0;
    struct stat here = {};
    struct stat there = {};
    if (stat(std::filesystem::temp_directory_path().c_str(), &here) != 0 || stat("/dev/shm", &there) != 0) return;
    if (here.st_dev == there.st_dev || access("/dev/shm", W_OK) != 0) return;
    const std::string path = "/dev/shm/rotaline-test-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
    if (mkdir(path.c_str(), 0777) == 0) path_ = path;
}

ForeignFolder::~ForeignFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

SmallFileSystem::SmallFileSystem(std::uintmax_t bytes) {
    const std::string options = "size=" + std::to_string(bytes);
    if (mount("tmpfs", folder_.Path().c_str(), "tmpfs", 0, options.c_str()) == 0) {
        path_ = folder_.Path();
    } else {
        why_ = std::strerror(errno);
    }
}

SmallFileSystem::~SmallFileSystem() {
    if (!path_.empty()) umount2(path_.c_str(), MNT_DETACH);
}

uint32_t EndedProcessId() {
    for (uint32_t id = 4194000;; --id) {
        if (kill(static_cast<pid_t>(id), 0) != 0 && errno == ESRCH) return id;
    }
}

bool SmallFileSystem::MakeReadOnly() {
    return !path_.empty() && mount(nullptr, path_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

std::string SmallFileSystem::SkipReason() const {
    return PermissionSkipReason("mounting a small tmpfs needs root (" + why_ + ")");
}

bool TakesUserAttributes(const std::string& folder) {
    const std::string probe = folder + "/.attribute-probe";
    const int file = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (file < 0) return false;
    const bool takes = fsetxattr(file, "user.probe", "1", 1, 0) == 0;
    close(file);
    unlink(probe.c_str());
    return takes;
}

bool GrantsLeases(const std::string& folder) {
    const std::string probe = folder + "/.lease-probe";
    const int file = open(probe.c_str(), O_RDONLY | O_CREAT | O_EXCL, 0600);
    if (file < 0) return false;
    const bool granted = fcntl(file, F_SETLEASE, F_RDLCK) == 0;
    if (granted) fcntl(file, F_SETLEASE, F_UNLCK);
    close(file);
    unlink(probe.c_str());
    return granted;
}
