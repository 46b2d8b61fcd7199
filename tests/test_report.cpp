// The report's seam, called as the scan and the apply call it: each event
// prints its text line (to the log as well), under /QUIET only when the line
// needs a reader, and under /JSON its object instead. The tool's tests run
// every event the program can reach; this one reaches the FAILED line of a
// target folder whose copies could not be made durable as well.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "capture.h"
#include "channel.h"
#include "files.h"
#include "json.h"
#include "quarnel/diag.h"
#include "quarnel/strings.h"
#include "rotaline/actions.h"
#include "rotaline/report.h"
#include "rotaline/scan.h"

namespace {

class Report : public ChannelTest {
  protected:
    // What the console shows of events in a form; the channel keeps its own
    // texts off the console under /JSON and /QUIET, as the tool starts it.
    std::string ConsoleOf(ReportForm form, const std::function<void()>& events) {
        DiagConfigure(nullptr, kTestChannel | ReportChannelFlags(form));
        ReportBegin(form);
        ConsoleCapture console;
        events();
        std::string text = console.Text();
        ReportBegin(ReportForm{0, 0});  // the text form again for the tests that run after
        DiagSetFatalHook(nullptr);
        DiagConfigure(nullptr, kTestChannel);
        return text;
    }

    // A dry run's start over a folder of the test's own, with a target; with
    // planStarted, an apply's of a plan that a dry run made then.
    // change: what a test changes of the settings before the start.
    void Start(const int64_t* planStarted = nullptr, void (*change)(RunSettings*) = nullptr) {
        settings = RunSettings{};
        StrCopy(settings.Source, (source.Path() + kOsPathSeparator).c_str());
        StrCopy(settings.Target, (target.Path() + kOsPathSeparator).c_str());
        settings.JustCopy = 1;
        settings.Test = 1;
        if (planStarted != nullptr) StrCopy(settings.Apply, "nightly.plan");
        if (change != nullptr) change(&settings);
        ActionPlanBegin(&plan, &settings);
        ReportStart(&settings, &plan, planStarted);
    }
    void End() { ActionPlanEnd(&plan); }

    FileRecord Record(const char* name) {
        FileRecord record{};
        StrCopy(record.Name, name);
        const DirWriteTime written{1797551940, 5, 1};
        RecordSetTimes(&record, &written);
        record.Size = 7;
        return record;
    }

    TempFolder source, target;
    RunSettings settings{};
    ActionPlan plan{};
};

std::vector<JsonValue> Objects(const std::string& text) {
    std::vector<JsonValue> objects;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        JsonValue value;
        std::string why;
        EXPECT_TRUE(JsonParse(text.substr(start, end - start), &value, &why)) << why;
        objects.push_back(value);
        start = end + 1;
    }
    return objects;
}

TEST_F(Report, EachFormShowsTheLinesItIsFor) {
    const auto events = [this] {
        Start();
        const FileRecord kept = Record("kept.log");
        const FileRecord copied = Record("copied.log");
        const FileRecord refused = Record("refused.log");
        ReportTarget(settings.Target);
        ReportSkip(&kept);
        ReportFile file{kReportCopy, &copied, kReportPlanned, nullptr};
        ReportFileDecided(&file);
        ReportFileEnded(&file);
        file = ReportFile{kReportCopy, &refused, kReportFailed, "no room"};
        ReportFileDecided(&file);
        ReportFileEnded(&file);
        ReportFolderFailed(settings.Target, "the copies may not be on the disk");
        EXPECT_EQ(ReportDone(1), 2);
        End();
    };
    const std::string shownTarget = target.Path() + kOsPathSeparator;
    const std::string when = "12/17/2026 23:59";
    const std::string failed =
        "FAILED -> [refused.log] no room\nFAILED -> [" + shownTarget + "] the copies may not be on the disk\n";
    EXPECT_EQ(ConsoleOf({0, 0}, events), "TARGET -> [" + shownTarget + "]\nSKIP   -> " + when +
                                             " [kept.log]\nMOVE   -> " + when + " [copied.log]\nMOVE   -> " + when +
                                             " [refused.log]\n" + failed + "DONE   -> 1 moved\n");
    EXPECT_EQ(ConsoleOf({0, 1}, events), failed + "DONE   -> 1 moved\n");

    const std::vector<JsonValue> all = Objects(ConsoleOf({1, 0}, events));
    ASSERT_EQ(all.size(), 6u);
    const std::vector<std::string> kinds = {"start", "file", "file", "file", "folder_failed", "summary"};
    for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i]["event"].text, kinds[i]);
    EXPECT_EQ(all[2]["verdict"].text, "copy");
    EXPECT_EQ(all[2]["lands"].text, shownTarget + "copied.log");
    EXPECT_EQ(all[2]["written"].text, "2026-12-17T23:59:00.000000005Z");
    EXPECT_EQ(all[3]["reason"].text, "no room");
    EXPECT_EQ(all[4]["folder"].text, shownTarget);
    EXPECT_EQ(all[5]["status"].Integer(), 2);
    EXPECT_EQ(all[5]["files"]["copy"]["failed"].Integer(), 1);
    EXPECT_EQ(all[5]["bytes"]["copy"].Integer(), 7);

    const std::vector<JsonValue> quiet = Objects(ConsoleOf({1, 1}, events));
    ASSERT_EQ(quiet.size(), 3u);
    EXPECT_EQ(quiet[0]["name"].text, "refused.log");
    EXPECT_EQ(quiet[1]["event"].text, "folder_failed");
    EXPECT_EQ(quiet[2]["event"].text, "summary");
}

