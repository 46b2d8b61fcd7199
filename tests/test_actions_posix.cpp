// The POSIX file actions through the real rotaline program: a folder swapped
// during the run, attributes kept as cp -p keeps them, special files never
// opened, a run killed in the middle of a copy, a source replaced after the
// listing. And, in-process, what the plan refuses or reports at its end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "capture.h"
#include "channel.h"
#include "files.h"
#include "foreign_posix.h"
#include "held_posix.h"
#include "privilege.h"
#include "quarnel/os/os_posix_calls.h"
#include "quarnel/strings.h"
#include "rotaline/actions.h"
#include "rotaline/apply.h"
#include "rotaline/scan.h"
#include "tool.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

// Files 1a.log, 2b.log, ... written a minute apart on 25 December 2024.
void MakeFiles(const std::string& folder, const std::vector<std::string>& names, const std::string& tag = "") {
    for (const std::string& name : names) {
        const std::string path = folder + "/" + name;
        std::ofstream(path) << tag << name;
        SetLocalWriteTime(path, 2024, 12, 25, 9, name[0] - '0');
    }
}

std::string Line(const std::string& label, const std::string& name) {
    return label + " -> 12/25/2024 09:0" + name.substr(0, 1) + " [" + name + "]\n";
}

std::string Failure(const std::string& name, const std::string& reason) {
    return "FAILED -> [" + name + "] " + reason + "\n";
}

std::string Scan(const std::string& target, const std::string& lines, int moved) {
    return "TARGET -> [" + target + "]\n" + lines + "DONE   -> " + std::to_string(moved) + " moved\n";
}

blkcnt_t BlocksOf(const std::string& path) {
    struct stat status = {};
    stat(path.c_str(), &status);
    return status.st_blocks;
}

std::string AttributeOf(const std::string& path, const char* name) {
    char value[512];
    const ssize_t size = lgetxattr(path.c_str(), name, value, sizeof value);
    return size < 0 ? "" : std::string(value, static_cast<std::size_t>(size));
}

// Folder renamed away and a link to another folder put in its place while
// the run is held after its listing: every action still lands in the folder
// the run opened, and the other folder's files of the same names stay.
TEST(ToolActions, FolderSwappedDuringTheRunRedirectsNothing) {
    for (const char* option : {"/Delete", "/MoveOld"}) {
        SCOPED_TRACE(option);
        TempFolder place, decoy, target;
        const std::string source = place.MakeFolder("logs");
        MakeFiles(source, {"1a.log", "2b.log"});
        MakeFiles(decoy.Path(), {"1a.log", "2b.log"}, "decoy ");
        const FolderState decoys = Snapshot(decoy.Path());
        const FolderState originals = Snapshot(source);
        const bool deleting = std::string(option) == "/Delete";
        std::vector<std::string> arguments = {"/Source", source, "/Count", "0", option};
        if (!deleting) arguments.insert(arguments.end(), {"/Target", target.Path()});
        const std::string output = RunChangedAfterListing(arguments, [&] {
            fs::rename(source, place.PathOf("renamed"));
            fs::create_directory_symlink(decoy.Path(), source);
        });
        const char* label = deleting ? "DELETE" : "MOVE  ";
        EXPECT_EQ(output, Scan(deleting ? "" : target.Path() + "/", Line(label, "2b.log") + Line(label, "1a.log"), 2));
        EXPECT_EQ(Snapshot(decoy.Path()), decoys);
        EXPECT_EQ(Snapshot(place.PathOf("renamed")), FolderState{});
        EXPECT_EQ(Snapshot(target.Path()), deleting ? FolderState{} : originals);
    }
}

// A source file replaced by another after the listing: the other file is
// not the one listed, so it is neither moved, copied nor deleted.
TEST(ToolActions, SourceReplacedAfterTheListingIsKept) {
    for (const char* option : {"/MoveOld", "/JustCopy", "/Delete"}) {
        SCOPED_TRACE(option);
        TempFolder source, target;
        MakeFiles(source.Path(), {"1a.log", "2b.log"});
        const std::string output =
            RunChangedAfterListing({"/Source", source.Path(), "/Target", target.Path(), "/Count", "0", option}, [&] {
                source.MakeFile("newer", "a file of its own");
                fs::rename(source.PathOf("newer"), source.PathOf("2b.log"));
            });
        const bool deleting = std::string(option) == "/Delete";
        const char* label = deleting ? "DELETE" : "MOVE  ";
        EXPECT_EQ(output,
                  Scan(target.Path() + "/",
                       Line(label, "2b.log") + Failure("2b.log", kFailureNotListed) + Line(label, "1a.log"), 1));
        EXPECT_EQ(ReadFile(source.PathOf("2b.log")), "a file of its own");
        EXPECT_FALSE(fs::exists(target.PathOf("2b.log")));
    }
}

// The two ways a file reaches a target folder as a copy: /JustCopy into a
// folder beside the source and, where another file system is found, a move
// to it. Each run acts on every file of the source folder.
class Copying : public testing::Test {
  protected:
    struct Way {
        std::string target;
        const char* option;
    };

    std::vector<Way> Ways() const {
        std::vector<Way> ways = {{near.Path(), "/JustCopy"}};
        if (!foreign.Path().empty()) ways.push_back({foreign.Path(), "/MoveOld"});
        return ways;
    }

    std::vector<std::string> Arguments(const Way& way) const {
        return {"/Source", source.Path(), "/Target", way.target, "/Count", "0", way.option};
    }

