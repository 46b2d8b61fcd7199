// /COMPRESS on POSIX: what a .gz keeps of its source, and the faults of its
// writing: through the call table (a source written while it is read, a
// full target, a failing sync, a read-back that finds a changed byte), a
// writer that holds the source, and SIGINT or SIGTERM while a large file is
// compressed. In every case no .gz is left under its name and the source is
// whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "channel.h"
#include "child.h"
#include "files.h"
#include "foreign_posix.h"
#include "held_posix.h"
#include "quarnel/os/os.h"
#include "quarnel/os/os_posix_calls.h"
#include "quarnel/strings.h"
#include "rotaline/actions.h"
#include "rotaline/scan.h"
#include "tool.h"

namespace fs = std::filesystem;

namespace {

std::string Noise(std::size_t bytes, uint32_t seed) {
    std::mt19937 random(seed);
    std::string text(bytes, '\0');
    for (char& c : text) c = static_cast<char>('a' + random() % 26);
    return text;
}

std::string Gunzipped(const std::string& path) {
    if (RunProgram({"/bin/sh", "-c", "gzip -t \"$0\"", path}).status != 0) return "<refused by gzip -t>";
    return RunProgram({"/bin/sh", "-c", "gzip -dc \"$0\"", path}).out;
}

// The names in a folder.
std::vector<std::string> NamesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& [name, entry] : Snapshot(folder)) names.push_back(name);
    return names;
}

// --- Through the call table -----------------------------------------------------

// What the stand-ins break, and what they saw: each must be called on the
// main thread alone, as every file action is.
struct Breaking {
    std::string fault;
    std::string sourcePath;  // the file written meanwhile
    std::string takenPath;   // the name a stranger takes meanwhile
    uint64_t mainThread = 0;
    std::atomic<int> offThread{0};
    int reads = 0;
    int writes = 0;
    int syncs = 0;
};
Breaking breaking;

void OnMainThread() {
    if (OsThreadId() != breaking.mainThread) ++breaking.offThread;
}

// A descriptor of a new file being written in the target: open for reading
// and writing (the source is open for reading only).
bool IsNewFile(int file) { return (fcntl(file, F_GETFL) & O_ACCMODE) == O_RDWR; }

ssize_t BreakingPread(int file, void* buffer, size_t count, off_t offset) {
    OnMainThread();
    const ssize_t got = OsPosixSystemCalls().pread(file, buffer, count, offset);
    if (breaking.fault.rfind("source written", 0) == 0 && !IsNewFile(file) && ++breaking.reads == 2) {
        std::ofstream(breaking.sourcePath, std::ios::app) << "a line written meanwhile\n";
    }
    if (breaking.fault == "changed byte read back" && IsNewFile(file) && got > 20 && ++breaking.reads == 1) {
        static_cast<char*>(buffer)[got / 2] ^= 0x01;
    }
    return got;
}

ssize_t BreakingWrite(int file, const void* bytes, size_t count) {
    OnMainThread();
    if (breaking.fault.rfind("name taken", 0) == 0 && IsNewFile(file) && ++breaking.writes == 2) {
        std::ofstream(breaking.takenPath) << "a stranger's\n";
    }
    if (breaking.fault == "full target" && IsNewFile(file) && ++breaking.writes == 3) {
        errno = ENOSPC;
        return -1;
    }
    return OsPosixSystemCalls().write(file, bytes, count);
}

int BreakingFsync(int file) {
    OnMainThread();
    if (breaking.fault == "failing sync" && IsNewFile(file)) {
        errno = EIO;
        return -1;
    }
    return OsPosixSystemCalls().fsync(file);
}

int WatchedOpenat(int folder, const char* name, int flags, mode_t mode) {
    OnMainThread();
    return OsPosixSystemCalls().openat(folder, name, flags, mode);
}

// source target fault: a move (a copy where the fault says so) of every
// file of source into target with /COMPRESS on four threads, the fault's
// stand-ins in the call table.
CHILD_SCENARIO(CompressWithAFault) {
    const std::vector<std::string>& arguments = ChildArguments();
    breaking.fault = arguments.at(2);
    breaking.sourcePath = arguments[0] + "/1a.log";
    breaking.takenPath = arguments[1] + "/1a.log.gz";
    breaking.mainThread = OsThreadId();
    StartTestChannelAndMemory();
    RunSettings settings = EveryFileSettings(arguments[0], arguments[1]);
    settings.Compress = 1;
    settings.Threads = 4;
    settings.JustCopy = breaking.fault.find("copied") != std::string::npos ? 1 : 0;
    const OsPosixCalls calls{
        .openat = WatchedOpenat, .pread = BreakingPread, .fsync = BreakingFsync, .write = BreakingWrite};
    OsPosixCallsReplace(&calls);
    FolderScan(&settings);
    OsPosixCallsReplace(nullptr);
    std::fprintf(stderr, "calls off the main thread: %d\n", breaking.offThread.load());
}

