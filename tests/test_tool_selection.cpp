// Which files a run rotates, through the real rotaline program: /MATCH picks
// them by name, /AGE keeps the young ones, and a run without either is the
// run it always was.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fatal.h"
#include "files.h"
#include "platform.h"
#include "quarnel/os/os.h"
#include "quarnel/text.h"
#include "tool.h"

namespace {

const std::string kSeparator(1, kOsPathSeparator);

// One file per name, a minute apart in the order given: the last is the newest.
class NamedFiles : public testing::Test {
  protected:
    void SetUp() override {
        for (std::size_t i = 0; i < kNames.size(); ++i) {
            SetLocalWriteTime(source.MakeFile(kNames[i], kNames[i]), 2024, 12, 25, 9, static_cast<int>(i));
        }
        before = Snapshot(source.Path());
    }

    // The delete lines a dry run prints for these names, newest first.
    static std::string DeleteLines(const std::vector<std::string>& names) {
        std::string lines;
        for (std::size_t i = kNames.size(); i-- > 0;) {
            for (const std::string& name : names) {
                if (name != kNames[i]) continue;
                char minute[3];
                TextFormat(minute, sizeof minute, "%.2d", static_cast<int32_t>(i));
                lines += "DELETE -> 12/25/2024 09:" + std::string(minute) + " [" + name + "]\n";
            }
        }
        return "TARGET -> []\n" + lines + "DONE   -> " + std::to_string(names.size()) + " moved\n";
    }

