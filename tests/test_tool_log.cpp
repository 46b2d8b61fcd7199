// Tool-level tests of the log file: the real rotaline program, copied into a
// folder of its own so that its debug.log beside it is the test's alone. The
// log is judged against the console text of the same run.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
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
    const std::pair<std::string, std::string> fields[] = {
        {"{mm}", two(now.month)}, {"{dd}", two(now.day)}, {"{yyyy}", std::to_string(now.year)},
        {"{yy}", two(now.year % 100)}};
    for (const auto& [field, value] : fields) {
        if (const std::size_t at = text.find(field); at != std::string::npos) text.replace(at, field.size(), value);
    }
    return text;
}

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n') + 1); }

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

}  // namespace
