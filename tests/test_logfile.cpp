// The log file: its name for every text, empty and append modes, time-stamp
// prefixes, what happens when it cannot be opened, and the system clock it
// reads. Tests run at fixed dates on a test clock whose waits are counted.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "fatal.h"
#include "files.h"
#include "logs.h"
#include "platform.h"
#include "privilege.h"
#include "quarnel/check.h"
#include "quarnel/cmdline.h"
#include "quarnel/diag.h"
#include "quarnel/diag_internal.h"
#include "quarnel/os/os.h"

namespace {

namespace fs = std::filesystem;

// What the switch words "unique" and "perthread" add, less the debug reports
// (whose banner would be a text of its own).
constexpr uint32_t kUnique = kDiagLogFile | kDiagDatedName | kDiagAppend;
constexpr uint32_t kPerThread = kDiagPerThread | kDiagAppend;

constexpr OsClockTime kChristmas = {2024, 12, 25, 8, 5, 9};

// A clock standing at a set local time; it counts its reads and waits.
struct TestClock {
    static inline OsClockTime time{};
    static inline int32_t reads = 0;
    static inline int32_t waits = 0;
    static inline int64_t waited = 0;  // milliseconds

    static void Install(const OsClockTime& at) {
        static const OsClockCalls calls = {
            [] {
                ++reads;
                return int64_t{0};
            },
            [](int64_t, OsClockTime* local) -> int32_t {
                *local = time;
                return 1;
            },
            [](uint32_t milliseconds) {
                ++waits;
                waited += milliseconds;
            },
        };
        time = at;
        reads = waits = 0;
        waited = 0;
        OsClockReplace(&calls);
    }
};

// Prints text from a thread other than the start thread; its identifier.
std::string PrintFromOtherThread(const char* text) {
    uint32_t thread = 0;
    std::thread([&] {
        thread = OsThreadId();
        DiagPrint(text);
    }).join();
    return std::to_string(static_cast<int32_t>(thread));
}

class LogFile : public testing::Test {
  protected:
    void SetUp() override {
        TestClock::Install(kChristmas);
        DiagStartup("debug.log", kDiagNoNotice);
    }
    void TearDown() override {
        DiagShutdown();
        OsClockReplace(nullptr);
        OsLogReplace(nullptr);
    }

    // Logs to name in the temporary folder.
    void Use(uint32_t flags, const std::string& name = "debug.log") {
        DiagConfigure(temp.PathOf(name).c_str(), flags | kDiagNoNotice);
    }
    std::string Log(const std::string& name = "debug.log") const { return ReadFile(temp.PathOf(name)); }