// The apply's first lines need no reader; under /JSON its start object holds
// what they say, and they have no object of their own.
TEST_F(Report, TheApplysFirstLinesAreInItsStartObject) {
    static const int64_t kPlanStarted = 1797552000;  // 12/18/2026 00:00:00 UTC
    const auto events = [this] {
        Start(&kPlanStarted);
        ReportPlan(settings.Apply, kPlanStarted, settings.Source);
        ReportTarget(settings.Target);
        EXPECT_EQ(ReportDone(0), 0);
        End();
    };
    const std::string shownSource = source.Path() + kOsPathSeparator;
    const std::string shownTarget = target.Path() + kOsPathSeparator;
    EXPECT_EQ(ConsoleOf({0, 0}, events), "PLAN   -> 12/18/2026 00:00:00 [nightly.plan]\nSOURCE -> [" + shownSource +
                                             "]\nTARGET -> [" + shownTarget + "]\nDONE   -> 0 moved\n");
    EXPECT_EQ(ConsoleOf({0, 1}, events), "DONE   -> 0 moved\n");

    const std::vector<JsonValue> all = Objects(ConsoleOf({1, 0}, events));
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]["event"].text, "start");
    EXPECT_EQ(all[0]["plan_started"].text, "2026-12-18T00:00:00Z");
    EXPECT_EQ(all[0]["options"]["apply"].text, "nightly.plan");
    EXPECT_EQ(all[0]["source_folder"].text, shownSource);
    EXPECT_EQ(all[0]["target_folder"].text, shownTarget);
    EXPECT_EQ(all[1]["event"].text, "summary");
    EXPECT_EQ(Objects(ConsoleOf({1, 1}, events)).size(), 1u);
}

// What a stopped run left and this run put right needs a reader in every
// form; one left as it was is a FAILED line.
TEST_F(Report, WhatAStoppedRunLeftIsSaidInEachForm) {
    const auto events = [this] {
        Start();
        const OsRecovered back{
            kOsRecoveryPutBack, kOsPrivateDelete, ".rotaline-7-1.delete-1a.a.log", "a.log", "a.log.rotaline-7", 0, {}};
        const OsRecovered left{
            kOsRecoveryFailed,  kOsPrivateMove, ".rotaline-7-2.move-1b-2c.b.log", "b.log", nullptr, 0,
            {kOsFileFailed, 13}};
        ReportRecovered(&back, nullptr);
        ReportRecovered(&left, "Permission denied");
        EXPECT_EQ(ReportDone(0), 2);
        End();
    };
    const std::string lines =
        "UNDONE -> [a.log] the delete that a stopped run began is undone: another file has its name, so it is back "
        "as [a.log.rotaline-7]\nFAILED -> [.rotaline-7-2.move-1b-2c.b.log] Permission denied; it is left for a "
        "later run\n";
    EXPECT_EQ(ConsoleOf({0, 0}, events), lines + "DONE   -> 0 moved\n");
    EXPECT_EQ(ConsoleOf({0, 1}, events), lines + "DONE   -> 0 moved\n");
    for (const int32_t quiet : {0, 1}) {
        const std::vector<JsonValue> all = Objects(ConsoleOf({1, quiet}, events));
        ASSERT_EQ(all.size(), quiet ? 3u : 4u);
        const JsonValue& back = all[quiet ? 0 : 1];
        const JsonValue& left = all[quiet ? 1 : 2];
        EXPECT_EQ(back["event"].text, "recovered");
        EXPECT_EQ(back["step"].text, "put_back");
        EXPECT_EQ(back["action"].text, "delete");
        EXPECT_EQ(back["name"].text, "a.log");
        EXPECT_EQ(back["put_as"].text, "a.log.rotaline-7");
        EXPECT_EQ(left["step"].text, "failed");
        EXPECT_EQ(left["action"].text, "move");
        EXPECT_EQ(left["private_name"].text, ".rotaline-7-2.move-1b-2c.b.log");
        EXPECT_EQ(left["reason"].text, "Permission denied");
        EXPECT_EQ(all.back()["status"].Integer(), 2);
    }
}

}  // namespace

