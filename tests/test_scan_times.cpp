// The scan's order, /AGE and the dates its lines show, through FolderScan
// with a listing and a clock of the test's own, on every platform: the files
// are real, but the listing gives each the time a test chooses (of any year,
// also one no file system here stores) and turns it into local time by the
// rule of one clock change, as the system of that zone would. A plan made so
// is applied with the clock moved on and the local time given another way.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>

#include "capture.h"
#include "channel.h"
#include "clock_changes.h"
#include "files.h"
#include "platform.h"
#include "quarnel/cmdline.h"
#include "quarnel/file.h"
#include "quarnel/os/os.h"
#include "quarnel/strings.h"
#include "rotaline/apply.h"
#include "rotaline/scan.h"
#include "rotaline/winmain.h"

namespace fs = std::filesystem;

namespace {

constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kSecondsFrom1601To1970 = 11644473600;
constexpr uint64_t kUnreadable = UINT64_MAX;  // a file time no system converts

uint64_t FileTimeOf(int64_t seconds) {
    return static_cast<uint64_t>(seconds + kSecondsFrom1601To1970) * static_cast<uint64_t>(kTicksPerSecond);
}

// What the stand-ins answer: each named file's time, the zone's one change
// and the run's start.
struct World {
    std::map<std::string, uint64_t> fileTimes;
    int64_t changeAt = 0;
    int32_t offsetBefore = 0;  // minutes ahead of UTC
    int32_t offsetAfter = 0;
    int64_t now = 0;
} world;

void Rewrite(OsFindData* entry) {
    const auto found = world.fileTimes.find(entry->name);
    if (found != world.fileTimes.end()) entry->lastWriteTime = found->second;
}

OsFind* FindFirst(const char* pattern, OsFindData* entry) {
    OsFind* search = OsFindFirst(pattern, entry);
    if (search != nullptr) Rewrite(entry);
    return search;
}

int32_t FindNext(OsFind* search, OsFindData* entry) {
    if (OsFindNext(search, entry) == 0) return 0;
    Rewrite(entry);
    return 1;
}

// The zone's local time, worked out with the standard library's calendar.
int32_t LocalTime(uint64_t fileTime, OsCalendarTime* local) {
    if (fileTime > static_cast<uint64_t>(INT64_MAX)) return 0;
    using namespace std::chrono;
    const int64_t utc = static_cast<int64_t>(fileTime / kTicksPerSecond) - kSecondsFrom1601To1970;
    const int32_t offset = utc < world.changeAt ? world.offsetBefore : world.offsetAfter;
    const sys_seconds when{seconds{utc + offset * int64_t{60}}};
    const sys_days day = floor<days>(when);
    const year_month_day date{day};
    const hh_mm_ss<seconds> time{when - day};
    *local = {static_cast<int32_t>(date.year()), static_cast<int32_t>(static_cast<unsigned>(date.month())),
              static_cast<int32_t>(static_cast<unsigned>(date.day())), static_cast<int32_t>(time.hours().count()),
              static_cast<int32_t>(time.minutes().count())};
    return 1;
}

int64_t Now() { return world.now; }

class ScanTimes : public ChannelTest {
  protected:
    void SetUp() override {
        ChannelTest::SetUp();
        world = World{};
        const DirListingCalls listing{FindFirst, FindNext, LocalTime};
        DirListingReplace(&listing);
        const OsClockCalls clock{Now, nullptr, nullptr};
        OsClockReplace(&clock);
    }

    void TearDown() override {
        DirListingReplace(nullptr);
        OsClockReplace(nullptr);
        ChannelTest::TearDown();
    }

    // A dry run of /Delete and the options over folder, as the scan prints it.
    static std::string DryRun(const TempFolder& folder, const std::vector<std::string>& options) {
        return Scan("rotaline /Delete /Test", folder, options);
    }