// Each fault fails the file with its own reason: no .gz under its name, no
// private name left, the source as it was (the one written meanwhile as its
// writer left it); and no stand-in was called off the main thread.
TEST(CompressFaults, EachFaultLeavesTheSourceAndNoGz) {
    struct Case {
        int line;
        const char* fault;
        std::string reason;
    };
    const Case cases[] = {
        {__LINE__, "source written", kFailureChanged},
        {__LINE__, "source written, copied", kFailureChanged},
        {__LINE__, "name taken meanwhile", kRefusalTargetExists},
        {__LINE__, "name taken meanwhile, copied", kRefusalTargetExists},
        {__LINE__, "full target", std::strerror(ENOSPC)},
        {__LINE__, "failing sync", std::strerror(EIO)},
        {__LINE__, "changed byte read back", kFailureNotWhole},
        {__LINE__, "none", ""},
    };
    const std::string content = Noise(3 << 20, 5);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line << ": " << c.fault);
        TempFolder source, target;
        SetLocalWriteTime(source.MakeFile("1a.log", content), 2024, 12, 25, 9, 1);
        const ChildResult run = RunChild("CompressWithAFault", {source.Path(), target.Path(), c.fault});
        const std::string line = "MOVE   -> 12/25/2024 09:01 [1a.log] as [1a.log.gz]\n";
        EXPECT_EQ(run.err, "calls off the main thread: 0\n");
        if (c.reason.empty()) {
            EXPECT_EQ(run.out, "TARGET -> [" + target.Path() + "/]\n" + line +
                                   "DONE   -> 1 moved, 3.0M compressed to " + run.out.substr(run.out.rfind(' ') + 1));
            EXPECT_EQ(NamesIn(source.Path()), std::vector<std::string>{});
            EXPECT_TRUE(Gunzipped(target.PathOf("1a.log.gz")) == content);
            continue;
        }
        EXPECT_EQ(run.out, "TARGET -> [" + target.Path() + "/]\n" + line + "FAILED -> [1a.log] " + c.reason +
                               "\nDONE   -> 0 moved, 0 compressed to 0\n");
        EXPECT_EQ(NamesIn(source.Path()), std::vector<std::string>{"1a.log"});
        const std::string left = ReadFile(source.PathOf("1a.log"));
        const std::string fault = c.fault;
        const std::string written = fault.rfind("source written", 0) == 0 ? "a line written meanwhile\n" : "";
        EXPECT_TRUE(left == content + written) << left.size() << " bytes";
        if (fault.rfind("name taken", 0) == 0) {
            EXPECT_EQ(NamesIn(target.Path()), std::vector<std::string>{"1a.log.gz"});
            EXPECT_EQ(ReadFile(target.PathOf("1a.log.gz")), "a stranger's\n");
        } else {
            EXPECT_EQ(NamesIn(target.Path()), std::vector<std::string>{});
        }
    }
}

// --- What a .gz keeps -----------------------------------------------------------

