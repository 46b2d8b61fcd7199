// Tool-level tests of the log file: the real rotaline program, copied into a
// folder of its own so that its debug.log beside it is the test's alone. The
// log is judged against the console text of the same run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "files.h"
#include "logs.h"
#include "platform.h"
#include "privilege.h"
#include "quarnel/os/os.h"
#include "tool.h"

namespace {

namespace fs = std::filesystem;

// A copy of rotaline in a fresh folder, and folders to scan in test mode (so
// the runs keep holding, and change nothing, once the scan prints its lines).
class ToolLog : public testing::Test {
  protected:
    void SetUp() override {
        program = place.MakeFolder("program");
        fs::copy_file(ToolPath(), ProgramFile());
        source = place.MakeFolder("source");
        place.MakeFile("source" + std::string(1, kOsPathSeparator) + "a.txt", "a");
        place.MakeFile("source" + std::string(1, kOsPathSeparator) + "b.txt", "b");
        target = place.MakeFolder("target");
    }

    std::string ProgramFile() const { return program + kOsPathSeparator + ROTALINE_TOOL_FILE_NAME; }
    std::string InProgramFolder(const std::string& name) const { return program + kOsPathSeparator + name; }

    std::vector<std::string> Command(const std::vector<std::string>& switches) const {
        std::vector<std::string> command{ProgramFile()};
        command.insert(command.end(), switches.begin(), switches.end());
        command.insert(command.end(), {"/Source", source, "/Target", target, "/Test"});
        return command;
    }

    ChildResult Run(const std::vector<std::string>& switches) const {
        const ChildResult run = RunProgram(Command(switches));
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        return run;
    }

