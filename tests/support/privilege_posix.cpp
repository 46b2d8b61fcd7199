// POSIX side of running children as an unprivileged user (see privilege.h).
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

#include "files.h"
#include "privilege.h"
#include "spawn_posix.h"

extern char** environ;

namespace {

const char kProbe[] = "UnprivilegedProbe";

// Between fork and exec only async-signal-safe calls may run, so the failure
// is written by hand, its number included.
void WriteError(const char* text) {
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, text, std::strlen(text));
}

[[noreturn]] void FailStep(const char* step) {
    const int error = errno;
    char number[12];
    char* digit = number + sizeof number - 1;
    *digit = '\0';
    int value = error;
    do {
        *--digit = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    WriteError("cannot run as an unprivileged user: ");
    WriteError(step);
    WriteError(" failed, errno ");
    WriteError(digit);
    WriteError("\n");
    _exit(127);
}

// Drops root before the exec; under another user there is nothing to drop.
pid_t ForkUnprivileged(char* const* argv, int out, int err) {
    const pid_t child = fork();
    if (child != 0) return child;
    if (dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0) _exit(127);
    if (geteuid() == 0) {
        if (setgroups(0, nullptr) != 0) FailStep("setgroups");
        if (setgid(kUnprivilegedId) != 0) FailStep("setgid");
        if (setuid(kUnprivilegedId) != 0) FailStep("setuid");
    }
    execve(argv[0], argv, environ);
    FailStep("exec");
}

// Whether every user may search each folder on the way to path and the path
// itself: all the unprivileged user is sure to be granted.
bool EveryoneMaySearch(const std::filesystem::path& path) {
    for (std::filesystem::path step = path;; step = step.parent_path()) {
        struct stat status = {};
        if (stat(step.c_str(), &status) != 0 || (status.st_mode & S_IXOTH) == 0) return false;
        if (step == step.root_path()) return true;
    }
}

// A copy of program, readable and runnable by everyone, in a folder of its
// own (numbered serial) in a temporary folder every user may search; "" when
// it could not be made.
std::string CopyForEveryone(const std::filesystem::path& program, std::size_t serial) {
    namespace fs = std::filesystem;
    static TempFolder staging;  // removed at exit, with the copies
    const fs::perms everyone = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec;
    std::error_code failed;
    fs::permissions(staging.Path(), everyone, failed);
    const std::string folder = staging.MakeFolder(std::to_string(serial));
    if (!failed) fs::permissions(folder, everyone, failed);
    const fs::path copy = fs::path(folder) / program.filename();
    if (!failed) fs::copy_file(program, copy, failed);
    if (!failed) fs::permissions(copy, everyone, failed);
    return failed ? "" : copy.string();
}

// A build under a private folder (root's home, a 0700 home) cannot be run
// by the unprivileged user: such a program runs from a copy, made once.
std::string ReachableCopyOf(const std::string& program) {
    const std::filesystem::path absolute = std::filesystem::absolute(program);
    if (EveryoneMaySearch(absolute)) return program;
    static std::map<std::string, std::string> copies;
    std::string& copy = copies[absolute.string()];
    if (copy.empty()) copy = CopyForEveryone(absolute, copies.size());
    return copy.empty() ? program : copy;  // where there is no copy, the start says why it failed
}

// Set in CI, which runs as root: there every permission test must run.
bool PermissionTestsRequired() {
    const char* required = std::getenv("ROTALINE_PERMISSION_TESTS");
    return geteuid() == 0 && required != nullptr && std::strcmp(required, "required") == 0;
}

std::string ProbeReason() {
    const ChildResult probe = RunChildUnprivileged(kProbe);
    if (probe.status == 0 && probe.out == "unprivileged\n") return "";
    const std::string detail = probe.err.empty() ? "exit status " + std::to_string(probe.status) : probe.err;
    return "cannot run a child as an unprivileged user (" + detail.substr(0, detail.find('\n')) + ")";
}

}  // namespace

CHILD_SCENARIO(UnprivilegedProbe) {
    std::printf("%s\n", geteuid() != 0 && getuid() != 0 ? "unprivileged" : "still root");
}

std::string PermissionSkipReason(const std::string& reason) {
    if (PermissionTestsRequired()) ADD_FAILURE() << "a permission test must run here: " << reason;
    return reason;
}

std::string UnprivilegedSkipReason() {
    static const std::string reason = ProbeReason();
    return reason.empty() ? reason : PermissionSkipReason(reason);
}

ChildResult RunProgramUnprivileged(const std::vector<std::string>& arguments) {
    std::vector<std::string> reachable = arguments;
    if (!reachable.empty() && geteuid() == 0) reachable[0] = ReachableCopyOf(reachable[0]);
    return RunCollected(reachable, ForkUnprivileged);
}

ChildResult RunChildUnprivileged(const std::string& name, const std::vector<std::string>& arguments) {
    return RunProgramUnprivileged(ChildCommand(name, arguments));
}
