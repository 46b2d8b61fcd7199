// The real rotaline program across a change of the local clock, in the zone
// itself with the clock set by faketime, and on a file of the year 9999,
// which a tmpfs stores (ext4 holds no time past 2446).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "clock_changes.h"
#include "files.h"
#include "foreign_posix.h"
#include "tool.h"

namespace {

const char kFaketime[] = "/usr/bin/faketime";

// "2026-10-25 01:00:30 UTC": a moment as faketime takes it, whatever the zone.
std::string UtcText(int64_t seconds) {
    const auto clock = static_cast<std::time_t>(seconds);
    std::tm fields{};
    gmtime_r(&clock, &fields);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &fields);
    return text;
}

// Runs rotaline in zone, its clock started at now.
ChildResult RunAt(const char* zone, int64_t now, const std::vector<std::string>& arguments) {
    // faketime comes in as a preloaded library, beside which AddressSanitizer
    // would otherwise refuse to run.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    std::vector<std::string> command{
        "/usr/bin/env",
        std::string("TZ=") + zone,
        "ASAN_OPTIONS=" + std::string(sanitizer != nullptr ? sanitizer : "") + ":verify_asan_link_order=0",
        kFaketime,
        UtcText(now),
        ToolPath()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return RunProgram(command);
}

// The files a run's lines keep: those with a SKIP line.
FolderState Kept(const FolderState& before, const std::string& lines) {
    FolderState kept;
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("SKIP", 0) != 0) continue;
        const std::string name = line.substr(line.find('[') + 1, line.size() - line.find('[') - 2);
        kept[name] = before.at(name);
    }
    return kept;
}