namespace {

// /COMPRESS: each line says the name a file lands under, or that it is a
// gzip file already; DONE adds the bytes compressed and, in a real run, what
// they came to; the JSON objects say the same.
TEST_F(Report, CompressedFilesSayWhereTheyLandAndDoneWhatTheyCameTo) {
    const auto events = [this](int32_t test) {
        return [this, test] {
            Start(
                nullptr, test ? [](RunSettings* s) { s->JustCopy = 0, s->Compress = 1; }
                              : [](RunSettings* s) { s->JustCopy = 0, s->Compress = 1, s->Test = 0; });
            FileRecord big = Record("app.log.3");
            big.Size = 1288490189;  // 1.2 GiB
            const FileRecord gz = Record("app.log.2.gz");
            ReportFile file{kReportMove,
                            &big,
                            test ? kReportPlanned : kReportDone,
                            nullptr,
                            kReportCompressed,
                            "app.log.3.gz",
                            test ? 0u : 100663296u};
            ReportFileDecided(&file);
            ReportFileEnded(&file);
            file = ReportFile{kReportMove, &gz, test ? kReportPlanned : kReportDone, nullptr, kReportAlreadyCompressed};
            ReportFileDecided(&file);
            ReportFileEnded(&file);
            file = ReportFile{kReportSkip, &gz, kReportKept, nullptr, kReportAlreadyCompressed};
            ReportFileDecided(&file);
            ReportFileEnded(&file);
            ReportDone(2);
            End();
        };
    };
    const std::string when = "12/17/2026 23:59";
    const std::string lines = "MOVE   -> " + when + " [app.log.3] as [app.log.3.gz]\nMOVE   -> " + when +
                              " [app.log.2.gz] as it is: already compressed\nSKIP   -> " + when +
                              " [app.log.2.gz] already compressed\n";
    EXPECT_EQ(ConsoleOf({0, 0}, events(0)), lines + "DONE   -> 2 moved, 1.2G compressed to 96M\n");
    EXPECT_EQ(ConsoleOf({0, 0}, events(1)), lines + "DONE   -> 2 moved, 1.2G to compress\n");

    const std::vector<JsonValue> all = Objects(ConsoleOf({1, 0}, events(0)));
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[0]["options"]["compress"].boolean, true);
    EXPECT_EQ(all[0]["options"]["level"].Integer(), 6);
    EXPECT_EQ(all[1]["lands"].text, target.Path() + kOsPathSeparator + "app.log.3.gz");
    EXPECT_EQ(all[1]["compressed"].boolean, true);
    EXPECT_EQ(all[1]["compressed_size"].Integer(), 100663296);
    EXPECT_EQ(all[2]["already_compressed"].boolean, true);
    EXPECT_EQ(all[2]["lands"].text, target.Path() + kOsPathSeparator + "app.log.2.gz");
    EXPECT_EQ(all[4]["compressed"]["from"].Integer(), 1288490189);
    EXPECT_EQ(all[4]["compressed"]["to"].Integer(), 100663296);
    const std::vector<JsonValue> dry = Objects(ConsoleOf({1, 0}, events(1)));
    ASSERT_EQ(dry.size(), 5u);
    EXPECT_TRUE(dry[1]["compressed_size"].IsNull());
    EXPECT_TRUE(dry[4]["compressed"]["to"].IsNull());
}

TEST(ReportSizeText, BytesThenTheLargestUnitRounded) {
    struct Case {
        int line;
        uint64_t bytes;
        const char* text;
    };
    const Case cases[] = {
        {__LINE__, 0, "0"},
        {__LINE__, 1023, "1023"},
        {__LINE__, 1024, "1.0K"},
        {__LINE__, 1075, "1.0K"},
        {__LINE__, 1076, "1.1K"},
        {__LINE__, 10188, "9.9K"},
        {__LINE__, 10189, "10K"},  // 9.95K and more: whole
        {__LINE__, 100663296, "96M"},
        {__LINE__, 1048063, "1023K"},
        {__LINE__, 1048064, "1.0M"},  // 1023.5K rounds to the next unit
        {__LINE__, 1288490189, "1.2G"},
        {__LINE__, uint64_t{5} << 40, "5.0T"},
        {__LINE__, UINT64_MAX, "16E"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line);
        char text[kReportSizeCapacity];
        EXPECT_STREQ(ReportSizeText(c.bytes, text), c.text);
    }
}

}  // namespace