    static const std::vector<std::string> kNames;
    TempFolder source;
    FolderState before;
};

const std::vector<std::string> NamedFiles::kNames = {"a.log", "b.LOG",  "c.txt",   ".hidden.log",
                                                     "notes", "ab.log", "x.log.1", "page.html"};

TEST_F(NamedFiles, MatchSelectsByTheWholeLongName) {
    struct Case {
        int line;
        std::string pattern;
        std::vector<std::string> posix;    // letter case counts
        std::vector<std::string> windows;  // letter case does not
    };
    const std::vector<std::string> all = kNames;
    const Case cases[] = {
        {__LINE__, "*.log", {"a.log", ".hidden.log", "ab.log"}, {"a.log", "b.LOG", ".hidden.log", "ab.log"}},
        {__LINE__, "?.log", {"a.log"}, {"a.log", "b.LOG"}},
        {__LINE__, "a.log", {"a.log"}, {"a.log"}},
        {__LINE__, "A.LOG", {}, {"a.log"}},
        {__LINE__, ".*", {".hidden.log"}, {".hidden.log"}},
        {__LINE__, "*", all, all},
        {__LINE__, "*.*", all, all},  // "notes" too, as on Windows
        {__LINE__, "x.log*", {"x.log.1"}, {"x.log.1"}},
        {__LINE__, "*og", {"a.log", ".hidden.log", "ab.log"}, {"a.log", "b.LOG", ".hidden.log", "ab.log"}},
        // page.html's short name PAGE~1.HTM is never matched.
        {__LINE__, "*.htm", {}, {}},
        {__LINE__, "PAGE~1.HTM", {}, {}},
        {__LINE__, "none*", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line << ": " << c.pattern);
        const ChildResult run =
            RunTool({"/Source", source.Path(), "/Delete", "/Count", "0", "/Test", "/MATCH", c.pattern});
        EXPECT_EQ(run.out, DeleteLines(kOsNamesIgnoreCase ? c.windows : c.posix));
        EXPECT_EQ(run.status, 0);
    }
    EXPECT_EQ(Snapshot(source.Path()), before);
}

// Files the pattern leaves out are not counted: /Count keeps the newest of
// the matching files, and the real run touches nothing else.
TEST_F(NamedFiles, CountKeepsAmongTheMatchingFilesOnly) {
    const ChildResult run = RunTool({"/Source", source.Path(), "/Delete", "/Count", "1", "-match", "*.log"});
    EXPECT_EQ(run.out, kOsNamesIgnoreCase ? "TARGET -> []\nSKIP   -> 12/25/2024 09:05 [ab.log]\n"
                                            "DELETE -> 12/25/2024 09:03 [.hidden.log]\n"
                                            "DELETE -> 12/25/2024 09:01 [b.LOG]\n"
                                            "DELETE -> 12/25/2024 09:00 [a.log]\nDONE   -> 3 moved\n"
                                          : "TARGET -> []\nSKIP   -> 12/25/2024 09:05 [ab.log]\n"
                                            "DELETE -> 12/25/2024 09:03 [.hidden.log]\n"
                                            "DELETE -> 12/25/2024 09:00 [a.log]\nDONE   -> 2 moved\n");
    EXPECT_EQ(run.status, 0);
    FolderState left = before;
    for (const char* gone : {"a.log", ".hidden.log"}) left.erase(gone);
    if (kOsNamesIgnoreCase) left.erase("b.LOG");
    EXPECT_EQ(Snapshot(source.Path()), left);
}

TEST_F(NamedFiles, RefusedValuesStopBeforeAnythingIsListed) {
    struct Case {
        int line;
        std::vector<std::string> options;
        std::string message;
    };
    const std::string kNoDays = " is not a whole number of days from 0 to 36500\n";
    std::vector<Case> cases = {
        {__LINE__,
         {"/MATCH", "logs/*.log"},
         "Pattern [logs/*.log] of /MATCH holds a folder separator: it matches file names only\n"},
        {__LINE__, {"/MATCH", std::string(150, '?')}, "Pattern of /MATCH too long (150 characters, at most 149)\n"},
        {__LINE__, {"/Match"}, "Option /Match needs a value\n"},
        {__LINE__, {"/AGE", "-1"}, "Age value [-1]" + kNoDays},
        {__LINE__, {"/AGE", "36501"}, "Age value [36501]" + kNoDays},
        {__LINE__, {"/AGE", "7d"}, "Age value [7d]" + kNoDays},
        {__LINE__, {"/AGE", "1.5"}, "Age value [1.5]" + kNoDays},
        {__LINE__, {"/AGE", "week"}, "Age value [week]" + kNoDays},
        {__LINE__, {"-age"}, "Option -age needs a value\n"},
    };
    if (kOsPathSeparator == '\\') {
        cases.push_back({__LINE__,
                         {"/MATCH", "logs\\*.log"},
                         "Pattern [logs\\*.log] of /MATCH holds a folder separator: it matches file names only\n"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line);
        std::vector<std::string> arguments{"/Source", source.Path(), "/Delete", "/Count", "0"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        ExpectToolFatal(RunTool(arguments), c.message, "winmain");
        EXPECT_EQ(Snapshot(source.Path()), before);
    }
}

// The largest age is taken, and so is 0, which keeps nothing for its age.
TEST_F(NamedFiles, AgeOfZeroOrTheLargestIsTaken) {
    EXPECT_EQ(RunTool({"/Source", source.Path(), "/Delete", "/Count", "0", "/Test", "/AGE", "0"}).out,
              DeleteLines(kNames));
    const ChildResult largest = RunTool({"/Source", source.Path(), "/Delete", "/Count", "0", "/Test", "/AGE", "36500"});
    EXPECT_EQ(largest.out.find("DELETE"), std::string::npos) << "every file of 2024 is younger than a century";
    EXPECT_EQ(largest.status, 0);
}

// Local time of a moment, as the lines show it.
std::string LocalMinuteText(int64_t seconds) {
    OsClockTime local{};
    EXPECT_EQ(OsClockLocal(seconds, &local), 1);
    char text[24];
    TextFormat(text, sizeof text, "%.2d/%.2d/%.4d %.2d:%.2d", local.month, local.day, local.year, local.hour,
               local.minute);
    return text;
}

// Files of given ages against the run's start. The ages are minutes before
// the minute the run starts in; a run that crosses into the next minute is
// repeated, since its files would then be a minute older than meant.
class AgedFiles : public testing::Test {
  protected:
    struct Aged {
        const char* name;
        int64_t minutesOld;  // -1: 1 January 1950, before what a MinuteTime holds, shown as it is
    };

    static constexpr int64_t kDay = 24 * 60;

    // The files, oldest first.
    const std::vector<Aged> kFiles = {
        {"ancient.log", -1},
        {"month.log", 30 * kDay},
        {"week.log", 7 * kDay},             // exactly seven days old
        {"almost-week.log", 7 * kDay - 1},  // a minute younger
        {"day.log", kDay},
    };

    // Runs rotaline on freshly aged files; labels gives each file's line
    // label, oldest first ("SKIP  ", "DELETE"), for the whole expected output.
    void ExpectRun(const std::vector<std::string>& options, const std::vector<std::string>& labels, bool newestFirst,
                   int status = 0) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            TempFolder source;
            const int64_t start = OsClockNow();
            const int64_t minute = start - start % 60;
            std::vector<std::string> lines;
            for (std::size_t i = 0; i < kFiles.size(); ++i) {
                const Aged& file = kFiles[i];
                const std::string path = source.MakeFile(file.name, file.name);
                // Half a minute in, so that no rounding of the seconds moves it.
                const int64_t when = file.minutesOld < 0 ? -631152000 : minute - file.minutesOld * 60 + 30;
                SetUniversalWriteTime(path, when);
                const std::string shown = file.minutesOld < 0 ? "01/01/1950 00:00" : LocalMinuteText(when);  // TZ=UTC0
                lines.push_back(labels[i] + " -> " + shown + " [" + file.name + "]\n");
            }
            std::vector<std::string> arguments{"/Source", source.Path(), "/Delete"};
            arguments.insert(arguments.end(), options.begin(), options.end());
            const ChildResult run = RunTool(arguments);
            if (OsClockNow() / 60 != start / 60) continue;
            std::string expected = "TARGET -> []\n";
            int done = 0;
            for (std::size_t i = 0; i < lines.size(); ++i) {
                expected += lines[newestFirst ? lines.size() - 1 - i : i];
                if (labels[i] == "DELETE") ++done;
            }
            expected += "DONE   -> " + std::to_string(done) + " moved\n";
            EXPECT_EQ(run.out, expected);
            EXPECT_EQ(run.status, status);
            const bool test = std::find(options.begin(), options.end(), "/Test") != options.end();
            for (std::size_t i = 0; i < kFiles.size(); ++i) {
                const bool kept = test || labels[i] != "DELETE";
                EXPECT_EQ(Snapshot(source.Path()).count(kFiles[i].name), kept ? 1u : 0u) << kFiles[i].name;
            }
            return;
        }
        ADD_FAILURE() << "every run crossed into the next minute";
    }
};

TEST_F(AgedFiles, YoungFilesStayBesideWhatCountKeeps) {
    struct Case {
        int line;
        std::vector<std::string> options;
        std::vector<std::string> labels;  // oldest first: ancient, month, week, almost-week, day
        bool newestFirst;
    };
    const std::string S = "SKIP  ", D = "DELETE";
    const Case cases[] = {
        {__LINE__, {"/Count", "0", "/AGE", "7", "/Test"}, {D, D, D, S, S}, true},
        {__LINE__, {"/Count", "1", "/AGE", "7", "/Test"}, {D, D, D, S, S}, true},
        {__LINE__, {"/Count", "4", "/AGE", "7", "/Test"}, {D, S, S, S, S}, true},
        {__LINE__, {"/Count", "0", "/AGE", "30", "/Test"}, {D, D, S, S, S}, true},
        {__LINE__, {"/Count", "0", "/AGE", "1", "/Test"}, {D, D, D, D, D}, true},  // a day old exactly
        {__LINE__, {"/Count", "0", "/Test"}, {D, D, D, D, D}, true},
        // The oldest first: Count keeps the oldest, age the youngest.
        {__LINE__, {"/MoveNew", "/Count", "1", "/AGE", "7", "/Test"}, {S, D, D, S, S}, false},
        // The real run deletes exactly what the dry run shows.
        {__LINE__, {"/Count", "0", "/AGE", "7"}, {D, D, D, S, S}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line);
        ExpectRun(c.options, c.labels, c.newestFirst);
    }
}

// Files of 1965 and 2200, outside what a MinuteTime holds, rank by their real
// times and show their real dates (TZ=UTC0): the one of the future is young.
TEST(FarDates, RankAndShowAsTheyAre) {
    TempFolder source;
    SetUniversalWriteTime(source.MakeFile("y1965.log", "1965"), -143467170);  // 1965-06-15 12:00:30
    SetUniversalWriteTime(source.MakeFile("y2200.log", "2200"), 7258118430);  // 2200-01-01 00:00:30
    SetUniversalWriteTime(source.MakeFile("y2024.log", "2024"), 1735117230);  // 2024-12-25 09:00:30
    const std::string lines =
        "TARGET -> []\nSKIP   -> 01/01/2200 00:00 [y2200.log]\n"
        "DELETE -> 12/25/2024 09:00 [y2024.log]\nDELETE -> 06/15/1965 12:00 [y1965.log]\n"
        "DONE   -> 2 moved\n";
    const ChildResult dryRun = RunTool({"/Source", source.Path(), "/Delete", "/Count", "0", "/Age", "1", "/Test"});
    EXPECT_EQ(dryRun.out, lines);
    EXPECT_EQ(dryRun.status, 0);
    const ChildResult run = RunTool({"/Source", source.Path(), "/Delete", "/Count", "0", "/Age", "1"});
    EXPECT_EQ(run.out, lines);
    // Names and contents: under Wine the snapshot reads a time of 2200 a
    // second apart from one reading to the next (the runtime's file clock).
    const FolderState left = Snapshot(source.Path());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left.begin()->first, "y2200.log");
    EXPECT_EQ(left.begin()->second.content, "2200");
}

}  // namespace