    TempFolder place;
    std::string program;
    std::string source;
    std::string target;
};

// Today's local date with a pattern: "{mm}", "{dd}", "{yyyy}" or "{yy}".
std::string Today(const std::string& pattern) {
    OsClockTime now{};
    OsSystemClockLocal(OsSystemClockNow(), &now);
    auto two = [](int32_t value) { return std::string(value < 10 ? "0" : "") + std::to_string(value); };
    std::string text = pattern;
    const std::pair<std::string, std::string> fields[] = {{"{mm}", two(now.month)},
                                                          {"{dd}", two(now.day)},
                                                          {"{yyyy}", std::to_string(now.year)},
                                                          {"{yy}", two(now.year % 100)}};
    for (const auto& [field, value] : fields) {
        if (const std::size_t at = text.find(field); at != std::string::npos) text.replace(at, field.size(), value);
    }
    return text;
}

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n') + 1); }

// A standard output that is closed (POSIX: with standard input) is filled
// before anything is opened: the log, the first file the run opens, never
// takes its place, so it holds every line once, and the writes to standard
// output fail and are said once.
TEST_F(ToolLog, ClosedStandardOutputLeavesTheLogItsOwn) {
    const ChildResult collected = Run({"-debug"});
    const ChildResult closed = RunProgramTo(Command({"-debug"}), ChildOutput::kClosed);
    EXPECT_EQ(closed.status, 2);
    EXPECT_EQ(closed.err.rfind("rotaline: write error on standard output: ", 0), 0u) << closed.err;
    EXPECT_EQ(std::count(closed.err.begin(), closed.err.end(), '\n'), 1) << closed.err;
    EXPECT_EQ(ReadFile(InProgramFolder("debug.log")), Stored(collected.out));
}

// Runs one after another in one program folder; the log then holds the console
// text of the runs from firstKept on.
TEST_F(ToolLog, LogHoldsTheConsoleText) {
    struct Case {
        int line;
        std::vector<std::vector<std::string>> runs;
        std::string file;  // a pattern of Today
        std::size_t firstKept;
    };
    const std::vector<Case> cases = {
        {__LINE__, {{"-debug"}}, "debug.log", 0},
        {__LINE__, {{"-debug"}, {"-debug", "-append"}}, "debug.log", 0},
        {__LINE__, {{"-debug", "-append"}, {"-debug"}}, "debug.log", 1},
        {__LINE__, {{"-unique"}, {"-unique"}}, "debug-{mm}{dd}{yy}.log", 0},
        {__LINE__, {{"-debug", "-cachewrites"}}, "debug.log", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line);
        fs::remove(InProgramFolder("debug.log"));
        const std::string before = Today(c.file);
        std::string kept;
        for (std::size_t i = 0; i < c.runs.size(); ++i) {
            const ChildResult run = Run(c.runs[i]);
            EXPECT_NE(run.out, "");
            if (i >= c.firstKept) kept += run.out;
        }
        const std::string file = Today(c.file);
        if (file != before) GTEST_SKIP() << "the runs crossed midnight";
        EXPECT_EQ(ReadFile(InProgramFolder(file)), Stored(kept));
        fs::remove(InProgramFolder(file));
        EXPECT_EQ(FilesBelow(program), std::vector<std::string>{ROTALINE_TOOL_FILE_NAME});
    }
}

// Every text of the tool is a line of its own: each line of the log has the
// prefix, with the date of the run.
TEST_F(ToolLog, TimestampPrefixesEveryLine) {
    const std::set<std::string> dates = {Today("{mm}/{dd}/{yyyy}")};
    const ChildResult run = Run({"-debug", "-timestamp"});
    const std::set<std::string> datesAfter = {*dates.begin(), Today("{mm}/{dd}/{yyyy}")};
    const std::string log = ReadFile(InProgramFolder("debug.log"));
    const std::regex prefix(R"((^|\n)(\d\d/\d\d/\d{4}) \d\d:\d\d:\d\d )");
    std::size_t prefixes = 0;
    for (std::sregex_iterator at(log.begin(), log.end(), prefix), end; at != end; ++at, ++prefixes) {
        EXPECT_TRUE(datesAfter.count((*at)[2].str()) == 1) << (*at)[0].str();
    }
    std::size_t lines = 0;
    for (const char c : run.out) lines += c == '\n' ? 1 : 0;
    EXPECT_EQ(prefixes, lines);
    EXPECT_EQ(std::regex_replace(log, prefix, "$1"), Stored(run.out));
}

// A log that cannot be opened: every line still on the console, one notice
// on standard error, no file; the first text waits its second, the others
// make one attempt each. The time of both runs is reported, not judged.
void ExpectRunWithoutLog(const ChildResult& withLog, const ChildResult& withoutLog, const std::string& logPath,
                         int error) {
    EXPECT_EQ(withoutLog.status, 0);
    EXPECT_EQ(withoutLog.out, withLog.out);
    EXPECT_EQ(withoutLog.err, OpenFailureNotice(logPath, error, FirstLine(withLog.out)));
    EXPECT_FALSE(fs::is_regular_file(logPath));
}

template <class Runner>
ChildResult TimedRun(const char* what, Runner run) {
    const auto start = std::chrono::steady_clock::now();
    ChildResult result = run();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    testing::Test::RecordProperty(what, std::to_string(milliseconds) + " ms");
    std::printf("%s: %lld ms\n", what, static_cast<long long>(milliseconds));
    return result;
}

TEST_F(ToolLog, LogNameTakenByAFolder) {
    const ChildResult withLog = TimedRun("with log", [&] { return Run({"-debug"}); });
    fs::remove(InProgramFolder("debug.log"));
    fs::create_directory(InProgramFolder("debug.log"));
    const ChildResult withoutLog = TimedRun("without log", [&] { return RunProgram(Command({"-debug"})); });
    ExpectRunWithoutLog(withLog, withoutLog, InProgramFolder("debug.log"), BuiltForWindows() ? EACCES : EISDIR);
}

TEST_F(ToolLog, ProgramFolderReadOnly) {
    if (const std::string reason = UnprivilegedSkipReason(); !reason.empty()) GTEST_SKIP() << reason;
    const fs::perms all = fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all;
    const fs::perms readOnly = all & ~(fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write);
    fs::permissions(place.Path(), readOnly);  // reachable by the unprivileged user
    fs::permissions(program, all);
    fs::permissions(source, all);  // which the dry run finds the user may change, as a real run would
    fs::permissions(target, all);
    const ChildResult withLog =
        TimedRun("writable folder", [&] { return RunProgramUnprivileged(Command({"-debug"})); });
    fs::remove(InProgramFolder("debug.log"));
    fs::permissions(program, readOnly);
    const ChildResult withoutLog =
        TimedRun("read-only folder", [&] { return RunProgramUnprivileged(Command({"-debug"})); });
    fs::permissions(program, all);
    fs::permissions(place.Path(), all);
    ExpectRunWithoutLog(withLog, withoutLog, InProgramFolder("debug.log"), EACCES);
}

// --- Where the log lies ----------------------------------------------------------------

// The current folder while it lives, as a job started in a folder has it.
class InFolder {
  public:
    explicit InFolder(const std::string& folder) : saved_(fs::current_path()) { fs::current_path(folder); }
    ~InFolder() { fs::current_path(saved_); }
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;