TEST(ClockChanges, OrderAndAgeFollowTheRealClock) {
    if (!std::filesystem::exists(kFaketime)) {
        GTEST_SKIP() << "faketime is not installed (bash tools/prerequisites test installs it)";
    }
    for (const ClockChangeCase& c : kClockChanges) {
        SCOPED_TRACE(testing::Message() << "line " << c.line << ": " << c.zone);
        TempFolder source;
        for (const ClockChangeFile& file : c.files) {
            SetUniversalWriteTime(source.MakeFile(file.name, file.name), file.written);
        }
        const FolderState before = Snapshot(source.Path());
        std::vector<std::string> arguments{"/Source", source.Path(), "/Delete"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const std::string expected = "TARGET -> []\n" + c.lines + "DONE   -> " + std::to_string(c.done) + " moved\n";

        std::vector<std::string> dryRun = arguments;
        dryRun.push_back("/Test");
        const ChildResult test = RunAt(c.zone, c.now, dryRun);
        EXPECT_EQ(test.out, expected) << test.err;
        EXPECT_EQ(test.status, 0);
        EXPECT_EQ(Snapshot(source.Path()), before);

        const ChildResult run = RunAt(c.zone, c.now, arguments);
        EXPECT_EQ(run.out, expected) << run.err;
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(Snapshot(source.Path()), Kept(before, c.lines));
    }
}

// A plan made in one season is applied in the next, past a change of the
// clocks: the apply finds its files by their UTC times to the nanosecond, and
// its lines are the dry run's, their local times given by the zone's rules
// for each file's own time.
TEST(ClockChanges, PlanIsAppliedAfterTheClocksChange) {
    if (!std::filesystem::exists(kFaketime)) {
        GTEST_SKIP() << "faketime is not installed (bash tools/prerequisites test installs it)";
    }
    constexpr int64_t kHalfAYear = 183 * 86400;
    for (const ClockChangeCase& c : kClockChanges) {
        SCOPED_TRACE(testing::Message() << "line " << c.line << ": " << c.zone);
        TempFolder source;
        TempFolder plans;
        for (const ClockChangeFile& file : c.files) {
            SetUniversalWriteTime(source.MakeFile(file.name, file.name), file.written);
        }
        const FolderState before = Snapshot(source.Path());
        const std::string plan = plans.PathOf("season.plan");
        std::vector<std::string> dryRun{"/Source", source.Path(), "/Delete"};
        dryRun.insert(dryRun.end(), c.options.begin(), c.options.end());
        dryRun.insert(dryRun.end(), {"/Test", "/Plan", plan});
        const std::string expected = "TARGET -> []\n" + c.lines + "DONE   -> " + std::to_string(c.done) + " moved\n";
        const ChildResult planned = RunAt(c.zone, c.now, dryRun);
        EXPECT_EQ(planned.out, expected) << planned.err;
        EXPECT_EQ(planned.status, 0);

        // The apply names the plan with the dry run's start, in the zone's
        // local time of that moment (faketime's clock runs on from now).
        const std::string text = ReadFile(plan);
        const std::size_t at = text.find("\ntime\t") + 6;
        const int64_t made = std::stoll(text.substr(at, text.find('\n', at) - at));
        EXPECT_TRUE(made >= c.now && made < c.now + 60) << made;
        const int32_t offset = made < c.changeAt ? c.offsetBefore : c.offsetAfter;
        const std::string local = UtcText(made + offset * 60);
        const std::string planLine = "PLAN   -> " + local.substr(5, 2) + "/" + local.substr(8, 2) + "/" +
                                     local.substr(0, 4) + " " + local.substr(11, 8) + " [" + plan + "]\n";

        const ChildResult applied = RunAt(c.zone, c.now + kHalfAYear, {"/Apply", plan});
        EXPECT_EQ(applied.out, planLine + "SOURCE -> [" + source.Path() + "/]\n" + expected) << applied.err;
        EXPECT_EQ(applied.status, 0);
        EXPECT_EQ(applied.err, "");
        EXPECT_EQ(Snapshot(source.Path()), Kept(before, c.lines));
    }
}

// A file of the year 9999 is the newest but one and young, and one beyond
// the year 30828, the last a file time holds, counts as that last time; one
// of 1965 is shown as it is. The test first sees that the file system kept
// each time whole.
TEST(FarDates, YearNineThousandNineHundredNinetyNineOnATmpfs) {
    const ForeignFolder tmpfs;
    if (tmpfs.Path().empty()) GTEST_SKIP() << kNoForeignFolder;
    const struct {
        std::string path;
        long long written;
    } files[] = {
        {tmpfs.Path() + "/y9999.log", 253402297230},    // 9999-12-31 23:00:30 UTC
        {tmpfs.Path() + "/beyond.log", 1900000000000},  // in the year 62178
        {tmpfs.Path() + "/y1965.log", -143467170},      // 1965-06-15 12:00:30
    };
    for (const auto& file : files) {
        std::ofstream(file.path) << file.path;
        SetUniversalWriteTime(file.path, file.written);
        struct stat status = {};
        ASSERT_EQ(stat(file.path.c_str(), &status), 0);
        if (status.st_mtim.tv_sec != file.written) {
            GTEST_SKIP() << "the file system of " << tmpfs.Path() << " does not keep " << file.written << " (it stored "
                         << status.st_mtim.tv_sec << ")";
        }
    }
    std::ofstream(tmpfs.Path() + "/now.log") << "now";
    const ChildResult run = RunProgram({"/usr/bin/env", "TZ=UTC0", ToolPath(), "/Source", tmpfs.Path(), "/Delete",
                                        "/Count", "0", "/Age", "1", "/Test"});
    const std::string head =
        "TARGET -> []\nSKIP   -> 09/14/30828 02:48 [beyond.log]\n"
        "SKIP   -> 12/31/9999 23:00 [y9999.log]\n";
    EXPECT_EQ(run.out.substr(0, head.size()), head);
    EXPECT_NE(run.out.find("\nDELETE -> 06/15/1965 12:00 [y1965.log]\nDONE   -> 1 moved\n"), std::string::npos)
        << run.out;
    EXPECT_EQ(run.status, 0);
}

}  // namespace