    // The scan of the command line and the options over folder, as it prints it.
    static std::string Scan(const std::string& command, const TempFolder& folder,
                            const std::vector<std::string>& options) {
        std::string line = command;
        for (const std::string& option : options) line += " " + option;
        RunSettings settings;
        ResetSettings(&settings);
        int32_t fields = 0;
        CmdFieldCount(line.c_str(), &fields);
        EXPECT_EQ(ReadOptions(&settings, line.c_str(), fields), 1);
        StrCopy(settings.Source, (folder.Path() + kOsPathSeparator).c_str());
        ConsoleCapture console;
        EXPECT_EQ(FolderScan(&settings), 1);
        return console.Text();
    }
};

TEST_F(ScanTimes, ClockChangesMoveNoFileInTheOrderOrTheAge) {
    for (const ClockChangeCase& c : kClockChanges) {
        SCOPED_TRACE(testing::Message() << "line " << c.line << ": " << c.zone);
        TempFolder folder;
        world.fileTimes.clear();
        for (const ClockChangeFile& file : c.files) {
            folder.MakeFile(file.name);
            world.fileTimes[file.name] = FileTimeOf(file.written);
        }
        world.changeAt = c.changeAt;
        world.offsetBefore = c.offsetBefore;
        world.offsetAfter = c.offsetAfter;
        world.now = c.now;
        EXPECT_EQ(DryRun(folder, c.options),
                  "TARGET -> []\n" + c.lines + "DONE   -> " + std::to_string(c.done) + " moved\n");
    }
}

// Dates a MinuteTime cannot hold rank by their real time and show their
// real local date; a time that cannot be read shows 12/31/1969 00:00 and
// ranks oldest. The year after 9999 has five digits.
TEST_F(ScanTimes, FarDatesRankAndShowAsTheyAre) {
    TempFolder folder;
    const struct {
        const char* name;
        uint64_t fileTime;
    } files[] = {
        {"unread.log", kUnreadable},
        {"y9999.log", FileTimeOf(253402297230)},  // 9999-12-31 23:00:30 UTC
        {"y1965.log", FileTimeOf(-143467170)},    // 1965-06-15 12:00:30
        {"recent.log", FileTimeOf(1735030830)},   // 2024-12-24 09:00:30, 27 hours before the run
        {"y2200.log", FileTimeOf(7258118430)},    // 2200-01-01 00:00:30
    };
    for (const auto& file : files) {
        folder.MakeFile(file.name);
        world.fileTimes[file.name] = file.fileTime;
    }
    world.now = 1735128000;  // 2024-12-25 12:00 UTC
    const struct {
        int line;
        int32_t offset;
        std::string lines;
    } zones[] = {
        {__LINE__, 0,
         "SKIP   -> 12/31/9999 23:00 [y9999.log]\nSKIP   -> 01/01/2200 00:00 [y2200.log]\n"
         "DELETE -> 12/24/2024 09:00 [recent.log]\nDELETE -> 06/15/1965 12:00 [y1965.log]\n"
         "DELETE -> 12/31/1969 00:00 [unread.log]\n"},
        {__LINE__, 60,
         "SKIP   -> 01/01/10000 00:00 [y9999.log]\nSKIP   -> 01/01/2200 01:00 [y2200.log]\n"
         "DELETE -> 12/24/2024 10:00 [recent.log]\nDELETE -> 06/15/1965 13:00 [y1965.log]\n"
         "DELETE -> 12/31/1969 00:00 [unread.log]\n"},
    };
    for (const auto& zone : zones) {
        SCOPED_TRACE(testing::Message() << "line " << zone.line);
        world.offsetBefore = world.offsetAfter = zone.offset;
        // The first file is kept by /COUNT, a file of the future by /AGE.
        EXPECT_EQ(DryRun(folder, {"/Count", "1", "/Age", "1"}), "TARGET -> []\n" + zone.lines + "DONE   -> 3 moved\n");
    }
}

// A plan made in one season is applied in the next: its files are found by
// their UTC times, and its lines are the dry run's. Where the local time of
// a file time comes out another way at the apply (Windows converts with the
// offset in force when it converts), its lines show that time, as a dry run
// then would, and the same files match.
TEST_F(ScanTimes, PlanIsAppliedAfterTheClocksChange) {
    for (const ClockChangeCase& c : kClockChanges) {
        for (const bool shifted : {false, true}) {
            SCOPED_TRACE(testing::Message() << "line " << c.line << ": " << c.zone << (shifted ? ", shifted" : ""));
            TempFolder folder;
            TempFolder plans;
            const std::string plan = plans.PathOf("season.plan");
            world.fileTimes.clear();
            for (const ClockChangeFile& file : c.files) {
                // The file's own time too: a plan's run on Windows reads it
                // from the file itself.
                SetUniversalWriteTime(folder.MakeFile(file.name), file.written);
                world.fileTimes[file.name] = FileTimeOf(file.written);
            }
            world.changeAt = c.changeAt;
            world.offsetBefore = c.offsetBefore;
            world.offsetAfter = c.offsetAfter;
            world.now = c.now;
            std::vector<std::string> options = c.options;
            options.insert(options.end(), {"/Plan", plan});
            const std::string expected =
                "TARGET -> []\n" + c.lines + "DONE   -> " + std::to_string(c.done) + " moved\n";
            EXPECT_EQ(DryRun(folder, options), expected);

            world.now = c.now + 183 * 86400;
            if (shifted) world.offsetBefore = world.offsetAfter = c.offsetBefore + 60;
            const std::string now = shifted ? DryRun(folder, {"/Count", std::to_string(c.files.size())}) : expected;
            RunSettings settings;
            ResetSettings(&settings);
            StrCopy(settings.Apply, plan.c_str());
            ConsoleCapture console;
            EXPECT_EQ(ApplyPlan(&settings), 1);
            // The plan's own line first, with the dry run's time; then its folders.
            const std::string text = console.Text();
            const std::string planLine = text.substr(0, text.find('\n') + 1);
            EXPECT_EQ(planLine.rfind("PLAN   -> ", 0), 0u) << planLine;
            EXPECT_EQ(planLine.substr(planLine.size() - plan.size() - 3), "[" + plan + "]\n");
            const std::string folderLine = "SOURCE -> [" + folder.Path() + kOsPathSeparator + "]\n";
            EXPECT_EQ(text.compare(planLine.size(), folderLine.size(), folderLine), 0) << text;
            const std::string applied = text.substr(std::min(text.size(), planLine.size() + folderLine.size()));
            if (!shifted) {
                EXPECT_EQ(applied, expected);
            } else {
                // Every planned file's line as a dry run shows it now.
                for (const ClockChangeFile& file : c.files) {
                    const std::string name = std::string("[") + file.name + "]\n";
                    const std::size_t shown = now.find(name);
                    ASSERT_NE(shown, std::string::npos);
                    const std::string when = now.substr(now.rfind("-> ", shown) + 3, 16);
                    EXPECT_NE(applied.find(" -> " + when + " " + name), std::string::npos) << applied;
                }
                EXPECT_NE(applied.find("DONE   -> " + std::to_string(c.done) + " moved\n"), std::string::npos);
            }
            for (const ClockChangeFile& file : c.files) {
                const std::size_t line = c.lines.rfind('\n', c.lines.find(std::string("[") + file.name + "]")) + 1;
                EXPECT_EQ(fs::exists(folder.PathOf(file.name)), c.lines.compare(line, 4, "SKIP") == 0) << file.name;
            }
        }
    }
}

}  // namespace