  private:
    fs::path saved_;
};

std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t start = 0, end; start < text.size(); start = end + 1) {
        end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

// The scan's own lines of a run's output, without the library's reports.
std::string ScanLines(const std::string& out) {
    static const std::regex scanLine("(TARGET|SKIP  |MOVE  |DELETE|FAILED|DONE  ) -> .*");
    std::string lines;
    for (const std::string& line : LinesOf(out)) {
        if (std::regex_match(line, scanLine)) lines += line + "\n";
    }
    return lines;
}

// A file's line for a time of 25 December 2024.
std::string Line(const std::string& label, int hour, const std::string& name) {
    return label + " -> 12/25/2024 " + (hour < 10 ? "0" : "") + std::to_string(hour) + ":00 [" + name + "]\n";
}

const std::string kProgram = ROTALINE_TOOL_FILE_NAME;

// A folder of tools that holds the program and two files of its own, a.txt
// (09:00) and b.txt (10:00); the program was written at programHour.
std::string ToolsFolder(TempFolder& place, int programHour) {
    const std::string tools = place.MakeFolder("tools");
    const std::string program = tools + kOsPathSeparator + kProgram;
    fs::copy_file(ToolPath(), program);
    SetLocalWriteTime(program, 2024, 12, 25, programHour, 0);
    SetLocalWriteTime(place.MakeFile("tools" + std::string(1, kOsPathSeparator) + "a.txt", "a"), 2024, 12, 25, 9, 0);
    SetLocalWriteTime(place.MakeFile("tools" + std::string(1, kOsPathSeparator) + "b.txt", "b"), 2024, 12, 25, 10, 0);
    return tools;
}

// The program lies in the folder it rotates and runs from inside it: its log
// there is left out of the scan as a folder is and stays where it is, so the
// kept places go to real files and the log is neither moved nor deleted.
TEST(ToolLogPlace, LogInTheRotatedFolderIsLeftOut) {
    struct Case {
        int line;
        std::vector<std::string> options;  // a target folder "old" beside the tools
        int programHour;
        std::string scan;  // "{old}" stands for the target folder as shown
        std::vector<std::string> left;
        std::vector<std::string> moved;
    };
    const std::vector<Case> cases = {
        {__LINE__,
         {"/Delete", "/Count", "2", "-debug"},
         11,
         "TARGET -> []\n" + Line("SKIP  ", 11, kProgram) + Line("SKIP  ", 10, "b.txt") + Line("DELETE", 9, "a.txt") +
             "DONE   -> 1 moved\n",
         {"b.txt", "debug.log", kProgram},
         {}},
        {__LINE__,
         {"/MoveNew", "/Target", "old", "-debug", "-append"},
         8,
         "TARGET -> [{old}]\n" + Line("SKIP  ", 8, kProgram) + Line("MOVE  ", 9, "a.txt") +
             Line("MOVE  ", 10, "b.txt") + "DONE   -> 2 moved\n",
         {"debug.log", kProgram},
         {"a.txt", "b.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line);
        TempFolder place;
        const std::string tools = ToolsFolder(place, c.programHour);
        const std::string old = place.MakeFolder("old");
        std::vector<std::string> command{tools + kOsPathSeparator + kProgram};
        for (const std::string& option : c.options) command.push_back(option == "old" ? old : option);
        const InFolder inTools(tools);
        const ChildResult run = RunProgram(command);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        std::string scan = c.scan;
        if (const std::size_t at = scan.find("{old}"); at != std::string::npos) {
            scan.replace(at, 5, old + kOsPathSeparator);
        }
        EXPECT_EQ(ScanLines(run.out), scan);
        EXPECT_EQ(FilesBelow(tools), c.left);
        EXPECT_EQ(FilesBelow(old), c.moved);
        EXPECT_EQ(ReadFile(tools + kOsPathSeparator + "debug.log"), Stored(run.out));
    }
}

// The names of the files a run acts on, in the order of their lines.
std::vector<std::string> ActedOn(const std::string& out) {
    static const std::regex actionLine("(MOVE  |DELETE) -> [^[]*\\[(.*)\\]");
    std::vector<std::string> names;
    std::smatch found;
    for (const std::string& line : LinesOf(out)) {
        if (std::regex_match(line, found, actionLine)) names.push_back(found[2].str());
    }
    return names;
}

// The log is known by what it is, not by its name: a hard link to it under
// another name is left out as well; a symbolic link to it is an entry of its
// own, which an action handles itself, and so it is listed.
TEST(ToolLogPlace, LogKnownByIdentityNotByName) {
    TempFolder place;
    const std::string tools = ToolsFolder(place, 11);
    const std::string log = tools + kOsPathSeparator + "debug.log";
    place.MakeFile("tools" + std::string(1, kOsPathSeparator) + "debug.log", "");
    std::error_code failed;
    fs::create_hard_link(log, tools + kOsPathSeparator + "other.log", failed);
    if (failed) GTEST_SKIP() << "no hard link here: " << failed.message();
    std::vector<std::string> listed{kProgram, "b.txt", "a.txt"};
    fs::create_symlink("debug.log", tools + kOsPathSeparator + "link.log", failed);
    if (failed) {
        std::printf("no symbolic link here (%s): the hard link alone is tried\n", failed.message().c_str());
    } else {
        listed.insert(listed.begin(), "link.log");  // the time of what it points to: now
    }
    const InFolder inTools(tools);
    const ChildResult run =
        RunProgram({tools + kOsPathSeparator + kProgram, "/Delete", "/Count", "0", "/Test", "-debug"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(ActedOn(run.out), listed);
}

// A program whose own path has 260 characters or more, which no 260-character
// buffer holds: the log has no place. Run from the folder it rotates with a
// log asked for, it says so once, prints every line and writes no file, least
// of all into the current folder.
TEST(ToolLogPlace, ProgramPathTooLongForTheLog) {
    if (BuiltForWindows()) {
        GTEST_SKIP() << "Windows starts no program of such a path; under Wine, "
                        "ToolLogPlace.ProgramPathTooLongForTheLog.Wine starts it through Wine's own loader";
    }
    TempFolder place;
    // 270 characters of folder leave room for the rest of a 319-character command line.
    std::string deep = place.Path() + kOsPathSeparator + std::string(200, 'd') + kOsPathSeparator;
    if (deep.size() >= 270) GTEST_SKIP() << "the temporary folder's path leaves no room for the command line";
    deep += std::string(270 - deep.size(), 'e');
    fs::create_directories(deep);
    const std::string deepProgram = deep + kOsPathSeparator + kProgram;
    ASSERT_GE(deepProgram.size(), 260u);
    fs::copy_file(ToolPath(), deepProgram);
    const std::string shallowProgram = place.MakeFolder("shallow") + kOsPathSeparator + kProgram;
    fs::copy_file(ToolPath(), shallowProgram);
    const std::string work = place.MakeFolder("work");
    place.MakeFile("work" + std::string(1, kOsPathSeparator) + "a.txt", "a");
    place.MakeFile("work" + std::string(1, kOsPathSeparator) + "b.txt", "b");
    const InFolder inWork(work);
    const ChildResult placed = RunProgram({shallowProgram, "-debug", "/Test"});
    const FolderState before = Snapshot(work);
    const ChildResult unplaced = RunProgram({deepProgram, "-debug", "/Test"});
    EXPECT_EQ(unplaced.status, placed.status);
    EXPECT_EQ(unplaced.out, placed.out);
    EXPECT_EQ(unplaced.err, kNoPlaceNotice);
    EXPECT_EQ(Snapshot(work), before);
    EXPECT_EQ(FilesBelow(deep), std::vector<std::string>{kProgram});
}

// --- Two runs appending to one log ---------------------------------------------------------

// Takes the time-stamp prefix "MM/DD/YYYY hh:mm:ss " off a line; false when it
// has none.
bool TakeStamp(std::string* line) {
    static const std::string shape = "00/00/0000 00:00:00 ";
    if (line->size() < shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const bool digit = (*line)[i] >= '0' && (*line)[i] <= '9';
        if (shape[i] == '0' ? !digit : (*line)[i] != shape[i]) return false;
    }
    line->erase(0, shape.size());
    return true;
}

// The lines that name a file of the folder marked so, in their order.
std::vector<std::string> LinesNaming(const std::vector<std::string>& lines, const std::string& mark) {
    std::vector<std::string> naming;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(naming),
                 [&mark](const std::string& line) { return line.find("[" + mark) != std::string::npos; });
    return naming;
}

// Two runs at once, each over 5,000 files of its own, appending to one log:
// every line of both is in the log once and whole, each run's lines in its
// order.
TEST_F(ToolLog, TwoRunsAppendingLoseNoLine) {
    constexpr int kFiles = 5000;
    const std::string marks[] = {"first-", "second-"};
    std::string sources[2];
    for (int run = 0; run < 2; ++run) {
        sources[run] = place.MakeFolder(marks[run] + "files");
        for (int i = 0; i < kFiles; ++i) {
            std::ofstream(sources[run] + kOsPathSeparator + marks[run] + std::to_string(i) + ".txt");
        }
    }
    for (const bool stamped : {false, true}) {
        SCOPED_TRACE(stamped ? "with time stamps" : "without time stamps");
        fs::remove(InProgramFolder("debug.log"));
        ChildResult runs[2];
        std::vector<std::thread> running;
        for (int run = 0; run < 2; ++run) {
            std::vector<std::string> command{ProgramFile(), "-debug",  "-append",    "-cachewrites", "/Test", "/Count",
                                             "0",           "/Source", sources[run], "/Target",      target};
            if (stamped) command.push_back("-timestamp");
            running.emplace_back([&runs, run, command] { runs[run] = RunProgram(command); });
        }
        for (std::thread& run : running) run.join();
        std::vector<std::string> logLines = LinesOf(ReadFile(InProgramFolder("debug.log")));
        std::size_t bytes = 0;
        std::size_t unstamped = 0;
        for (std::string& line : logLines) {
            if (stamped && !TakeStamp(&line)) ++unstamped;
            bytes += line.size() + 1;
            if (BuiltForWindows() && !line.empty() && line.back() == '\r') line.pop_back();
        }
        EXPECT_EQ(unstamped, 0u);
        EXPECT_EQ(bytes, Stored(runs[0].out).size() + Stored(runs[1].out).size());
        std::map<std::string, int> expected;
        std::map<std::string, int> found;
        for (const ChildResult& run : runs) {
            for (const std::string& line : LinesOf(run.out)) ++expected[line];
        }
        for (const std::string& line : logLines) ++found[line];
        EXPECT_TRUE(found == expected) << "lines of the runs missing from the log, or torn";
        for (int run = 0; run < 2; ++run) {
            const std::vector<std::string> own = LinesNaming(LinesOf(runs[run].out), marks[run]);
            EXPECT_EQ(own.size(), std::size_t{kFiles});
            EXPECT_TRUE(LinesNaming(logLines, marks[run]) == own) << marks[run] << " lines out of order";
        }
    }
}

}  // namespace
