// The diagnostic channel: start and stop, where text goes, section rules,
// the too-large report and the fatal stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capture.h"
#include "channel.h"
#include "child.h"
#include "fatal.h"
#include "files.h"
#include "platform.h"
#include "quarnel/diag.h"
#include "quarnel/diag_internal.h"
#include "quarnel/os/os.h"

namespace {

class DiagChannel : public ChannelTest {};

TEST_F(DiagChannel, PrintWritesTheTextUnchanged) {
    ConsoleCapture console;
    DiagPrint("a\r\nb %d\n", 5);
    DiagLine("ready %d\n");
    EXPECT_EQ(console.Text(), "a\r\nb 5\nready %d\n");
}

TEST_F(DiagChannel, StartupPrintsTheBannerUnderDebugReports) {
    DiagShutdown();
    ConsoleCapture console;
    DiagStartup("debug.log", kTestChannel | kDiagDebugReports);
    EXPECT_EQ(console.Text(), "Quarnel v0.50 (rev: 9.517.1219.01)\n");
}

TEST_F(DiagChannel, RestartAfterShutdown) {
    DiagShutdown();
    EXPECT_EQ(DiagFlags(), kTestChannel | kDiagAppend) << "shutdown keeps the flags and adds append";
    ConsoleCapture console;
    DiagPrint("after shutdown\n");
    EXPECT_EQ(DiagStartup("debug.log", kTestChannel), 1);
    DiagPrint("restarted\n");
    EXPECT_EQ(console.Text(), "after shutdown\nrestarted\n");
}

TEST_F(DiagChannel, ExternalPrintComposesButWritesNowhere) {
    struct Case {
        uint32_t flags;
        const char* buffer;
    };
    const Case cases[] = {{kDiagExternalPrint, "composed 7"}, {kDiagAppend, "before"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        DiagConfigure(nullptr, kTestChannel);
        DiagPrint("before");
        DiagConfigure(nullptr, c.flags);
        ConsoleCapture console;
        DiagPrint("composed %d", 7);
        EXPECT_EQ(console.Text(), "");
        EXPECT_STREQ(DiagTextBuffer(), c.buffer);
    }
}

TEST_F(DiagChannel, PerThreadKeepsOtherThreadsOffTheConsole) {
    struct Case {
        uint32_t flags;
        std::string expected;
    };
    const Case cases[] = {
        {kTestChannel, "start thread\nother thread\n"},
        {kTestChannel | kDiagPerThread | kDiagAppend, "start thread\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        DiagConfigure(nullptr, c.flags);
        ConsoleCapture console;
        DiagPrint("start thread\n");
        std::thread([] { DiagPrint("other thread\n"); }).join();
        EXPECT_EQ(console.Text(), c.expected);
    }
}

// Threads print numbered lines at once: with the lock every captured line is
// whole and each thread's lines come in their order. Without it they share
// the one text buffer and overwrite each other's lines.
TEST_F(DiagChannel, LockKeepsConcurrentLinesWholeAndInOrder) {
    constexpr int kThreads = 4;
    constexpr int kLines = 400;
    const std::string padding(100, '.');
    const auto lineOf = [&padding](int thread, int line) {
        return "thread " + std::to_string(thread) + " line " + std::to_string(line) + " " + padding;
    };
    ConsoleCapture console;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &padding] {
            for (int i = 0; i < kLines; ++i) DiagPrint("thread %d line %d %s\n", t, i, padding.c_str());
        });
    }
    for (std::thread& thread : threads) thread.join();
    std::istringstream text(console.Text());
    std::vector<int> next(kThreads, 0);
    int wrong = 0;
    std::string firstWrong;
    for (std::string line; std::getline(text, line);) {
        int thread = -1;
        int number = -1;
        const bool parsed = std::sscanf(line.c_str(), "thread %d line %d ", &thread, &number) == 2 && thread >= 0 &&
                            thread < kThreads && line == lineOf(thread, number) && number == next[thread];
        if (parsed) {
            ++next[thread];
        } else if (wrong++ == 0) {
            firstWrong = line;
        }
    }
    EXPECT_EQ(wrong, 0) << "first line broken or out of order: " << firstWrong;
    EXPECT_EQ(next, std::vector<int>(kThreads, kLines)) << "lines per thread";
}