    TempFolder temp;
};

// Empty mode empties the file each time it is opened: at the first text and
// after every DiagConfigure, but not between texts. A text after shutdown
// always appends.
TEST_F(LogFile, EmptyModeEmptiesAtEachOpenAndAppendKeeps) {
    struct Case {
        int line;
        uint32_t flags;
        std::string afterTwo;
        std::string afterReconfigure;
    };
    const Case cases[] = {
        {__LINE__, kDiagLogFile, "one\ntwo\n", "three\n"},
        {__LINE__, kDiagLogFile | kDiagAppend, "old\none\ntwo\n", "old\none\ntwo\nthree\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line);
        temp.MakeFile("debug.log", Stored("old\n"));
        Use(c.flags);
        DiagPrint("one\n");
        DiagPrint("two\n");
        EXPECT_EQ(Log(), Stored(c.afterTwo));
        Use(c.flags);
        DiagPrint("three\n");
        EXPECT_EQ(Log(), Stored(c.afterReconfigure));
        DiagShutdown();
        DiagPrint("after shutdown\n");
        EXPECT_EQ(Log(), Stored(c.afterReconfigure + "after shutdown\n"));
        DiagStartup("debug.log", kDiagNoNotice);
    }
}

TEST_F(LogFile, NameForEachText) {
    const std::string sep(1, kOsPathSeparator);
    struct Case {
        int line;
        uint32_t flags;
        OsClockTime time;
        std::string base;
        bool otherThread;
        std::string file;         // "{thread}" stands for the printing thread's identifier
        std::string folder = "";  // made first, for a base path that reaches into it
    };
    const Case cases[] = {
        {__LINE__, kDiagLogFile, kChristmas, "debug.log", false, "debug.log"},
        {__LINE__, kUnique, kChristmas, "debug.log", false, "debug-122524.log"},
        {__LINE__, kUnique, {2000, 3, 7, 23, 59, 59}, "debug.log", false, "debug-030700.log"},
        {__LINE__, kUnique, {1999, 11, 30, 0, 0, 0}, "debug.log", false, "debug-113099.log"},
        {__LINE__, kDiagLogFile | kPerThread, kChristmas, "debug.log", false, "debug.log"},
        {__LINE__, kDiagLogFile | kPerThread, kChristmas, "debug.log", true, "debug-{thread}.log"},
        {__LINE__, kUnique | kPerThread, kChristmas, "debug.log", true, "debug-122524-{thread}.log"},
        // No '.': the extension is "log".
        {__LINE__, kUnique, kChristmas, "trace", false, "trace-122524.log"},
        {__LINE__, kDiagLogFile | kPerThread, kChristmas, "trace", true, "trace-{thread}.log"},
        // The last '.' counts; an extension keeps 17 characters.
        {__LINE__, kUnique, kChristmas, "run.2024.txt", false, "run.2024-122524.txt"},
        {__LINE__, kUnique, kChristmas, "x.abcdefghijklmnopqrst", false, "x-122524.abcdefghijklmnopq"},
        // The '.' is searched in the folder part too.
        {__LINE__, kUnique, kChristmas, "my.dir" + sep + "trace", false, "my-122524.dir" + sep + "trace",
         "my-122524.dir"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line);
        TempFolder folder;
        if (!c.folder.empty()) folder.MakeFolder(c.folder);
        TestClock::time = c.time;
        DiagConfigure(folder.PathOf(c.base).c_str(), c.flags | kDiagNoNotice);
        std::string file = c.file;
        if (c.otherThread) {
            file.replace(file.find("{thread}"), 8, PrintFromOtherThread("text\n"));
        } else {
            DiagPrint("text\n");
        }
        DiagLogClose();
        EXPECT_EQ(FilesBelow(folder.Path()), std::vector<std::string>{file});
        EXPECT_EQ(ReadFile(folder.PathOf(file)), Stored("text\n"));
    }
}

// Every change of thread closes one file and opens the other, for appending.
TEST_F(LogFile, PerThreadTextsGoToTheirOwnFiles) {
    Use(kUnique | kPerThread);
    DiagPrint("a\n");
    const std::string thread = PrintFromOtherThread("b\n");
    DiagPrint("c\n");
    const std::string own = "debug-122524-" + thread + ".log";
    EXPECT_EQ(FilesBelow(temp.Path()), (std::vector<std::string>{own, "debug-122524.log"}));
    EXPECT_EQ(Log("debug-122524.log"), Stored("a\nc\n"));
    EXPECT_EQ(Log(own), Stored("b\n"));
}

// The sink is reached (external print) but the log bit is off: no file, and
// not even the clock is read for a prefix or a dated name.
TEST_F(LogFile, NothingWithoutTheLogBit) {
    for (const uint32_t flags : {kPerThread, kDiagTimestamp, kDiagDatedName | kDiagTimestamp}) {
        SCOPED_TRACE(flags);
        Use(flags | kDiagExternalPrint);
        DiagPrint("start thread\n");
        DiagLine("a ready text\n");
        PrintFromOtherThread("other thread\n");
        EXPECT_EQ(FilesBelow(temp.Path()), std::vector<std::string>{});
        EXPECT_EQ(TestClock::reads, 0);
    }
}

// One prefix per text, not per line: a text of two lines has one, and so has
// each piece of a line.
TEST_F(LogFile, TimestampPrefixesEveryText) {
    struct Case {
        OsClockTime time;
        std::string prefix;
    };
    const Case cases[] = {
        {kChristmas, "12/25/2024 08:05:09 "},
        {{2000, 1, 2, 3, 4, 5}, "01/02/2000 03:04:05 "},
        {{2009, 10, 31, 23, 59, 58}, "10/31/2009 23:59:58 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix);
        TestClock::time = c.time;
        Use(kDiagLogFile | kDiagTimestamp);
        DiagPrint("one line\n");
        DiagPrint("two\nlines\n");
        DiagPrint("a piece");
        DiagPrint(" and the rest\n");
        const std::string& p = c.prefix;
        EXPECT_EQ(Log(), Stored(p + "one line\n" + p + "two\nlines\n" + p + "a piece" + p + " and the rest\n"));
    }
}

// The first text after midnight closes the day's file and opens the next.
TEST_F(LogFile, DatedNameChangesAtMidnight) {
    TestClock::time = {2024, 12, 31, 23, 59, 59};
    Use(kUnique | kDiagTimestamp);
    DiagPrint("late\n");
    TestClock::time = {2025, 1, 1, 0, 0, 0};
    DiagPrint("early\n");
    EXPECT_EQ(FilesBelow(temp.Path()), (std::vector<std::string>{"debug-010125.log", "debug-123124.log"}));
    EXPECT_EQ(Log("debug-123124.log"), Stored("12/31/2024 23:59:59 late\n"));
    EXPECT_EQ(Log("debug-010125.log"), Stored("01/01/2025 00:00:00 early\n"));
}

// Names compare without regard to letter case, and the name opened first
// stays the open log path: a base path that differs only in case reopens it.
TEST_F(LogFile, NameComparedWithoutLetterCase) {
    Use(kDiagLogFile | kDiagAppend);
    DiagPrint("one\n");
    Use(kDiagLogFile | kDiagAppend, "DEBUG.LOG");
    DiagPrint("two\n");
    DiagLogClose();
    EXPECT_EQ(FilesBelow(temp.Path()), std::vector<std::string>{"debug.log"});
    EXPECT_EQ(Log(), Stored("one\ntwo\n"));
}

// A file the log makes has its name committed when it is made, once; a file
// that was there already is not committed by name, emptied or not.
TEST_F(LogFile, NewFileHasItsNameCommittedOnce) {
    static std::vector<std::string> committed;
    static const OsLogCalls calls = {nullptr, nullptr, [](const char* path) {
                                         committed.push_back(path);
                                         return OsSystemLogCommitName(path);
                                     }};
    committed.clear();
    OsLogReplace(&calls);
    temp.MakeFile("old.log", "old\n");
    Use(kDiagLogFile, "old.log");
    DiagPrint("emptied\n");
    Use(kDiagLogFile | kDiagAppend);
    DiagPrint("new\n");
    DiagPrint("again\n");
    Use(kDiagLogFile);
    DiagPrint("reopened and emptied\n");
    Use(kUnique);
    DiagPrint("dated\n");
    EXPECT_EQ(committed, (std::vector<std::string>{temp.PathOf("debug.log"), temp.PathOf("debug-122524.log")}));
    EXPECT_EQ(Log("old.log"), Stored("emptied\n"));
    EXPECT_EQ(Log(), Stored("reopened and emptied\n"));
}

bool SameFile(const OsFileId& one, const OsFileId& other) {
    return one.volume == other.volume && one.index == other.index;
}

// The log's identity is the open file's, whatever it is called meanwhile;
// while none is open, the file's that the next text goes to; without a log
// or without that file there is none.
TEST_F(LogFile, IdentityOfTheLogFile) {
    temp.MakeFile("debug.log", "");
    OsFileId log{};
    ASSERT_EQ(OsLogPathId(temp.PathOf("debug.log").c_str(), &log), 1);
    OsFileId id{};
    Use(kDiagAppend | kDiagExternalPrint);
    DiagPrint("no log\n");
    EXPECT_EQ(DiagLogFileId(&id), 0);
    Use(kUnique);  // debug-122524.log, not there yet
    EXPECT_EQ(DiagLogFileId(&id), 0);
    Use(kDiagLogFile | kDiagAppend);
    ASSERT_EQ(DiagLogFileId(&id), 1);
    EXPECT_TRUE(SameFile(id, log));
    DiagPrint("open now\n");
    if (BuiltForWindows()) return;  // the runtime's open file may not be renamed there
    fs::rename(temp.PathOf("debug.log"), temp.PathOf("renamed.log"));
    temp.MakeFile("debug.log", "");
    OsFileId another{};
    ASSERT_EQ(OsLogPathId(temp.PathOf("debug.log").c_str(), &another), 1);
    ASSERT_EQ(DiagLogFileId(&id), 1);
    EXPECT_TRUE(SameFile(id, log));
    EXPECT_FALSE(SameFile(id, another));
}

// An installed program's place is made, with its missing parents, when a
// log in it is first opened; a log elsewhere makes nothing.
TEST_F(LogFile, InstalledPlaceMadeWhenFirstNeeded) {
    const std::string sep(1, kOsPathSeparator);
    const std::string inPlace = "state" + sep + "rotaline" + sep + "debug.log";
    DiagLogPlace place{};
    std::snprintf(place.folder, sizeof place.folder, "%s", (temp.PathOf("state") + sep + "rotaline" + sep).c_str());
    place.mode = 0700;
    place.installed = 1;
    DiagLogSetPlace(&place);
    Use(kDiagLogFile, "elsewhere.log");
    DiagPrint("elsewhere\n");
    EXPECT_FALSE(fs::exists(temp.PathOf("state")));
    Use(kDiagLogFile, inPlace);
    DiagPrint("one\n");
    EXPECT_EQ(Log(inPlace), Stored("one\n"));
    if (BuiltForWindows()) return;  // no permission bits there
    EXPECT_EQ(fs::status(temp.PathOf("state")).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(temp.PathOf("state") + sep + "rotaline").permissions(), fs::perms::owner_all);
}

// --- In a child: a log that cannot be opened, closed standard input, a fatal stop

// Argument index of a child scenario (the fields after "--child NAME").
std::string ChildArgument(int32_t index) {
    char value[320];
    CmdFieldGet(OsCommandLine(), 2 + index, value, sizeof value);
    return value;
}

std::vector<std::string> ChildCommand(const char* scenario, const std::vector<std::string>& arguments) {
    std::vector<std::string> command{SelfPath(), "--child", scenario};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

// Starts the channel on the console and logs to the base path given as the
// child's first argument, on the test clock.
void StartLoggingToArgument(uint32_t flags) {
    TestClock::Install(kChristmas);
    DiagStartup("debug.log", kDiagConsole | flags);
    DiagConfigure(ChildArgument(1).c_str(), kDiagConsole | kDiagLogFile | flags);
}

// On standard error behind any notice, as raw bytes like the notice itself.
void ReportWaits() {
    const std::string report =
        "waits " + std::to_string(TestClock::waits) + ", " + std::to_string(TestClock::waited) + " ms\n";
    OsConsoleWrite(OsErrorOutput(), report.data(), report.size());
}

// Second argument "quiet": notices stay off the screen (0x0010).
CHILD_SCENARIO(LogOpenFails) {
    StartLoggingToArgument(ChildArgument(2) == "quiet" ? kDiagNoNotice : 0);
    DiagPrint("one\n");
    DiagPrint("two %d\n", 2);
    DiagLine("three\n");
    ReportWaits();
}

CHILD_SCENARIO(LogOpenRecovers) {
    StartLoggingToArgument(kDiagNoNotice);
    DiagPrint("one\n");
    DiagPrint("two\n");
    fs::create_directory(fs::path(ChildArgument(1)).parent_path());
    DiagPrint("three\n");
    DiagPrint("four\n");
    ReportWaits();
}

// A second base path, of the second argument, after two texts.
CHILD_SCENARIO(LogOpenFailsUnderTwoNames) {
    StartLoggingToArgument(kDiagNoNotice);
    DiagPrint("one\n");
    DiagPrint("two\n");
    DiagConfigure(ChildArgument(2).c_str(), kDiagConsole | kDiagLogFile | kDiagNoNotice);
    DiagPrint("three\n");
    DiagPrint("four\n");
    ReportWaits();
}

CHILD_SCENARIO(LogOpenFailsOnALongText) {
    StartLoggingToArgument(kDiagNoNotice);
    DiagPrint("%s", std::string(4086, 'x').c_str());
    ReportWaits();
}

const std::string kTexts = "one\ntwo 2\nthree\n";

// Notices off the screen: one notice with ten waits of 100 ms for the first
// text, then neither wait nor notice for the others; all on the console.
void ExpectOneNoticeAndNothingWritten(const ChildResult& child, const TempFolder& temp, const std::string& base,
                                      int error) {
    EXPECT_EQ(child.status, 0);
    EXPECT_EQ(child.out, kTexts);
    EXPECT_EQ(child.err, OpenFailureNotice(base, error, "one\n") + "waits 10, 1000 ms\n");
    EXPECT_EQ(FilesBelow(temp.Path()), std::vector<std::string>{});
}

TEST(LogOpenFailure, MissingFolder) {
    TempFolder temp;
    const std::string base = temp.PathOf("missing") + kOsPathSeparator + "debug.log";
    ExpectOneNoticeAndNothingWritten(RunProgram(ChildCommand("LogOpenFails", {base, "quiet"})), temp, base, ENOENT);
}

TEST(LogOpenFailure, FolderWithoutWritePermission) {
    if (const std::string reason = UnprivilegedSkipReason(); !reason.empty()) GTEST_SKIP() << reason;
    TempFolder temp;
    const fs::perms reachable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(temp.Path(), reachable);
    const std::string folder = temp.MakeFolder("read-only");
    fs::permissions(folder, reachable & ~fs::perms::owner_write);
    const std::string base = folder + kOsPathSeparator + "debug.log";
    const ChildResult child = RunProgramUnprivileged(ChildCommand("LogOpenFails", {base, "quiet"}));
    fs::permissions(folder, reachable);
    ExpectOneNoticeAndNothingWritten(child, temp, base, EACCES);
}

// Notices on the screen, as the channel has them without 0x0010: every text
// makes its ten attempts and gives its own notice.
TEST(LogOpenFailure, NoticeOnTheScreenForEveryText) {
    if (!NoticeGoesToStandardError()) GTEST_SKIP() << "the notice is a message box that waits for a user";
    TempFolder temp;
    const std::string base = temp.PathOf("missing") + kOsPathSeparator + "debug.log";
    const ChildResult child = RunProgram(ChildCommand("LogOpenFails", {base, "notice"}));
    std::string notices;
    for (const char* text : {"one\n", "two 2\n", "three\n"}) {
        const std::string notice = OpenFailureNotice(base, ENOENT, text);
        notices += notice.substr(0, notice.size() - 1);  // the box's text has no newline of its own
    }
    EXPECT_EQ(child.out, kTexts);
    EXPECT_EQ(child.err, notices + "waits 30, 3000 ms\n");
}

// Once an open succeeds, the name is written again at once.
TEST(LogOpenFailure, WrittenAgainOnceTheFileOpens) {
    TempFolder temp;
    const std::string base = temp.PathOf("later") + kOsPathSeparator + "debug.log";
    const ChildResult child = RunProgram(ChildCommand("LogOpenRecovers", {base}));
    EXPECT_EQ(child.out, "one\ntwo\nthree\nfour\n");
    EXPECT_EQ(child.err, OpenFailureNotice(base, ENOENT, "one\n") + "waits 10, 1000 ms\n");
    EXPECT_EQ(ReadFile(base), Stored("three\nfour\n"));
}

// Another name that fails makes its own attempts and gives its own notice.
TEST(LogOpenFailure, EachFailingNameGivesItsNotice) {
    TempFolder temp;
    const std::string first = temp.PathOf("missing") + kOsPathSeparator + "first.log";
    const std::string second = temp.PathOf("missing") + kOsPathSeparator + "second.log";
    const ChildResult child = RunProgram(ChildCommand("LogOpenFailsUnderTwoNames", {first, second}));
    EXPECT_EQ(child.out, "one\ntwo\nthree\nfour\n");
    EXPECT_EQ(child.err, OpenFailureNotice(first, ENOENT, "one\n") + OpenFailureNotice(second, ENOENT, "three\n") +
                             "waits 20, 2000 ms\n");
}

// The text quoted may be the channel's own buffer, and the notice is cut at
// 4095 characters like every text of the channel (its closing ']' is lost).
TEST(LogOpenFailure, NoticeQuotesALongTextCut) {
    TempFolder temp;
    const std::string base = temp.PathOf("missing") + kOsPathSeparator + "debug.log";
    const std::string text(4086, 'x');  // the longest without the too-large report
    const ChildResult child = RunProgram(ChildCommand("LogOpenFailsOnALongText", {base}));
    EXPECT_EQ(child.out, text);
    EXPECT_EQ(child.err, OpenFailureNotice(base, ENOENT, text) + "waits 10, 1000 ms\n");
}

// --- In a child: failed writes and commits, as on a full disk, and a log without a place

// Writes and commits fail with ENOSPC as the second argument says ("write",
// "commit" or "write+commit"); the third argument is a second base path.
CHILD_SCENARIO(LogWritesFail) {
    static bool failWrite = false;
    static bool failCommit = false;
    failWrite = ChildArgument(2).find("write") != std::string::npos;
    failCommit = ChildArgument(2).find("commit") != std::string::npos;
    static const OsLogCalls calls = {
        [](int32_t file, const char* bytes, std::size_t count) {
            return failWrite ? ENOSPC : OsSystemLogWrite(file, bytes, count);
        },
        [](int32_t file) { return failCommit ? ENOSPC : OsSystemLogCommit(file); },
        nullptr,
    };
    OsLogReplace(&calls);
    StartLoggingToArgument(kDiagNoNotice);
    DiagPrint("one\n");
    DiagPrint("two %d\n", 2);
    DiagLine("three\n");
    DiagConfigure(ChildArgument(3).c_str(), kDiagConsole | kDiagLogFile | kDiagNoNotice);
    DiagPrint("four\n");
    DiagPrint("five\n");
}

// The first failure of a file is said, with its error and the file; what
// fails after it, write or commit, is not; another file has its own notice.
// The console has every text.
TEST(LogWriteFailure, SaidOnceForEachFile) {
    struct Case {
        int line;
        std::string failing;
        std::string said;
    };
    const Case cases[] = {
        {__LINE__, "write", "write"},
        {__LINE__, "commit", "commit"},
        {__LINE__, "write+commit", "write"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line);
        TempFolder temp;
        const std::string first = temp.PathOf("first.log");
        const std::string second = temp.PathOf("second.log");
        const ChildResult child = RunProgram(ChildCommand("LogWritesFail", {first, c.failing, second}));
        EXPECT_EQ(child.status, 0);
        EXPECT_EQ(child.out, "one\ntwo 2\nthree\nfour\nfive\n");
        EXPECT_EQ(child.err, WriteFailureNotice(c.said, first, ENOSPC) + WriteFailureNotice(c.said, second, ENOSPC));
    }
}

// An installed program's place in the folder of the first argument, which
// the child may not write to: the folder cannot be made.
CHILD_SCENARIO(LogPlaceCannotBeMade) {
    const std::string folder = ChildArgument(1) + "/state/rotaline/";
    StartLoggingToArgument(kDiagNoNotice);
    DiagLogPlace place{};
    std::snprintf(place.folder, sizeof place.folder, "%s", folder.c_str());
    place.mode = 0700;
    place.installed = 1;
    DiagLogSetPlace(&place);
    DiagConfigure((folder + "debug.log").c_str(), kDiagConsole | kDiagLogFile | kDiagNoNotice);
    DiagPrint("one\n");
}

// The notice names the log and the reason its folder could not be made, not
// the open's "no such folder" that follows from it.
TEST(LogChild, InstalledPlaceThatCannotBeMadeIsSaid) {
    if (BuiltForWindows()) GTEST_SKIP() << "an installed program's place for logs is a POSIX folder";
    if (const std::string reason = UnprivilegedSkipReason(); !reason.empty()) GTEST_SKIP() << reason;
    TempFolder temp;
    // Not even its owner may write there: a normal user's child runs as that owner.
    const fs::perms readOnly = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                               fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(temp.Path(), readOnly);
    const ChildResult child = RunChildUnprivileged("LogPlaceCannotBeMade", {temp.Path()});
    fs::permissions(temp.Path(), fs::perms::owner_all);
    EXPECT_EQ(child.status, 0);
    EXPECT_EQ(child.out, "one\n");
    EXPECT_EQ(child.err, OpenFailureNotice(temp.Path() + "/state/rotaline/debug.log", EACCES, "one\n"));
    EXPECT_FALSE(fs::exists(temp.PathOf("state")));
}

// An installed program whose user has no place for logs: one notice that
// says why, and no file anywhere.
CHILD_SCENARIO(LogInstalledWithoutAPlace) {
    fs::current_path(ChildArgument(1));
    DiagStartup("debug.log", kDiagConsole | kDiagNoNotice);
    DiagLogPlace place{};
    place.installed = 1;
    DiagLogSetPlace(&place);
    DiagConfigure("", kDiagConsole | kDiagLogFile | kDiagNoNotice);
    DiagPrint("one\n");
    DiagPrint("two\n");
}

TEST(LogChild, InstalledWithoutAPlaceNothingIsWritten) {
    TempFolder temp;
    const ChildResult child = RunProgram(ChildCommand("LogInstalledWithoutAPlace", {temp.Path()}));
    EXPECT_EQ(child.status, 0);
    EXPECT_EQ(child.out, "one\ntwo\n");
    EXPECT_EQ(child.err, kNoInstalledPlaceNotice);
    EXPECT_EQ(FilesBelow(temp.Path()), std::vector<std::string>{});
}

// From inside the folder of the first argument: an empty base path, as
// DiagStartup leaves it where the program's path cannot be had.
CHILD_SCENARIO(LogWithoutAPlace) {
    fs::current_path(ChildArgument(1));
    DiagStartup("debug.log", kDiagConsole | kDiagNoNotice);
    DiagConfigure("", kDiagConsole | kUnique | kPerThread | kDiagTimestamp | kDiagNoNotice);
    DiagPrint("one\n");
    PrintFromOtherThread("two\n");
    DiagLine("three\n");
}

// No file anywhere, not even a dated or per-thread name in the current
// folder; one notice for the run, every text on the console.
TEST(LogChild, WithoutAPlaceNothingIsWritten) {
    TempFolder temp;
    const ChildResult child = RunProgram(ChildCommand("LogWithoutAPlace", {temp.Path()}));
    EXPECT_EQ(child.status, 0);
    EXPECT_EQ(child.out, "one\nthree\n");
    EXPECT_EQ(child.err, kNoPlaceNotice);
    EXPECT_EQ(FilesBelow(temp.Path()), std::vector<std::string>{});
}

// With standard input closed the runtime hands out descriptor 0, which means
// "no file" to the channel: the open would count as failed and be retried.
CHILD_SCENARIO(LogWithStandardInputClosed) {
    std::fclose(stdin);
    StartLoggingToArgument(kDiagNoNotice);
    DiagPrint("one\n");
    DiagPrint("two\n");
    ReportWaits();
}

TEST(LogChild, StandardInputClosed) {
    TempFolder temp;
    const std::string base = temp.PathOf("debug.log");
    const ChildResult child = RunProgram(ChildCommand("LogWithStandardInputClosed", {base}));
    EXPECT_EQ(child.out, "one\ntwo\n");
    EXPECT_EQ(child.err, "waits 0, 0 ms\n");
    EXPECT_EQ(ReadFile(base), Stored("one\ntwo\n"));
}

// A fatal stop reaches the log too, also with cachewrites.
CHILD_SCENARIO(LogFatalStop) {
    StartLoggingToArgument(kDiagNoNotice | kDiagCacheWrites);
    DiagPrint("before\n");
    CheckFail("winmain", 12, "Stopped %d\n", 3);
}

TEST(LogChild, FatalStopIsLogged) {
    TempFolder temp;
    const std::string base = temp.PathOf("debug.log");
    const ChildResult child = RunProgram(ChildCommand("LogFatalStop", {base}));
    ExpectFatalAt(child, "Stopped 3\n", "winmain", 12, "before\n");
    EXPECT_EQ(ReadFile(base), Stored("before\n" + FatalText("Stopped 3\n", "winmain", 12)));
}

// --- The system's clock ------------------------------------------------------------

std::vector<int32_t> Fields(const OsClockTime& time) {
    return {time.year, time.month, time.day, time.hour, time.minute, time.second};
}

// The program runs this test in one ctest entry with TZ=UTC0 and in another
// with TZ=JST-9 (a zone without daylight saving).
TEST(LogClock, SystemLocalTimeFollowsTheZone) {
    const char* zone = std::getenv("TZ");
    const std::string name = zone != nullptr ? zone : "";
    if (name != "UTC0" && name != "JST-9") GTEST_SKIP() << "needs TZ=UTC0 or TZ=JST-9 (set by ctest)";
    const int32_t hour = name == "UTC0" ? 8 : 17;
    OsClockTime local{};
    ASSERT_EQ(OsSystemClockLocal(1735113909, &local), 1);  // 2024-12-25 08:05:09 UTC
    EXPECT_EQ(Fields(local), Fields({2024, 12, 25, hour, 5, 9}));
}

}  // namespace