// Its mode, extended attributes and ACL as a copy keeps them, its owner
// where root runs, its last-write and access times to the nanosecond; in
// place and into another folder.
TEST(CompressedFiles, KeepWhatACopyKeeps) {
    const bool setfacl = RunProgram({"/bin/sh", "-c", "command -v setfacl"}).status == 0;
    for (const bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "in place" : "into another folder");
        TempFolder source, other;
        const std::string target = inPlace ? source.Path() : other.Path();
        SetLocalWriteTime(source.MakeFile("2new.log", "new"), 2024, 12, 25, 9, 2);
        const std::string file = source.MakeFile("1a.log", Noise(200000, 9));
        chmod(file.c_str(), 0640);
        const bool takesAttributes = setxattr(file.c_str(), "user.origin", "kept", 4, 0) == 0;
        if (setfacl) {
            ASSERT_EQ(RunProgram({"/bin/sh", "-c", "setfacl -m u:65534:r '" + file + "'"}).status, 0);
        }
        if (geteuid() == 0) {
            ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
        }
        const struct timespec times[2] = {{1700000000, 123456789}, {1703500000, 987654321}};
        ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
        struct stat before = {};
        ASSERT_EQ(stat(file.c_str(), &before), 0);
        char acl[256] = {};
        const ssize_t aclBytes = getxattr(file.c_str(), "system.posix_acl_access", acl, sizeof acl);

        const ChildResult run = RunTool({"/Source", source.Path(), "/Target", target, "/Compress"});
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        const std::string gz = target + "/1a.log.gz";
        struct stat after = {};
        ASSERT_EQ(stat(gz.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
        EXPECT_EQ(after.st_mtim.tv_sec, times[1].tv_sec);
        EXPECT_EQ(after.st_mtim.tv_nsec, times[1].tv_nsec);
        EXPECT_EQ(after.st_atim.tv_sec, times[0].tv_sec);
        EXPECT_EQ(after.st_atim.tv_nsec, times[0].tv_nsec);
        if (takesAttributes) {
            char value[16] = {};
            EXPECT_EQ(getxattr(gz.c_str(), "user.origin", value, sizeof value), 4);
            EXPECT_STREQ(value, "kept");
        }
        if (aclBytes > 0) {
            char copied[256] = {};
            EXPECT_EQ(getxattr(gz.c_str(), "system.posix_acl_access", copied, sizeof copied), aclBytes);
            EXPECT_EQ(std::memcmp(copied, acl, static_cast<std::size_t>(aclBytes)), 0);
        }
        // The header holds the name and the last write.
        const std::string bytes = ReadFile(gz);
        ASSERT_GT(bytes.size(), 18u);
        const uint32_t mtime = static_cast<uint8_t>(bytes[4]) | static_cast<uint8_t>(bytes[5]) << 8 |
                               static_cast<uint8_t>(bytes[6]) << 16 |
                               static_cast<uint32_t>(static_cast<uint8_t>(bytes[7])) << 24;
        EXPECT_EQ(mtime, 1703500000u);
        EXPECT_EQ(std::string(bytes.c_str() + 10), "1a.log");
    }
}

// --- A writer, and the ending signals ----------------------------------------------

// A writer that holds the source open keeps it: the .gz is not kept.
TEST(CompressFaults, AWriterHoldingTheSourceKeepsIt) {
    TempFolder source;
    const std::string file = source.MakeFile("1a.log", Noise(100000, 3));
    SetLocalWriteTime(file, 2024, 12, 25, 9, 1);
    const int writer = open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    const ChildResult run = RunTool({"/Source", source.Path(), "/Target", source.Path(), "/Count", "0", "/Compress"});
    close(writer);
    if (run.err.find("grants no leases") != std::string::npos) {
        GTEST_SKIP() << "the temporary folder's file system grants no leases";
    }
    EXPECT_EQ(run.out, "TARGET -> [" + source.Path() +
                           "/]\nMOVE   -> 12/25/2024 09:01 [1a.log] as [1a.log.gz]\n"
                           "FAILED -> [1a.log] " +
                           std::string(kFailureHeldOpen) + "\nDONE   -> 0 moved, 0 compressed to 0\n");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(NamesIn(source.Path()), std::vector<std::string>{"1a.log"});
}

// A move writes the file itself anew, so a link moved with /COMPRESS is
// refused, by the dry run as by the run; the link and its file stay.
TEST(CompressedLinks, AMovedLinkIsRefusedInBothRuns) {
    TempFolder source, elsewhere;
    const std::string file = elsewhere.MakeFile("real.log", Noise(1000, 4));
    const std::string link = source.Path() + "/1a.log";
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
    SetLocalWriteTime(file, 2024, 12, 25, 9, 1);
    const std::vector<std::string> move{"/Source", source.Path(), "/Target", source.Path(), "/Count", "0", "/Compress"};
    const std::string lines = "TARGET -> [" + source.Path() +
                              "/]\nMOVE   -> 12/25/2024 09:01 [1a.log] as [1a.log.gz]\n"
                              "FAILED -> [1a.log] " +
                              std::string(kFailureNotRegular) + "\n";
    std::vector<std::string> dry = move;
    dry.push_back("/Test");
    for (const auto& [arguments, done] : {std::pair{dry, "DONE   -> 0 moved, 0 to compress\n"},
                                          std::pair{move, "DONE   -> 0 moved, 0 compressed to 0\n"}}) {
        const ChildResult run = RunTool(arguments);
        EXPECT_EQ(run.out, lines + done);
        EXPECT_EQ(run.status, 2) << run.err;
    }
    EXPECT_EQ(NamesIn(source.Path()), std::vector<std::string>{"1a.log"});
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadFile(file), Noise(1000, 4));
}

// SIGINT or SIGTERM while a large file is compressed ends the run as the
// signal does, with no .gz and no private name left and the source whole.
TEST(CompressFaults, ASignalDuringALargeCompressionLeavesTheSourceWhole) {
    const std::string content = Noise(64 << 20, 4);
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal));
        TempFolder source, target;
        const std::string file = source.MakeFile("1a.log", content);
        SetLocalWriteTime(file, 2024, 12, 25, 9, 1);
        const int out = open("/dev/null", O_WRONLY | O_CLOEXEC);
        const pid_t tool = StartTool(
            {"/Source", source.Path(), "/Target", target.Path(), "/Count", "0", "/Compress", "/Level", "9"}, out);
        close(out);
        while (!HoldsFileIn(tool, target.Path())) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        kill(tool, signal);
        const int status = WaitFor(tool);
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), signal);
        EXPECT_EQ(NamesIn(target.Path()), std::vector<std::string>{});
        EXPECT_EQ(NamesIn(source.Path()), std::vector<std::string>{"1a.log"});
        EXPECT_TRUE(ReadFile(file) == content);
    }
}

}  // namespace