TEST_F(DiagChannel, TheProcessLockIsTheChannelsOwn) {
    EXPECT_EQ(OsLockCreate(), nullptr) << "one lock per process, and the channel holds it";
    DiagShutdown();
    OsLock* lock = OsLockCreate();
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(OsLockCreate(), nullptr);
    EXPECT_EQ(OsLockWait(lock), 1);
    EXPECT_EQ(OsLockWait(lock), 1) << "its holder may take it again";
    OsLockRelease(lock);
    OsLockRelease(lock);
    OsLockDestroy(lock);
    StartTestChannel();
}

TEST_F(DiagChannel, SectionRulesAreAlways79CharactersAndANewline) {
    const std::string title73(73, 't');
    const std::string title75 = title73 + "uv";
    struct Case {
        const char* title;
        std::string rule;
    };
    const Case cases[] = {
        {"Memory Init", "====[Memory Init]" + std::string(62, '=')},
        {nullptr, std::string(79, '=')},
        {"", "====[]" + std::string(73, '=')},
        {title73.c_str(), "====[" + title73 + "]"},
        {title75.c_str(), "====[" + title73 + "u"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        ConsoleCapture console;
        DiagSection(c.title);
        EXPECT_EQ(console.Text(), c.rule + "\n");
    }
}

TEST_F(DiagChannel, TooLargeMessageIsFollowedByItsReport) {
    const std::string kReport = "\n\n***** Last string too large for debug buffer\n\n";
    const std::string kOverrun = "\n\nERROR: The next string overran the print buffer!\nLINE: %s";
    struct Case {
        std::size_t length;
        std::string expected;
    };
    const Case cases[] = {
        {4086, std::string(4086, 'x')},
        {4087, std::string(4087, 'x') + kReport},
        {5000, kOverrun + std::string(4095, 'x') + kReport},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        const std::string message(c.length, 'x');
        ConsoleCapture console;
        DiagPrint("%s", message.c_str());
        EXPECT_EQ(console.Text(), c.expected);
    }
}

TEST_F(DiagChannel, LogBaseIsBesideTheProgram) {
    const std::string self = SelfPath();
    const std::string folder = self.substr(0, self.find_last_of("\\/") + 1);
    EXPECT_EQ(DiagLogBasePath(), folder + "debug.log");
}

TEST(DiagLogBase, DerivedFromTheLogName) {
    struct Case {
        const char* program;
        const char* name;
        const char* base;
    };
    const Case cases[] = {
        {"C:\\Tools\\rotaline.exe", "debug.log", "C:\\Tools\\debug.log"},
        {"C:\\Tools\\rotaline.exe", "", "C:\\Tools\\debug.log"},
        {"C:\\Tools\\rotaline.exe", "x", "C:\\Tools\\debug.log"},
        {"C:\\Tools\\rotaline.exe", "logs\\run.log", "C:\\Tools\\logs\\run.log"},
        {"C:\\Tools\\rotaline.exe", "D:\\logs\\run.log", "D:\\logs\\run.log"},
        {"C:\\Tools\\rotaline.exe", "\\\\server\\logs\\run.log", "\\\\server\\logs\\run.log"},
        {"/opt/rotaline/bin/rotaline", "debug.log", "/opt/rotaline/bin/debug.log"},
        {"/opt/rotaline/bin/rotaline", "/var/log/rotaline.log", "/var/log/rotaline.log"},
        {"C:\\Tools/bin\\rotaline.exe", "a.log", "C:\\Tools/bin\\a.log"},
        // No program folder: no log, rather than one in the current folder;
        // an absolute name needs none.
        {"rotaline", "debug.log", ""},
        {"", "debug.log", ""},
        {"", "x", ""},
        {"", "/var/log/rotaline.log", "/var/log/rotaline.log"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.program << " + " << c.name);
        char base[kDiagPathCapacity];
        DiagDeriveLogBase(c.program, c.name, base);
        EXPECT_STREQ(base, c.base);
    }
}

TEST(DiagLogBase, CutTo259Characters) {
    const std::string folder = "/" + std::string(250, 'f') + "/";
    char base[kDiagPathCapacity];
    DiagDeriveLogBase((folder + "rotaline").c_str(), "debug.log", base);
    EXPECT_EQ(std::string(base), (folder + "debug.log").substr(0, 259));
}

// An installed program's place for logs, by who runs it and what the
// environment says: a variable that is unset, empty or relative counts as
// none, and a folder of 260 characters or more is none.
TEST(DiagLogBase, InstalledProgramsPlace) {
    const std::string fits = "/" + std::string(248, 's');  // with "/rotaline/": 259 characters, the most that fit
    const std::string longer = fits + "s";
    struct Case {
        int line;
        int32_t superuser;
        const char* stateHome;  // null: unset
        const char* home;
        std::string folder;
    };
    const Case cases[] = {
        {__LINE__, 1, "/state", "/home/u", "/var/log/rotaline/"},
        {__LINE__, 1, nullptr, nullptr, "/var/log/rotaline/"},
        {__LINE__, 0, "/state", "/home/u", "/state/rotaline/"},
        {__LINE__, 0, "/state", nullptr, "/state/rotaline/"},
        {__LINE__, 0, nullptr, "/home/u", "/home/u/.local/state/rotaline/"},
        {__LINE__, 0, "", "/home/u", "/home/u/.local/state/rotaline/"},
        {__LINE__, 0, "state", "/home/u", "/home/u/.local/state/rotaline/"},
        {__LINE__, 0, nullptr, nullptr, ""},
        {__LINE__, 0, nullptr, "", ""},
        {__LINE__, 0, "state", "home/u", ""},
        {__LINE__, 0, fits.c_str(), nullptr, fits + "/rotaline/"},
        {__LINE__, 0, longer.c_str(), "/home/u", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line);
        char folder[kDiagPathCapacity] = "left over";
        EXPECT_EQ(DiagStateLogFolder("rotaline", c.superuser, c.stateHome, c.home, folder), c.folder.empty() ? 0 : 1);
        EXPECT_EQ(std::string(folder), c.folder);
    }
}

// A program is installed when its folder has ../share/NAME/installed beside
// it; only then, and only where the platform has a place for logs, does its
// log leave the program's folder.
TEST(DiagLogBase, InstalledProgramFoundByItsMarker) {
    TempFolder prefix;
    const std::string sep(1, kOsPathSeparator);
    const std::string bin = prefix.MakeFolder("bin") + sep;
    prefix.MakeFolder("share");
    prefix.MakeFolder("share" + sep + "rotaline");
    prefix.MakeFile("share" + sep + "rotaline" + sep + "installed");
    char state[kDiagPathCapacity];
    const int32_t superuser = OsIsSuperuser();
    DiagStateLogFolder("rotaline", superuser, OsEnvironment("XDG_STATE_HOME"), OsEnvironment("HOME"), state);
    const std::string installedFolder = kOsHasLogPlace ? state : bin;
    const uint32_t installedMode = !kOsHasLogPlace || installedFolder.empty() ? 0 : superuser != 0 ? 0750 : 0700;
    struct Case {
        int line;
        std::string program;
        std::string folder;
        uint32_t mode;
        int32_t installed;
    };
    const Case cases[] = {
        {__LINE__, bin + "rotaline", installedFolder, installedMode, kOsHasLogPlace ? 1 : 0},
        {__LINE__, bin + "rotaline.exe", installedFolder, installedMode, kOsHasLogPlace ? 1 : 0},
        {__LINE__, bin + "other", bin, 0, 0},                              // another program's marker is not its own
        {__LINE__, prefix.PathOf("rotaline"), prefix.Path() + sep, 0, 0},  // no share folder beside it
        {__LINE__, "", "", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line << ": " << c.program);
        DiagLogPlace place;
        std::memset(&place, 'x', sizeof place);
        DiagFindLogPlace(c.program.c_str(), &place);
        EXPECT_EQ(std::string(place.folder), c.folder);
        EXPECT_EQ(place.mode, c.mode);
        EXPECT_EQ(place.installed, c.installed);
    }
}

TEST(DiagProgramPath, ExtendedFormsBecomeOrdinary) {
    struct Case {
        const char* path;
        const char* plain;
    };
    const Case cases[] = {
        {"\\\\?\\C:\\Tools\\rotaline.exe", "C:\\Tools\\rotaline.exe"},
        {"\\\\?\\UNC\\server\\share\\rotaline.exe", "\\\\server\\share\\rotaline.exe"},
        {"\\\\?\\unc\\server\\rotaline.exe", "\\\\server\\rotaline.exe"},
        {"C:\\Tools\\rotaline.exe", "C:\\Tools\\rotaline.exe"},
        {"\\\\server\\share\\rotaline.exe", "\\\\server\\share\\rotaline.exe"},
        {"/usr/local/bin/rotaline", "/usr/local/bin/rotaline"},
    };
    for (const Case& c : cases) {
        char path[kDiagPathCapacity];
        std::snprintf(path, sizeof path, "%s", c.path);
        DiagPlainProgramPath(path);
        EXPECT_STREQ(path, c.plain);
    }
}

// --- Fatal stops, each in a child process ------------------------------------------------

CHILD_SCENARIO(DiagFatalLayout) {
    StartTestChannel();
    DiagPrint("first\n");
    DiagLocate("winmain", 42);
    DiagFatal("Bad value %d\n", 5);
}

CHILD_SCENARIO(DiagFatalWithoutLocation) {
    StartTestChannel();
    DiagFatal("No place\n");
}

CHILD_SCENARIO(DiagStartTwice) {
    DiagStartup("debug.log", kTestChannel);
    DiagStartup("debug.log", kTestChannel);
}

CHILD_SCENARIO(DiagPerThreadWithoutAppend) {
    StartTestChannel();
    DiagConfigure(nullptr, kTestChannel | kDiagPerThread);
}

CHILD_SCENARIO(DiagBeforeStartup) {
    DiagPrint("nothing\n");
    DiagSection("nothing");
    DiagLocate("winmain", 7);
    DiagFatal("Stopped %s\n", "early");
}

CHILD_SCENARIO(DiagNoticeAfterLayout) {
    DiagStartup("debug.log", kDiagConsole);
    DiagLocate("winmain", 9);
    DiagFatal("Noticed\n");
}

// A lock that cannot be made is a clear stop, never a null used later.
CHILD_SCENARIO(DiagLockTaken) {
    DiagConfigure(nullptr, kTestChannel);
    OsLockCreate();
    DiagStartup("debug.log", kTestChannel);
    DiagPrint("started\n");
}

// A program that names itself hears of its fatal stop on standard error too,
// also with the console off, and of the first text its console did not take.
CHILD_SCENARIO(DiagNamedFatal) {
    DiagSetProgramName("prog");
    StartTestChannel();
    DiagLocate("winmain", 11);
    DiagFatal("Bad value %d\n", 6);
}

CHILD_SCENARIO(DiagNamedWithoutConsole) {
    DiagSetProgramName("prog");
    DiagConfigure(nullptr, kDiagNoNotice);
    DiagLocate("winmain", 12);
    DiagFatal("No line end");
}

CHILD_SCENARIO(DiagNamedConsoleFails) {
    DiagSetProgramName("prog");
    StartTestChannel();
    DiagPrint("one\n");
    DiagPrint("two\n");
}

TEST(DiagFatal, NamedProgramSaysItOnStandardError) {
    const ChildResult named = RunChild("DiagNamedFatal");
    ExpectFatalAt(named, "Bad value 6\n", "winmain", 11);
    EXPECT_EQ(named.err, "prog: Bad value 6\n");
    const ChildResult quiet = RunChild("DiagNamedWithoutConsole");
    EXPECT_EQ(quiet.status, 1);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "prog: No line end\n");
    const ChildResult unwritten = RunProgramTo(ChildCommand("DiagNamedConsoleFails", {}), ChildOutput::kClosed);
    EXPECT_EQ(unwritten.status, 0);
    EXPECT_EQ(unwritten.err.rfind("prog: write error on standard output: ", 0), 0u) << unwritten.err;
    EXPECT_EQ(std::count(unwritten.err.begin(), unwritten.err.end(), '\n'), 1) << unwritten.err;
}