    // Runs the way on 1a.log, expecting it done.
    void Rotate(const Way& way) const {
        EXPECT_EQ(RunTool(Arguments(way)).out, Scan(way.target + "/", Line("MOVE  ", "1a.log"), 1));
    }

    ForeignFolder foreign;
    TempFolder source;
    TempFolder near;
};

// The ACL (set with setfacl) and an extended attribute, as cp -p and mv
// keep them.
TEST_F(Copying, AclAndExtendedAttributesAreKept) {
    if (RunProgram({"/bin/sh", "-c", "command -v setfacl"}).status != 0) {
        GTEST_SKIP() << "setfacl is not installed (the acl package)";
    }
    for (const Way& way : Ways()) {
        SCOPED_TRACE(way.option);
        MakeFiles(source.Path(), {"1a.log"});
        const std::string file = source.PathOf("1a.log");
        chmod(file.c_str(), 0600);
        ASSERT_EQ(RunProgram({"/bin/sh", "-c", "setfacl -m u:65534:rw '" + file + "'"}).status, 0);
        ASSERT_EQ(setxattr(file.c_str(), "user.origin", "kept", 4, 0), 0) << std::strerror(errno);
        const std::string acl = AttributeOf(file, "system.posix_acl_access");
        ASSERT_FALSE(acl.empty());
        const std::string probe = way.target + "/probe";
        std::ofstream(probe) << "";
        const bool takesAcls = RunProgram({"/bin/sh", "-c", "setfacl -m u:65534:r '" + probe + "'"}).status == 0;
        fs::remove(probe);
        if (!takesAcls) continue;  // a file system without ACLs narrows the mode instead: see the unit tests
        Rotate(way);
        const std::string copy = way.target + "/1a.log";
        EXPECT_EQ(AttributeOf(copy, "system.posix_acl_access"), acl);
        if (TakesUserAttributes(way.target)) {
            EXPECT_EQ(AttributeOf(copy, "user.origin"), "kept");
        }
        // The group bits show the ACL's mask, as the source's do.
        EXPECT_EQ(fs::status(copy).permissions(),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::group_write);
    }
}