TEST(DiagFatal, WritesTheLayoutAndExitsWithOne) {
    ExpectFatalAt(RunChild("DiagFatalLayout"), "Bad value 5\n", "winmain", 42, "first\n");
    ExpectFatalAt(RunChild("DiagFatalWithoutLocation"), "No place\n", "Unknown", 0);
}

TEST(DiagFatal, ChannelStops) {
    ExpectFatal(RunChild("DiagStartTwice"), "Quarnel already initialized\n", "quarnel");
    ExpectFatal(RunChild("DiagPerThreadWithoutAppend"), "Threaded logging requires append to be on\n", "quarnel");
    ExpectFatal(RunChild("DiagLockTaken"), "Unable to create the process lock!\n", "quarnel");
}

TEST(DiagFatal, NoticeShowsTheTextWithoutItsLeadingNewlines) {
    if (!NoticeGoesToStandardError()) GTEST_SKIP() << "the notice is a message box on this platform";
    const ChildResult early = RunChild("DiagBeforeStartup");
    EXPECT_EQ(early.status, 1);
    EXPECT_EQ(early.out, "") << "before start-up the channel writes nowhere";
    EXPECT_EQ(early.err, "Internal error...\nABORT: Stopped early\n       (winmain/7)\n");
    const ChildResult started = RunChild("DiagNoticeAfterLayout");
    EXPECT_EQ(started.out, FatalText("Noticed\n", "winmain", 9));
    EXPECT_EQ(started.err, "Internal error...\nABORT: Noticed\n       (winmain/9)\n");
}

}  // namespace