TEST_F(Copying, OwnerIsKeptWhenRootRuns) {
    if (geteuid() != 0) GTEST_SKIP() << "only root may give a copy to the source's owner";
    for (const Way& way : Ways()) {
        SCOPED_TRACE(way.option);
        MakeFiles(source.Path(), {"1a.log"});
        ASSERT_EQ(chown(source.PathOf("1a.log").c_str(), 65534, 65534), 0);
        Rotate(way);
        struct stat status = {};
        ASSERT_EQ(stat((way.target + "/1a.log").c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, 65534u);
        EXPECT_EQ(status.st_gid, 65534u);
    }
}

TEST_F(Copying, SparseFileStaysSparse) {
    const std::string file = source.PathOf("1a.log");
    {
        std::ofstream(file) << "start";
        fs::resize_file(file, 64 << 20);
        std::fstream(file, std::ios::in | std::ios::out).seekp(32 << 20) << "middle";
        SetLocalWriteTime(file, 2024, 12, 25, 9, 1);
    }
    const blkcnt_t blocks = BlocksOf(file);
    if (blocks >= 1024) GTEST_SKIP() << "the temporary folder's file system keeps no holes";
    for (const Way& way : Ways()) {
        SCOPED_TRACE(way.option);
        Rotate(way);
        EXPECT_EQ(fs::file_size(way.target + "/1a.log"), 64u << 20);
        EXPECT_LE(BlocksOf(way.target + "/1a.log"), 2 * blocks + 16);
    }
    EXPECT_EQ(ReadFile(near.PathOf("1a.log")).substr(32 << 20, 6), "middle");
}

// A writer blocked on a fifo waits for a reader: neither a copy nor a move
// to another file system may be that reader, or the writer's message is lost.
TEST(ToolActions, FifoWithABlockedWriterIsNeverOpened) {
    ForeignFolder foreign;
    TempFolder source, near;
    const std::string fifo = source.PathOf("1fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    SetLocalWriteTime(fifo, 2024, 12, 25, 9, 1);
    std::atomic<bool> opened{false};
    std::thread writer([&] {
        sigset_t pipe;  // a reader that goes away must fail the test, not end it
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        const int file = open(fifo.c_str(), O_WRONLY);
        opened = true;
        if (file >= 0) {
            [[maybe_unused]] const ssize_t written = write(file, "message", 7);
            close(file);
        }
    });
    const std::string refused = Failure("1fifo", kFailureNotRegular);
    for (const std::string& target : {near.Path(), foreign.Path()}) {
        if (target.empty()) continue;
        const char* option = target == near.Path() ? "/JustCopy" : "/MoveOld";
        const ChildResult run = RunTool({"/Source", source.Path(), "/Target", target, "/Count", "0", option});
        EXPECT_EQ(run.out, Scan(target + "/", Line("MOVE  ", "1fifo") + refused, 0)) << option;
        EXPECT_EQ(run.status, 2) << option;
    }
    EXPECT_FALSE(opened);
    // The one reader is this test, which gets the whole message.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    writer.join();
    std::string message(16, '\0');
    const ssize_t got = read(reader, message.data(), message.size());
    close(reader);
    EXPECT_EQ(message.substr(0, got > 0 ? static_cast<std::size_t>(got) : 0), "message");
}

// A target folder its user may write into but not read, as a drop box: the
// copies still land and are made durable, through a copy made in it.
TEST_F(Copying, TargetThatMayBeWrittenButNotRead) {
    if (const std::string reason = UnprivilegedSkipReason(); !reason.empty()) GTEST_SKIP() << reason;
    fs::permissions(source.Path(), fs::perms::all);
    const fs::perms dropBox = fs::perms::owner_write | fs::perms::owner_exec | fs::perms::group_write |
                              fs::perms::group_exec | fs::perms::others_write | fs::perms::others_exec;
    for (const Way& way : Ways()) {
        SCOPED_TRACE(way.option);
        MakeFiles(source.Path(), {"1a.log"});
        fs::permissions(way.target, dropBox);
        std::vector<std::string> command = Arguments(way);
        command.insert(command.begin(), ToolPath());
        const ChildResult run = RunProgramUnprivileged(command);
        fs::permissions(way.target, fs::perms::all);
        EXPECT_EQ(run.out, Scan(way.target + "/", Line("MOVE  ", "1a.log"), 1)) << run.err;
        EXPECT_EQ(ReadFile(way.target + "/1a.log"), "1a.log");
    }
}

// A copy held open in the target folder, seen from outside; false when the
// run ended first.
bool CaughtInsideACopy(pid_t run, const std::string& target) {
    for (;;) {
        if (HoldsFileIn(run, target)) return true;
        int status = 0;
        if (waitpid(run, &status, WNOHANG) == run) return false;
    }
}

// SIGTERM and SIGKILL in the middle of a copy or a move to another file
// system: the source stays whole (or, for a SIGTERM after the copy is named,
// has moved), and neither folder holds anything of the tool's own, under any
// name, once the next run has put right what a SIGKILL left (the run's
// record).
TEST_F(Copying, KilledInsideACopyLeavesNoFileBehind) {
    const std::string content(48 << 20, 'k');
    for (const Way& way : Ways()) {
        const std::string& target = way.target;
        for (const int signal : {SIGTERM, SIGKILL}) {
            SCOPED_TRACE(testing::Message() << way.option << " signal " << signal);
            const std::string file = source.MakeFile("1a.log", content);
            const int null = open("/dev/null", O_WRONLY);
            const pid_t run = StartTool(Arguments(way), null);
            close(null);
            const bool caught = CaughtInsideACopy(run, target);
            kill(run, signal);
            const int status = WaitFor(run);
            if (!caught) {
                ADD_FAILURE() << "the run ended before the test saw its copy";
                continue;
            }
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "status " << status;
            if (signal == SIGKILL) RunTool({"/Source", source.Path(), "/Target", target, "/Count", "9"});
            const FolderState left = Snapshot(target);
            EXPECT_TRUE(left.empty() || (left.size() == 1 && left.begin()->second.content == content))
                << left.size() << " entries, the first " << (left.empty() ? "" : left.begin()->first);
            // A SIGTERM that comes once a move's copy is named waits for the
            // move to end: then the file is in the target alone.
            const bool moved = signal == SIGTERM && std::string(way.option) == "/MoveOld" && !fs::exists(file);
            if (moved) {
                EXPECT_EQ(left.size(), 1u);
                EXPECT_EQ(Snapshot(source.Path()), FolderState{});
            } else {
                EXPECT_EQ(ReadFile(file), content);
                EXPECT_EQ(Snapshot(source.Path()).size(), 1u);
            }
            for (const auto& entry : fs::directory_iterator(target)) fs::remove(entry.path());
        }
    }
}

// --- A dry run says what the run will do --------------------------------------------

// Where a case's folders lie: beside each other, the target on another file
// system, or either on a small file system mounted read-only after the files
// are made (which needs root).
enum class Place { kNear, kForeign, kReadOnlyTarget, kReadOnlySource, kReadOnlyBoth };

// The folders of one case, made afresh for each run.
struct CaseFolders {
    TempFolder place, near;
    ForeignFolder foreign;
    SmallFileSystem small{1 << 20};
    std::string source, target;
};

// A folder's entries as its owner sees them, whatever permissions a case
// took away: each entry (and the folder) is opened to its owner for the look
// and closed again, a fifo never read. On a read-only file system the look
// needs none.
FolderState SeenByItsOwner(const std::string& folder) {
    std::vector<std::pair<std::string, mode_t>> modes;
    const auto open = [&modes](const std::string& path, mode_t bits) {
        struct stat status = {};
        if (lstat(path.c_str(), &status) != 0 || S_ISLNK(status.st_mode) || S_ISFIFO(status.st_mode)) return;
        modes.emplace_back(path, status.st_mode & 07777);
        chmod(path.c_str(), (status.st_mode & 07777) | bits);
    };
    open(folder, S_IRWXU);
    for (const auto& entry : fs::directory_iterator(folder)) open(entry.path().string(), S_IRUSR);
    const FolderState state = Snapshot(folder);
    for (auto at = modes.rbegin(); at != modes.rend(); ++at) chmod(at->first.c_str(), at->second);
    return state;
}

// Each case runs as a dry run and then for real, as the unprivileged user
// and as root: both runs print the same lines and end with the same status,
// and the dry run touches no file. As the unprivileged user the dry run
// refuses what permissions and the sticky rule will refuse, with the real
// run's reason; as root only what root is refused too.
TEST(ToolActions, DryRunRefusesWhatTheRunRefuses) {
    struct Case {
        int line;
        const char* what;
        const char* option;
        Place place;
        std::function<void(const std::string& source, const std::string& target)> make;  // once 1a.log is there
        std::string reason;        // of 1a's FAILED line as the unprivileged user; empty: none
        std::string reasonAsRoot;  // and as root
        bool othersFile = false;   // 1a.log must be another user's than the unprivileged one: root's
    };
    const std::string denied = std::strerror(EACCES);
    const std::string notPermitted = std::strerror(EPERM);
    const std::string readOnly = std::strerror(EROFS);
    const auto mode = [](const char* which, mode_t bits) {
        return [which, bits](const std::string& source, const std::string& target) {
            const std::string folder = std::string(which) == "source" ? source : target;
            chmod((std::string(which) == "file" ? source + "/1a.log" : folder).c_str(), bits);
        };
    };
    const auto fifo = [](const std::string& source, const std::string&) {
        fs::remove(source + "/1a.log");
        ASSERT_EQ(mkfifo((source + "/1a.log").c_str(), 0666), 0);
        SetLocalWriteTime(source + "/1a.log", 2024, 12, 25, 9, 1);
    };
    const auto nothing = [](const std::string&, const std::string&) {};
    const Case cases[] = {
        {__LINE__, "a name taken in a target that may be written but not read", "/MoveOld", Place::kNear,
         [](const std::string&, const std::string& target) {
             std::ofstream(target + "/1a.log") << "taken";
             chmod(target.c_str(), 0333);
         },
         kRefusalTargetExists, kRefusalTargetExists},
        {__LINE__, "a copy onto a folder of its name", "/JustCopy", Place::kNear,
         [](const std::string&, const std::string& target) { fs::create_directory(target + "/1a.log"); },
         kRefusalTargetAnswers, kRefusalTargetAnswers},
        {__LINE__, "a fifo moved to another file system", "/MoveOld", Place::kForeign, fifo, kFailureNotRegular,
         kFailureNotRegular},
        {__LINE__, "a fifo copied", "/JustCopy", Place::kNear, fifo, kFailureNotRegular, kFailureNotRegular},
        {__LINE__, "a link to a fifo copied", "/JustCopy", Place::kNear,
         [](const std::string& source, const std::string&) {
             fs::remove(source + "/1a.log");
             fs::create_directory(source + "/sub");  // which the scan leaves out
             ASSERT_EQ(mkfifo((source + "/sub/fifo").c_str(), 0600), 0);
             SetLocalWriteTime(source + "/sub/fifo", 2024, 12, 25, 9, 1);  // the link's time in the listing
             fs::create_symlink("sub/fifo", source + "/1a.log");
         },
         kFailureNotRegular, kFailureNotRegular},
        {__LINE__, "a move into a target of mode 0555", "/MoveOld", Place::kNear, mode("target", 0555), denied, ""},
        {__LINE__, "a move into a target of mode 0111", "/MoveOld", Place::kNear, mode("target", 0111), denied, ""},
        {__LINE__, "a move across into a target of mode 0555", "/MoveOld", Place::kForeign, mode("target", 0555),
         denied, ""},
        {__LINE__, "a copy into a target of mode 0555", "/JustCopy", Place::kNear, mode("target", 0555), denied, ""},
        {__LINE__, "a delete from a source of mode 0555", "/Delete", Place::kNear, mode("source", 0555), denied, ""},
        {__LINE__, "a move from a source of mode 0555", "/MoveOld", Place::kNear, mode("source", 0555), denied, ""},
        {__LINE__, "a move across from a source of mode 0555", "/MoveOld", Place::kForeign, mode("source", 0555),
         denied, ""},
        {__LINE__, "a delete from a sticky source, of another's file", "/Delete", Place::kNear, mode("source", 01777),
         notPermitted, "", true},
        {__LINE__, "a move from a sticky source, of another's file", "/MoveOld", Place::kNear, mode("source", 01777),
         notPermitted, "", true},
        {__LINE__, "a file that may not be read, copied", "/JustCopy", Place::kNear, mode("file", 0), denied, ""},
        {__LINE__, "a file that may not be read, moved across", "/MoveOld", Place::kForeign, mode("file", 0), denied,
         ""},
        {__LINE__, "a copy into a read-only file system", "/JustCopy", Place::kReadOnlyTarget, nothing, readOnly,
         readOnly},
        {__LINE__, "a move into a read-only file system", "/MoveOld", Place::kReadOnlyTarget, nothing, readOnly,
         readOnly},
        {__LINE__, "a move from a read-only file system", "/MoveOld", Place::kReadOnlySource, nothing, readOnly,
         readOnly},
        {__LINE__, "a delete from a read-only file system", "/Delete", Place::kReadOnlySource, nothing, readOnly,
         readOnly},
        {__LINE__, "a move within a read-only file system onto a taken name", "/MoveOld", Place::kReadOnlyBoth,
         [](const std::string&, const std::string& target) { std::ofstream(target + "/1a.log") << "taken"; }, readOnly,
         readOnly},
    };
    const bool root = geteuid() == 0;
    for (const Case& row : cases) {
        for (const bool unprivileged : {true, false}) {
            SCOPED_TRACE(testing::Message()
                         << "line " << row.line << ": " << row.what << (unprivileged ? ", unprivileged" : ", as root"));
            if ((unprivileged && !UnprivilegedSkipReason().empty()) || ((!unprivileged || row.othersFile) && !root)) {
                std::printf("skipped: %s\n",
                            unprivileged && !row.othersFile ? UnprivilegedSkipReason().c_str() : "needs root");
                continue;
            }
            CaseFolders folders;
            const bool readOnlyPlace = row.place == Place::kReadOnlyTarget || row.place == Place::kReadOnlySource ||
                                       row.place == Place::kReadOnlyBoth;
            if ((row.place == Place::kForeign && folders.foreign.Path().empty()) ||
                (readOnlyPlace && folders.small.Path().empty())) {
                std::printf("skipped: %s\n", row.place == Place::kForeign ? kNoForeignFolder : "no small file system");
                continue;
            }
            folders.source = row.place == Place::kReadOnlySource ? folders.small.Path() : folders.place.MakeFolder("s");
            folders.target = row.place == Place::kForeign          ? folders.foreign.Path()
                             : row.place == Place::kReadOnlyTarget ? folders.small.Path()
                                                                   : folders.near.Path();
            if (row.place == Place::kReadOnlyBoth) {
                folders.source = folders.small.Path() + "/s";
                folders.target = folders.small.Path() + "/t";
                fs::create_directory(folders.source);
                fs::create_directory(folders.target);
            }
            MakeFiles(folders.source, {"1a.log"});
            chmod(folders.source.c_str(), 0777);
            chmod(folders.target.c_str(), 0777);
            row.make(folders.source, folders.target);
            if (readOnlyPlace) {
                ASSERT_TRUE(folders.small.MakeReadOnly()) << std::strerror(errno);
            }
            const FolderState sourceBefore = SeenByItsOwner(folders.source);
            const FolderState targetBefore = SeenByItsOwner(folders.target);
            const std::string& reason = unprivileged ? row.reason : row.reasonAsRoot;
            const bool deleting = std::string(row.option) == "/Delete";
            const std::string lines =
                Line(deleting ? "DELETE" : "MOVE  ", "1a.log") + (reason.empty() ? "" : Failure("1a.log", reason));
            const std::string expected = Scan(folders.target + "/", lines, reason.empty() ? 1 : 0);
            std::vector<std::string> command = {ToolPath(), "/Source", folders.source, "/Target", folders.target,
                                                "/Count",   "0",       row.option};
            for (const bool dry : {true, false}) {
                std::vector<std::string> run = command;
                if (dry) run.push_back("/Test");
                const ChildResult result = unprivileged ? RunProgramUnprivileged(run) : RunProgram(run);
                EXPECT_EQ(result.out, expected) << (dry ? "dry run" : "real run") << result.err;
                EXPECT_EQ(result.status, reason.empty() ? 0 : 2) << (dry ? "dry run" : "real run");
                if (dry) {
                    EXPECT_EQ(SeenByItsOwner(folders.source), sourceBefore);
                    EXPECT_EQ(SeenByItsOwner(folders.target), targetBefore);
                }
            }
            if (!reason.empty()) {
                EXPECT_EQ(SeenByItsOwner(folders.source), sourceBefore);
                EXPECT_EQ(SeenByItsOwner(folders.target), targetBefore);
            }
        }
    }
}

// Room is a guess, not a refusal: where the files to be copied need more
// than the target has free, the dry run says so on standard error and keeps
// its lines; the real run finds out.
TEST(ToolActions, DryRunWarnsOfTooLittleRoom) {
    SmallFileSystem small(64 << 10);
    if (small.Path().empty()) GTEST_SKIP() << small.SkipReason();
    TempFolder source;
    MakeFiles(source.Path(), {"1a.log"});
    std::ofstream(source.PathOf("1a.log"), std::ios::binary) << std::string(200 << 10, 'r');
    SetLocalWriteTime(source.PathOf("1a.log"), 2024, 12, 25, 9, 1);
    const std::vector<std::string> arguments = {"/Source", source.Path(), "/Target", small.Path(), "/Count", "0"};
    std::vector<std::string> dry = arguments;
    dry.push_back("/Test");
    const ChildResult said = RunTool(dry);
    EXPECT_EQ(said.out, Scan(small.Path() + "/", Line("MOVE  ", "1a.log"), 1));
    EXPECT_EQ(said.status, 0);
    EXPECT_EQ(
        said.err.rfind("rotaline: the files to be copied need about 200 KiB, and [" + small.Path() + "/] has ", 0), 0u)
        << said.err;
    const ChildResult done = RunTool(arguments);
    EXPECT_EQ(done.out,
              Scan(small.Path() + "/", Line("MOVE  ", "1a.log") + Failure("1a.log", std::strerror(ENOSPC)), 0));
    EXPECT_EQ(done.status, 2);
    EXPECT_EQ(Snapshot(small.Path()), FolderState{});
    // A file to be compressed counts its source's size, an upper bound: how
    // small it becomes only its compression tells.
    dry.push_back("/Compress");
    const ChildResult compressing = RunTool(dry);
    EXPECT_EQ(compressing.out, "TARGET -> [" + small.Path() +
                                   "/]\nMOVE   -> 12/25/2024 09:01 [1a.log] as [1a.log.gz]\nDONE   -> 1 moved, 200K to "
                                   "compress\n");
    EXPECT_EQ(compressing.err.rfind(
                  "rotaline: the files to be copied need about 200 KiB, and [" + small.Path() + "/] has ", 0),
              0u)
        << compressing.err;
}

// A bind mount of the temporary folder's own file system is another mount:
// a rename into it fails with EXDEV, so a move copies, and a fifo is refused
// in the dry run as in the real run.
TEST(ToolActions, ABindMountIsAnotherFileSystem) {
    TempFolder source, real, bound;
    if (mount(real.Path().c_str(), bound.Path().c_str(), nullptr, MS_BIND, nullptr) != 0) {
        GTEST_SKIP() << PermissionSkipReason(std::string("a bind mount needs root (") + std::strerror(errno) + ")");
    }
    MakeFiles(source.Path(), {"1a.log"});
    ASSERT_EQ(mkfifo(source.PathOf("2fifo").c_str(), 0600), 0);
    SetLocalWriteTime(source.PathOf("2fifo"), 2024, 12, 25, 9, 2);
    const std::string lines = Line("MOVE  ", "2fifo") + Failure("2fifo", kFailureNotRegular) + Line("MOVE  ", "1a.log");
    for (const bool dry : {true, false}) {
        std::vector<std::string> arguments = {"/Source", source.Path(), "/Target", bound.Path(), "/Count", "0"};
        if (dry) arguments.push_back("/Test");
        const ChildResult run = RunTool(arguments);
        EXPECT_EQ(run.out, Scan(bound.Path() + "/", lines, 1)) << (dry ? "dry run" : "real run");
        EXPECT_EQ(run.status, 2);
    }
    EXPECT_EQ(ReadFile(real.PathOf("1a.log")), "1a.log");
    EXPECT_EQ(Snapshot(source.Path()).size(), 1u);
    umount2(bound.Path().c_str(), MNT_DETACH);
}

// A target that is the source, however it is named, or a bind mount of it
// (the same folder, on another mount), is locked once: the run is not
// refused as a second run of itself, and each file gets its FAILED line.
TEST(ToolActions, ATargetThatIsTheSourceIsLockedOnce) {
    TempFolder place, bound;
    const std::string source = place.MakeFolder("logs");
    MakeFiles(source, {"1a.log"});
    fs::create_directory_symlink("logs", place.PathOf("alias"));
    std::vector<std::string> targets = {place.PathOf("alias")};
    const bool mounted = mount(source.c_str(), bound.Path().c_str(), nullptr, MS_BIND, nullptr) == 0;
    if (mounted) {
        targets.push_back(bound.Path());
    } else {
        std::printf("skipped the bind mount: %s\n", std::strerror(errno));
    }
    for (const std::string& target : targets) {
        SCOPED_TRACE(target);
        const ChildResult run = RunTool({"/Source", source, "/Target", target, "/Count", "0"});
        EXPECT_EQ(run.out, Scan(target + "/", Line("MOVE  ", "1a.log") + Failure("1a.log", kRefusalSameFolder), 0));
        EXPECT_EQ(run.status, 2);
    }
    if (mounted) umount2(bound.Path().c_str(), MNT_DETACH);
}

// A reader of the source (tail -f, a log shipper) is no reason to keep it
// where it is; a writer that holds it open is.
TEST(ToolActions, AReaderIsNoReasonToKeepAFileAWriterIs) {
    ForeignFolder target;
    if (target.Path().empty()) GTEST_SKIP() << kNoForeignFolder;
    TempFolder source;
    if (!GrantsLeases(source.Path())) GTEST_SKIP() << "the temporary folder's file system grants no leases";
    MakeFiles(source.Path(), {"1a.log"});
    const std::string file = source.PathOf("1a.log");
    std::vector<std::string> tail = {"tail", "-f", file};
    std::vector<char*> argv;
    for (std::string& argument : tail) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t reader = -1;
    ASSERT_EQ(posix_spawnp(&reader, "tail", &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    while (!HoldsFileIn(reader, source.Path())) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const std::vector<std::string> arguments = {"/Source", source.Path(), "/Target", target.Path(), "/Count", "0"};
    ChildResult run = RunTool(arguments);
    kill(reader, SIGTERM);
    WaitFor(reader);
    EXPECT_EQ(run.out, Scan(target.Path() + "/", Line("MOVE  ", "1a.log"), 1));
    EXPECT_EQ(ReadFile(target.Path() + "/1a.log"), "1a.log");
    fs::remove(target.Path() + "/1a.log");
    MakeFiles(source.Path(), {"1a.log"});
    const int writer = open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    run = RunTool(arguments);
    close(writer);
    EXPECT_EQ(run.out, Scan(target.Path() + "/", Line("MOVE  ", "1a.log") + Failure("1a.log", kFailureHeldOpen), 0));
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(ReadFile(file), "1a.log");
    EXPECT_EQ(Snapshot(target.Path()), FolderState{});
}

// Only its owner may lease a file: a user who moves files of another owner
// to another file system cannot tell whether a writer holds one open, and is
// told so once a run.
TEST(ToolActions, FilesThatCannotBeLeasedAreSaidOnce) {
    if (const std::string reason = UnprivilegedSkipReason(); !reason.empty()) GTEST_SKIP() << reason;
    if (geteuid() != 0) GTEST_SKIP() << "needs files of another owner than the unprivileged user: root's";
    ForeignFolder target;
    if (target.Path().empty()) GTEST_SKIP() << kNoForeignFolder;
    TempFolder source;
    MakeFiles(source.Path(), {"1a.log", "2b.log"});
    chmod(source.Path().c_str(), 0777);
    chmod(target.Path().c_str(), 0777);
    const ChildResult run =
        RunProgramUnprivileged({ToolPath(), "/Source", source.Path(), "/Target", target.Path(), "/Count", "0"});
    EXPECT_EQ(run.out, Scan(target.Path() + "/", Line("MOVE  ", "2b.log") + Line("MOVE  ", "1a.log"), 2));
    // Once, naming the source folder's file system.
    const std::string notice =
        "rotaline: only its owner may lease a file, so a process that holds a file of another owner open for writing "
        "is not detected (";
    EXPECT_EQ(run.err.rfind(notice, 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(Snapshot(target.Path()).size(), 2u);
}

// Names that a file system gives open files that were deleted (FUSE, NFS)
// are no files of the folder: they are left out of the listing.
TEST(ToolActions, NamesOfDeletedOpenFilesAreLeftOut) {
    TempFolder source;
    MakeFiles(source.Path(), {"1a.log"});
    for (const char* name : {".fuse_hidden0000000300000001", ".nfs000000000001234500000002"}) {
        SetLocalWriteTime(source.MakeFile(name, "open"), 2024, 12, 25, 9, 5);
    }
    const FolderState before = Snapshot(source.Path());
    const ChildResult run = RunTool({"/Source", source.Path(), "/Count", "0", "/Delete"});
    EXPECT_EQ(run.out, Scan("", Line("DELETE", "1a.log"), 1));
    FolderState left = before;
    left.erase("1a.log");
    EXPECT_EQ(Snapshot(source.Path()), left);
}

// --- The run's locks and its listing, in a child of its own -------------------------------

// At the run's lock of its folder another process swaps the folder (it
// renames it away and puts a link to another folder in its place); or the
// file system has no locks at all.
std::string swapped, decoy;
int lockError = 0;

int MeddlingFlock(int file, int operation) {
    if (lockError != 0) {
        errno = lockError;
        return -1;
    }
    const int result = OsPosixSystemCalls().flock(file, operation);
    if (!swapped.empty()) {
        fs::rename(swapped, swapped + "-renamed");
        fs::create_directory_symlink(decoy, swapped);
        swapped.clear();
    }
    return result;
}

// source target way [decoy]: a run of every file of source, deleted
// ("swapped") or moved ("no locks").
CHILD_SCENARIO(ScanAtItsLocks) {
    const std::vector<std::string>& arguments = ChildArguments();
    const bool swapping = arguments.at(2) == "swapped";
    if (swapping) {
        swapped = arguments[0];
        decoy = arguments.at(3);
    } else {
        lockError = ENOLCK;
    }
    StartTestChannelAndMemory();
    RunSettings settings = EveryFileSettings(arguments[0], arguments[1]);
    settings.Delete = swapping ? 1 : 0;
    const OsPosixCalls calls{.flock = MeddlingFlock};
    OsPosixCallsReplace(&calls);
    FolderScan(&settings);
    OsPosixCallsReplace(nullptr);
}

// The listing reads the folder the actions opened, through its own handle:
// a folder swapped for another before the listing is still the one listed
// and acted in, and the other folder's files are neither listed nor touched.
TEST(ToolActions, AFolderSwappedBeforeTheListingIsStillTheOneListed) {
    TempFolder place, other, target;
    const std::string source = place.MakeFolder("logs");
    MakeFiles(source, {"1a.log", "2b.log"});
    MakeFiles(other.Path(), {"3c.log"});
    const FolderState others = Snapshot(other.Path());
    const ChildResult run = RunChild("ScanAtItsLocks", {source, target.Path(), "swapped", other.Path()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, Scan(target.Path() + "/", Line("DELETE", "2b.log") + Line("DELETE", "1a.log"), 2));
    EXPECT_EQ(Snapshot(source + "-renamed"), FolderState{});
    EXPECT_EQ(Snapshot(other.Path()), others);
}

// A file system without locks is told apart from a folder another run
// holds: one notice on standard error, and the run goes on. The folders are
// locked in the order of their identities (so that two runs of the same two
// folders never each hold one), and the notice names the first: here the
// target, whose inode number is the lower.
TEST(ToolActions, AFileSystemWithoutLocksIsSaidOnce) {
    TempFolder one, other;
    const auto inode = [](const TempFolder& folder) {
        struct stat status = {};
        stat(folder.Path().c_str(), &status);
        return status.st_ino;
    };
    const bool oneFirst = inode(one) < inode(other);
    const std::string& source = oneFirst ? other.Path() : one.Path();
    const std::string& target = oneFirst ? one.Path() : other.Path();
    MakeFiles(source, {"1a.log"});
    const ChildResult run = RunChild("ScanAtItsLocks", {source, target, "no locks"});
    EXPECT_EQ(run.out, Scan(target + "/", Line("MOVE  ", "1a.log"), 1));
    EXPECT_EQ(run.err, "rotaline: the file system has no locks for [" + target + "/] (" + std::strerror(ENOLCK) +
                           "): another run at the same time is not stopped\n");
    EXPECT_EQ(ReadFile(target + "/1a.log"), "1a.log");
}

// --- The plan, in-process -------------------------------------------------------------------

class Plan : public ChannelTest {
  protected:
    void TearDown() override {
        OsPosixCallsReplace(nullptr);
        ChannelTest::TearDown();
    }

    static RunSettings Settings(const std::string& from, const std::string& to) { return EveryFileSettings(from, to); }

    TempFolder source, target;
};

// A name the record could hold only cut is refused, in a dry run too.
TEST_F(Plan, ACutNameIsNeverActedOn) {
    const RunSettings settings = Settings(source.Path(), target.Path());
    ActionPlan plan;
    ActionPlanBegin(&plan, &settings);
    FileRecord record = {};
    StrCopyN(record.Name, "cut", kRecordNameCapacity);
    record.NameCut = 1;
    EXPECT_STREQ(ActionRefusal(&plan, &record), kRefusalUnaddressable);
    record.NameCut = 0;
    EXPECT_EQ(ActionRefusal(&plan, &record), nullptr);
    ActionPlanEnd(&plan);
}

int FailedSyncfs(int) {
    errno = EIO;
    return -1;
}

// The copies of a run are made durable together at its end; when that
// fails, a FAILED line for the target folder says so before the closing line,
// and the scan counts as one with a failure.
TEST_F(Plan, CopiesThatCannotBeMadeDurableAreReported) {
    MakeFiles(source.Path(), {"1a.log"});
    RunSettings settings = Settings(source.Path(), target.Path());
    settings.JustCopy = 1;
    const OsPosixCalls calls{.syncfs = FailedSyncfs};
    OsPosixCallsReplace(&calls);
    ConsoleCapture console;
    EXPECT_EQ(FolderScan(&settings), 0);  // which the exit status 2 reports
    const std::string folder = target.Path() + "/";
    EXPECT_EQ(console.Text(), "TARGET -> [" + folder + "]\n" + Line("MOVE  ", "1a.log") + "FAILED -> [" + folder +
                                  "] the copies made into this folder may not be on the disk: " + std::strerror(EIO) +
                                  "\nDONE   -> 1 moved\n");
    EXPECT_EQ(ReadFile(target.PathOf("1a.log")), "1a.log");
}

// An apply's line names the plan's target folder, absolute, though the dry
// run that made the plan named it relative to the folder it ran in.
TEST_F(Plan, AnApplysCopiesThatCannotBeMadeDurableNameItsTarget) {
    MakeFiles(source.Path(), {"1a.log"});
    TempFolder plans;
    const std::string planPath = plans.PathOf("copy.plan");
    RunSettings settings = Settings(source.Path(), target.Path());
    settings.JustCopy = 1;
    settings.Test = 1;
    StrCopy(settings.Target, (fs::path(target.Path()).filename().string() + "/").c_str());
    StrCopy(settings.Plan, planPath.c_str());
    const fs::path saved = fs::current_path();
    fs::current_path(fs::path(target.Path()).parent_path());
    {
        ConsoleCapture dryRun;
        EXPECT_EQ(FolderScan(&settings), 1) << dryRun.Text();
    }
    fs::current_path(saved);
    RunSettings apply;
    ResetSettings(&apply);
    StrCopy(apply.Apply, planPath.c_str());
    const OsPosixCalls calls{.syncfs = FailedSyncfs};
    OsPosixCallsReplace(&calls);
    ConsoleCapture console;
    EXPECT_EQ(ApplyPlan(&apply), 0);
    const std::string why =
        std::string("the copies made into this folder may not be on the disk: ") + std::strerror(EIO);
    const std::string text = console.Text();
    EXPECT_TRUE(text.ends_with("FAILED -> [" + target.Path() + "/] " + why + "\nDONE   -> 1 moved\n")) << text;
    EXPECT_EQ(ReadFile(target.PathOf("1a.log")), "1a.log");
}

// An entry whose status the listing cannot read, and one gone between the
// listing and its status read.
int UnreadableListing(int folder, const char* name, struct stat* status, int flags) {
    if (std::strcmp(name, "2b.log") == 0) {
        errno = EIO;
        return -1;
    }
    if (std::strcmp(name, "3c.log") == 0) {
        errno = ENOENT;
        return -1;
    }
    return OsPosixSystemCalls().fstatat(folder, name, status, flags);
}

// The entry gone is no record at all; the one without a status ranks oldest,
// keeps its SKIP where it is kept, and is otherwise refused, in a dry run too.
TEST_F(Plan, AnEntryWithoutAStatusIsNeverActedOn) {
    struct Case {
        bool keepOldest;
        std::string lines;
    };
    const std::string unread = "MOVE   -> 12/31/1969 00:00 [2b.log]\n" + Failure("2b.log", kRefusalUnread);
    const Case cases[] = {
        {false, Line("MOVE  ", "4d.log") + Line("MOVE  ", "1a.log") + unread},
        {true, "SKIP   -> 12/31/1969 00:00 [2b.log]\n" + Line("MOVE  ", "1a.log") + Line("MOVE  ", "4d.log")},
    };
    for (const Case& row : cases) {
        for (const int test : {1, 0}) {
            SCOPED_TRACE(testing::Message()
                         << (row.keepOldest ? "/MoveNew /Count 1" : "/Count 0") << (test ? ", dry run" : ""));
            for (const auto& entry : fs::directory_iterator(target.Path())) fs::remove(entry.path());
            MakeFiles(source.Path(), {"1a.log", "2b.log", "3c.log", "4d.log"});
            RunSettings settings = Settings(source.Path(), target.Path());
            settings.Test = test;
            if (row.keepOldest) {
                settings.Order = kOrderMoveNew;
                settings.Count = 1;
            }
            const OsPosixCalls calls{.fstatat = UnreadableListing};
            OsPosixCallsReplace(&calls);
            ConsoleCapture console;
            const int32_t scanned = FolderScan(&settings);
            OsPosixCallsReplace(nullptr);
            EXPECT_EQ(console.Text(), Scan(target.Path() + "/", row.lines, 2));
            EXPECT_EQ(scanned, row.keepOldest ? 1 : 0);
            std::vector<std::string> left;
            for (const auto& entry : Snapshot(source.Path())) left.push_back(entry.first);
            const std::vector<std::string> all = {"1a.log", "2b.log", "3c.log", "4d.log"};
            const std::vector<std::string> unmoved = {"2b.log", "3c.log"};
            EXPECT_EQ(left, test ? all : unmoved);
            EXPECT_EQ(Snapshot(target.Path()).size(), test ? 0u : 2u);
        }
    }
}

}  // namespace
