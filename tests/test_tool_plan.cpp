// /PLAN and /APPLY through the real rotaline program: the dry run's plan is
// what the apply carries out, exactly and nothing else, and a plan that is
// not whole, not a plan, or not of these folders is refused before anything
// is done.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "fatal.h"
#include "files.h"
#include "platform.h"
#include "privilege.h"
#include "quarnel/os/os.h"
#include "rotaline/actions.h"
#include "tool.h"

namespace fs = std::filesystem;

namespace {

const std::string kSeparator(1, kOsPathSeparator);

std::string Line(const std::string& label, const std::string& when, const std::string& name) {
    return label + " -> " + when + " [" + name + "]\n";
}

std::string Failed(const std::string& name, const std::string& reason) {
    return "FAILED -> [" + name + "] " + reason + "\n";
}

const std::string kGone = "no longer in the folder";
const std::string kChanged = "changed since the plan";

// The plan with the line of the file name (its line feed included) as edit
// makes it.
std::string WithFileLine(const std::string& plan, const std::string& name,
                         const std::function<std::string(const std::string&)>& edit) {
    const std::size_t end = plan.find("\t" + name + "\n") + name.size() + 2;
    const std::size_t start = plan.rfind('\n', end - 2) + 1;
    return plan.substr(0, start) + edit(plan.substr(start, end - start)) + plan.substr(end);
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Four logs a day apart and a subfolder, kept two at a time: the tour's
// folder. The target folder beside it, and the plan beside both.
class Plans : public testing::Test {
  protected:
    void SetUp() override {
        source = root.MakeFolder("logs");
        target = root.MakeFolder("old");
        plan = root.PathOf("review.plan");
        fs::create_directory(source + kSeparator + "keep");
        MakeLogs();
    }

    void MakeLogs() {
        Make("app-1219.log", 19, 23, 59);
        Make("app-1220.log", 20, 23, 59);
        Make("app-1221.log", 21, 23, 59);
        Make("app.log", 22, 5, 40);
    }

    // Both folders as a test found them: the logs, and nothing in the target.
    void PutBack() {
        for (const std::string& folder : {source, target}) {
            for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
                if (!entry.is_directory()) fs::remove(entry.path());
            }
        }
        MakeLogs();
    }

    void Make(const std::string& name, int day, int hour, int minute) {
        const std::string path = source + kSeparator + name;
        WriteText(path, name);
        SetLocalWriteTime(path, 2026, 12, day, hour, minute);
    }

    std::vector<std::string> Options(std::vector<std::string> extra) const {
        std::vector<std::string> options{"/Source", source, "/Target", target, "/Count", "2"};
        options.insert(options.end(), extra.begin(), extra.end());
        return options;
    }

    ChildResult DryRun(std::vector<std::string> extra = {}) {
        extra.insert(extra.end(), {"/Test", "/Plan", plan});
        return RunTool(Options(extra));
    }

    ChildResult Apply(std::vector<std::string> extra = {}) {
        std::vector<std::string> arguments{"/Apply", plan};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return RunTool(arguments);
    }

    // What the dry run of the four logs prints, each label and failure given.
    std::string Run(const std::string& actions = "", int done = 2) const {
        return "TARGET -> [" + target + kSeparator + "]\n" + Line("SKIP  ", "12/22/2026 05:40", "app.log") +
               Line("SKIP  ", "12/21/2026 23:59", "app-1221.log") + actions + "DONE   -> " + std::to_string(done) +
               " moved\n";
    }

    std::string Moves() const {
        return Line("MOVE  ", "12/20/2026 23:59", "app-1220.log") + Line("MOVE  ", "12/19/2026 23:59", "app-1219.log");
    }

    std::string PlanText() const { return ReadFile(plan); }

    // The apply's first lines, before its TARGET line.
    std::string Heading() const { return PlanHeading(plan, PlanText(), source); }

    bool InSource(const std::string& name) const { return fs::exists(source + kSeparator + name); }
    bool InTarget(const std::string& name) const { return fs::exists(target + kSeparator + name); }

    // The plan's line for a file, from 0.
    std::size_t LineOf(const std::string& name) const {
        const std::string text = PlanText();
        const std::size_t at = text.find("\t" + name + "\n");
        return static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
    }

    void ExpectUntouched(const FolderState& sourceBefore, const FolderState& targetBefore) {
        EXPECT_EQ(Snapshot(source), sourceBefore);
        EXPECT_EQ(Snapshot(target), targetBefore);
    }

    TempFolder root;
    std::string source;
    std::string target;
    std::string plan;
};

TEST_F(Plans, ApplyWithNothingChangedPrintsTheDryRunsLines) {
    const ChildResult dry = DryRun();
    EXPECT_EQ(dry.out, Run(Moves()));
    EXPECT_EQ(dry.status, 0);
    EXPECT_EQ(PlanText().rfind("rotaline-plan\t1\n", 0), 0u);
    const FolderState sourceBefore = Snapshot(source);
    const FolderState targetBefore = Snapshot(target);

    const ChildResult shown = Apply({"/Test"});
    EXPECT_EQ(shown.out, Heading() + dry.out);
    EXPECT_EQ(shown.status, 0);
    EXPECT_EQ(shown.err, "");
    ExpectUntouched(sourceBefore, targetBefore);

    const ChildResult applied = Apply();
    EXPECT_EQ(applied.out, Heading() + dry.out);
    EXPECT_EQ(applied.status, 0);
    EXPECT_EQ(applied.err, "");
    for (const char* name : {"app-1219.log", "app-1220.log"}) EXPECT_TRUE(InTarget(name) && !InSource(name)) << name;
    for (const char* name : {"app-1221.log", "app.log"}) EXPECT_TRUE(InSource(name) && !InTarget(name)) << name;

    // Done once, the plan finds nothing left to do.
    const ChildResult again = Apply();
    EXPECT_EQ(again.out,
              Heading() + Run(Line("MOVE  ", "12/20/2026 23:59", "app-1220.log") + Failed("app-1220.log", kGone) +
                                  Line("MOVE  ", "12/19/2026 23:59", "app-1219.log") + Failed("app-1219.log", kGone),
                              0));
    EXPECT_EQ(again.status, 2);
}

TEST_F(Plans, CopyAndDeletePlansAreCarriedOut) {
    for (const std::string mode : {"/JustCopy", "/Delete"}) {
        SCOPED_TRACE(mode);
        const ChildResult dry = DryRun({mode});
        const std::string label = mode == "/Delete" ? "DELETE" : "MOVE  ";
        EXPECT_EQ(dry.out, Run(Line(label, "12/20/2026 23:59", "app-1220.log") +
                               Line(label, "12/19/2026 23:59", "app-1219.log")));
        EXPECT_NE(PlanText().find(mode == "/Delete" ? "\nDELETE\t" : "\nCOPY\t"), std::string::npos);
        const ChildResult applied = Apply();
        EXPECT_EQ(applied.out, Heading() + dry.out);
        EXPECT_EQ(applied.status, 0);
        EXPECT_EQ(applied.err, "");
        EXPECT_EQ(InSource("app-1219.log"), mode == "/JustCopy");
        EXPECT_EQ(InTarget("app-1219.log"), mode == "/JustCopy");
        PutBack();
    }
}

// Each change between the plan and its apply: the file it touches gets a
// FAILED line and stays as it is; every other planned file is acted on, and
// a file the plan does not hold is left alone.
TEST_F(Plans, EachChangeAfterThePlanLeavesItsFileAlone) {
    const auto path = [this](const std::string& name) { return source + kSeparator + name; };
    struct Case {
        int line;
        const char* what;
        std::function<void()> change;
        std::string actions;  // the lines between the SKIP lines and DONE
        int done;
        std::string err;                   // on standard error
        std::vector<std::string> staying;  // in the source folder afterwards
    };
    const std::string move1220 = Line("MOVE  ", "12/20/2026 23:59", "app-1220.log");
    const std::string move1219 = Line("MOVE  ", "12/19/2026 23:59", "app-1219.log");
    const std::string oneLeft = "1 file in the folder was not in the plan and was left alone\n";
    const Case cases[] = {
        {__LINE__,
         "written to",
         [&] {
             std::ofstream(path("app-1220.log"), std::ios::binary | std::ios::app) << " more";
             SetLocalWriteTime(path("app-1220.log"), 2026, 12, 20, 23, 59);
         },
         move1220 + Failed("app-1220.log", kChanged) + move1219,
         1,
         "",
         {"app-1220.log"}},
        {__LINE__,
         "written at another time, same size",
         [&] { SetUniversalWriteTime(path("app-1220.log"), 1797811141); },
         move1220 + Failed("app-1220.log", kChanged) + move1219,
         1,
         "",
         {"app-1220.log"}},
        // Within the same second: only the nanoseconds tell.
        {__LINE__,
         "written again within the same second, same size",
         [&] { SetUniversalWriteTime(path("app-1220.log"), 1797811140, 1000); },
         move1220 + Failed("app-1220.log", kChanged) + move1219,
         1,
         "",
         {"app-1220.log"}},
        {__LINE__,
         "replaced by a file of the same name, content and time",
         [&] {
             WriteText(path("new"), "app-1220.log");
             SetLocalWriteTime(path("new"), 2026, 12, 20, 23, 59);
             fs::rename(path("new"), path("app-1220.log"));
         },
         move1220 + Failed("app-1220.log", kChanged) + move1219,
         1,
         "",
         {"app-1220.log"}},
        {__LINE__,
         "renamed away",
         [&] { fs::rename(path("app-1220.log"), path("app-1220.log.1")); },
         move1220 + Failed("app-1220.log", kGone) + move1219,
         1,
         oneLeft,
         {"app-1220.log.1"}},
        // A normal run would keep app-1223.log and app.log now, and move
        // app-1221.log: the plan keeps what it kept.
        {__LINE__,
         "a newer file, which a Count of 2 would keep",
         [&] {
             WriteText(path("app-1223.log"), "new");
             SetLocalWriteTime(path("app-1223.log"), 2026, 12, 23, 0, 1);
         },
         move1220 + move1219,
         2,
         oneLeft,
         {"app-1223.log", "app-1221.log"}},
        // The name after every planned one is counted too.
        {__LINE__,
         "a file whose name comes after every planned one",
         [&] { WriteText(path("zz.log"), "new"); },
         move1220 + move1219,
         2,
         oneLeft,
         {"zz.log"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line << ": " << c.what);
        ASSERT_EQ(DryRun().status, 0);
        c.change();
        const ChildResult applied = Apply();
        EXPECT_EQ(applied.out, Heading() + Run(c.actions, c.done));
        EXPECT_EQ(applied.status, c.actions.find("FAILED") != std::string::npos ? 2 : 0);
        EXPECT_EQ(applied.err, c.err);
        EXPECT_TRUE(InSource("app.log") && InSource("app-1221.log"));
        for (const std::string& name : c.staying) EXPECT_TRUE(InSource(name) && !InTarget(name)) << name;
        EXPECT_TRUE(InTarget("app-1219.log") && !InSource("app-1219.log"));
        PutBack();
    }
}

TEST_F(Plans, SwappedFolderStopsTheApply) {
    ASSERT_EQ(DryRun().status, 0);
    fs::rename(source, source + "-was");
    fs::create_directory(source);
    for (const fs::directory_entry& entry : fs::directory_iterator(source + "-was")) {
        fs::copy(entry.path(), source + kSeparator + entry.path().filename().string(),
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }
    const FolderState sourceBefore = Snapshot(source);
    const FolderState targetBefore = Snapshot(target);
    ExpectToolFatal(Apply(),
                    "Source folder [" + source + kSeparator +
                        "] is not the one planned: it is gone, or another folder has its name\n",
                    "apply");
    ExpectUntouched(sourceBefore, targetBefore);

    // The target folder too, when it is not the one planned.
    fs::remove_all(source);
    fs::rename(source + "-was", source);
    fs::rename(target, target + "-was");
    fs::create_directory(target);
    ExpectToolFatal(Apply(),
                    "Target folder [" + target + kSeparator +
                        "] is not the one planned: it is gone, or another folder has its name\n",
                    "apply");
    EXPECT_TRUE(InSource("app-1219.log"));
}

// A plan that is not whole, not a plan, or not of this run's code page is
// refused before anything is done, and so is a plan edited by hand: a file
// is spared by a new plan, not by an edit.
TEST_F(Plans, PlanThatIsNotWholeIsRefusedWhole) {
    ASSERT_EQ(DryRun().status, 0);
    const std::string good = PlanText();
    const FolderState sourceBefore = Snapshot(source);
    const FolderState targetBefore = Snapshot(target);
    // app-1220.log kept by hand; app-1219.log planned twice; a size with a leading zero.
    const std::string spared = WithFileLine(
        good, "app-1220.log", [](const std::string& line) { return "SKIP" + line.substr(line.find('\t')); });
    const std::string doubled = WithFileLine(good, "app-1219.log", [](const std::string& line) { return line + line; });
    const std::string sized = WithFileLine(
        good, "app-1220.log", [](std::string line) { return line.replace(line.find("\t12\t"), 4, "\t012\t"); });
    const uint32_t page = OsAnsiCodePage()->number;
    std::string otherPage = good;
    if (page == 0) {
        otherPage.insert(otherPage.find("\n", otherPage.find("\ntime\t") + 1) + 1, "codepage\t1252\n");
    } else {
        const std::size_t at = otherPage.find("codepage\t");
        otherPage.erase(at, otherPage.find('\n', at) - at + 1);
    }
    const std::string shown = "Plan [" + plan + "] ";
    const std::string fileLine = std::to_string(LineOf("app-1220.log") + 1);
    struct Case {
        int line;
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {__LINE__, spared,
         shown + "does not match its checksum: it was changed after the dry run wrote it, and is refused whole. "
                 "To spare a file, make a new plan (with /MATCH, for example)\n"},
        {__LINE__, ResealedPlan(sized),
         shown + "is malformed at line " + fileLine + ": it is not written as a run writes it\n"},
        {__LINE__, good.substr(0, good.rfind("sha256\t")),
         shown + "is malformed at line " + std::to_string(std::count(good.begin(), good.end(), '\n')) +
             ": the plan ends before its checksum line: it was cut short\n"},
        {__LINE__, ResealedPlan(doubled),
         shown + "is malformed at line " + std::to_string(LineOf("app-1219.log") + 2) + ": it names the file of line " +
             std::to_string(LineOf("app-1219.log") + 1) + " again\n"},
        {__LINE__, "TARGET -> [old/]\n", "File [" + plan + "] is not a rotaline plan of version 1 to 2\n"},
        {__LINE__, "rotaline-plan\t3\n", "File [" + plan + "] is not a rotaline plan of version 1 to 2\n"},
        {__LINE__, "rotaline-plan\t02\n", "File [" + plan + "] is not a rotaline plan of version 1 to 2\n"},
        {__LINE__, ResealedPlan(otherPage),
         shown + "was made in code page " + (page == 0 ? "1252" : "0") + " and this run's is " + std::to_string(page) +
             ": its names would name other files\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line);
        WriteText(plan, c.text);
        ExpectToolFatal(Apply(), c.message, "plan_file");
        ExpectUntouched(sourceBefore, targetBefore);
    }
    fs::remove(plan);
    ExpectToolFatal(Apply(), "Plan [" + plan + "] cannot be read: No such file or directory\n", "plan_file");
}

// A plan of folders given relative to the current folder is applied from
// another one: the apply names the folders it acts in, the plan's, absolute,
// and acts there.
TEST_F(Plans, RelativeFoldersAreThePlansWhereverTheApplyRuns) {
    const fs::path saved = fs::current_path();
    fs::current_path(root.Path());
    const ChildResult dry = RunTool({"/Source", "logs", "/Target", "old", "/Count", "2", "/Test", "/Plan", plan});
    TempFolder elsewhere;
    fs::current_path(elsewhere.Path());
    const ChildResult applied = Apply();
    fs::current_path(saved);
    EXPECT_EQ(dry.out.substr(0, dry.out.find('\n')), "TARGET -> [old" + kSeparator + "]");
    EXPECT_EQ(applied.out, Heading() + Run(Moves()));
    EXPECT_EQ(applied.status, 0);
    EXPECT_TRUE(InTarget("app-1219.log") && InTarget("app-1220.log"));
    EXPECT_EQ(Snapshot(elsewhere.Path()), FolderState{});
}

// A FAILED record stays failed: its reason is the dry run's, and the file
// is not acted on even where the apply could.
TEST_F(Plans, PlannedFailureIsNeverActedOn) {
    WriteText(target + kSeparator + "app-1220.log", "in the way");
    const std::string taken = "a file of that name is already in the target folder";
    const ChildResult dry = DryRun();
    EXPECT_EQ(dry.out, Run(Line("MOVE  ", "12/20/2026 23:59", "app-1220.log") + Failed("app-1220.log", taken) +
                               Line("MOVE  ", "12/19/2026 23:59", "app-1219.log"),
                           1));
    EXPECT_EQ(dry.status, 2);
    fs::remove(target + kSeparator + "app-1220.log");
    const ChildResult applied = Apply();
    EXPECT_EQ(applied.out, Heading() + dry.out);
    EXPECT_EQ(applied.status, 2);
    EXPECT_EQ(applied.err, "");
    EXPECT_TRUE(InSource("app-1220.log") && !InTarget("app-1220.log"));
    EXPECT_TRUE(InTarget("app-1219.log"));
}

// A plan is written under a temporary name of its run's own: a file of the
// user's that a run of old would have taken for its temporary name, and the
// temporary file a stopped run left, are left alone (the stopped run's named
// on standard error), and nothing but the plan is added to its folder.
TEST_F(Plans, PlanIsWrittenOnlyOverAPlan) {
    const FolderState sourceBefore = Snapshot(source);
    WriteText(plan, "notes\n");
    ExpectToolFatal(DryRun(), "File [" + plan + "] is not a plan: /PLAN replaces only a plan\n", "plan_file");
    EXPECT_EQ(PlanText(), "notes\n");
    EXPECT_EQ(Snapshot(source), sourceBefore);

    WriteText(plan, "rotaline-plan\t1\nold\n");
    WriteText(plan + ".tmp", "notes\n");
    const std::string stale = plan + ".99999999-0.tmp";  // no process has that id
    WriteText(stale, "rotaline-plan\t1\n");
    const FolderState rootBefore = Snapshot(root.Path());
    const ChildResult dry = DryRun({"/Count", "3"});
    EXPECT_EQ(dry.status, 0);
    EXPECT_EQ(dry.err,
              "rotaline: [" + stale + "], a temporary plan file that a stopped run left behind, is left alone\n");
    FolderState expected = rootBefore;
    expected.erase("review.plan");
    FolderState now = Snapshot(root.Path());
    now.erase("review.plan");
    EXPECT_EQ(now, expected);
    EXPECT_NE(PlanText().find("option\t/COUNT\t3\n"), std::string::npos);
    EXPECT_EQ(Apply().out, Heading() + dry.out);
}

TEST_F(Plans, OptionsThatCannotGoWithAPlanAreRefused) {
    const FolderState sourceBefore = Snapshot(source);
    const std::string withApply = " cannot be given with /APPLY: the plan holds the options of its run\n";
    struct Case {
        int line;
        std::vector<std::string> arguments;
        std::string message;
    };
    const Case cases[] = {
        {__LINE__, Options({"/Plan", plan}), "/PLAN needs /TEST: a plan is made by a dry run\n"},
        {__LINE__, Options({"/Test", "/Plan", plan, "/Apply", plan}),
         "/PLAN and /APPLY cannot be given together: a plan is made, then applied\n"},
        {__LINE__, {"/Apply", plan, "/Count", "1"}, "Option /Count" + withApply},
        {__LINE__, {"-source", source, "/Test", "/APPLY", plan}, "Option -source" + withApply},
        {__LINE__, {"/Apply", plan, "/delete"}, "Option /delete" + withApply},
        {__LINE__, {"/Apply", plan, "/Match", "*.log"}, "Option /Match" + withApply},
        {__LINE__, Options({"/Test", "/Plan", "/Delete"}),
         "Plan file [/Delete] of /Plan is spelled as an option: to name a file, write /." + kSeparator + "Delete\n"},
        {__LINE__,
         {"/Apply", "-test"},
         "Plan file [-test] of /Apply is spelled as an option: to name a file, write ." + kSeparator + "-test\n"},
        {__LINE__, Options({"/Test", "/Plan"}), "Option /Plan needs a value\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line);
        ExpectToolFatal(RunTool(c.arguments), c.message, "winmain");
        EXPECT_FALSE(fs::exists(plan));
        EXPECT_EQ(Snapshot(source), sourceBefore);
    }
    // /TEST and the switch words go with /APPLY.
    ASSERT_EQ(DryRun().status, 0);
    const ChildResult shown = Apply({"-window", "/TEST"});
    EXPECT_EQ(shown.out, "Unknown command [-window]\n" + Heading() + Run(Moves()));
    EXPECT_EQ(shown.status, 0);
    EXPECT_EQ(Snapshot(source), sourceBefore);
}

// A plan kept in the folder it rotates is never one of its files: not in
// the dry run that writes it, not in the one that replaces it, not in the
// apply; nor is a temporary file of the plan that a stopped run left there.
TEST_F(Plans, PlanInTheSourceFolderIsLeftOut) {
    plan = source + kSeparator + "review.plan";
    const std::string stale = plan + ".99999999-0.tmp";
    WriteText(stale, "rotaline-plan\t1\n");
    SetLocalWriteTime(stale, 2026, 12, 18, 0, 0);
    const std::string notice =
        "rotaline: [" + stale + "], a temporary plan file that a stopped run left behind, is left alone\n";
    const ChildResult dry = DryRun();
    EXPECT_EQ(dry.out, Run(Moves()));
    EXPECT_EQ(dry.err, notice);
    const ChildResult replaced = DryRun();
    EXPECT_EQ(replaced.out, dry.out);
    EXPECT_EQ(PlanText().find("review.plan"), std::string::npos);
    const ChildResult applied = Apply();
    EXPECT_EQ(applied.out, Heading() + dry.out);
    EXPECT_EQ(applied.err, notice);
    EXPECT_TRUE(InSource("review.plan") && !InTarget("review.plan"));
    EXPECT_EQ(ReadFile(stale), "rotaline-plan\t1\n");
}

// Names that the plan writes in the $'...' form come back as themselves.
TEST_F(Plans, NamesThatNeedQuotesAreCarriedOut) {
    std::vector<std::string> names = {" lead.log", "it's.log", "x\"y.log"};
    if (!BuiltForWindows()) {
        for (const char* name : {"tab\tname.log", "back\\slash.log", "trail.log ", "line\nend.log"}) {
            names.push_back(name);
        }
    } else {
        names.pop_back();  // Windows names hold no double quote
    }
    for (const std::string& name : names) WriteText(source + kSeparator + name, name);
    const ChildResult dry = DryRun({"/Delete", "/Count", "0"});
    EXPECT_EQ(dry.status, 0);
    EXPECT_NE(PlanText().find("$'it\\'s.log'"), std::string::npos);
    const ChildResult applied = Apply();
    EXPECT_EQ(applied.out, Heading() + dry.out);
    EXPECT_EQ(applied.status, 0);
    for (const std::string& name : names) EXPECT_FALSE(InSource(name)) << name;
    EXPECT_TRUE(fs::is_directory(source + kSeparator + "keep"));
}

// A file last written before 1970, at a time that is no whole minute, is
// planned with that time (the minute is rounded down, not towards 1970),
// and the plan is carried out.
TEST_F(Plans, TimeBefore1970IsPlannedAsItIs) {
    const std::string old = source + kSeparator + "old.log";
    WriteText(old, "old");
    SetUniversalWriteTime(old, -31, 500000000);  // 12/31/1969 23:59:28.5 UTC
    const ChildResult dry = DryRun({"/Delete", "/Count", "4"});
    EXPECT_EQ(dry.status, 0);
    EXPECT_NE(dry.out.find("DELETE -> 12/31/1969 23:59 [old.log]\n"), std::string::npos) << dry.out;
    EXPECT_NE(PlanText().find("\t3\t-30.500000000\told.log\n"), std::string::npos) << PlanText();
    const ChildResult applied = Apply();
    EXPECT_EQ(applied.out, Heading() + dry.out);
    EXPECT_EQ(applied.status, 0);
    EXPECT_FALSE(InSource("old.log"));
}

// An entry whose status the listing cannot read (POSIX: a folder that may be
// read but not searched, as an unprivileged user) is never acted on: planned
// so, it stays FAILED when the apply could read it; planned while it could be
// read, it is FAILED when the apply cannot.
TEST_F(Plans, EntryWithoutAStatusIsNeverActedOn) {
    if (BuiltForWindows()) GTEST_SKIP() << "a Windows listing gives each entry's status with its name";
    if (const std::string reason = UnprivilegedSkipReason(); !reason.empty()) GTEST_SKIP() << reason;
    // The unprivileged user writes the plan into a folder of the test's: a
    // sticky one, as /tmp is, where that user's own plan is safe.
    fs::permissions(root.Path(), fs::perms::all | fs::perms::sticky_bit);
    fs::permissions(target, fs::perms::all);
    const fs::perms readOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    const auto dryRun = [this] {
        return RunProgramUnprivileged(
            {ToolPath(), "/Source", source, "/Target", target, "/Count", "2", "/Test", "/Plan", plan});
    };
    const auto apply = [this] { return RunProgramUnprivileged({ToolPath(), "/Apply", plan}); };
    const std::string unread = kRefusalUnread;
    const FolderState sourceBefore = Snapshot(source);

    // Planned without a status: two SKIP lines and two FAILED ones, in the
    // listing's order, since no time ranks them.
    fs::permissions(source, readOnly);
    const ChildResult planned = dryRun();
    fs::permissions(source, fs::perms::all);
    EXPECT_EQ(planned.status, 2) << planned.err;
    std::size_t failures = 0;
    for (std::size_t at = planned.out.find("] " + unread + "\n"); at != std::string::npos;
         at = planned.out.find("] " + unread + "\n", at + 1)) {
        ++failures;
    }
    EXPECT_EQ(failures, 2u) << planned.out;
    EXPECT_EQ(std::count(planned.out.begin(), planned.out.end(), '\n'), 8) << planned.out;
    EXPECT_NE(PlanText().find("\nFAILED\t" + unread + "\t-\t0\t-\t"), std::string::npos) << PlanText();
    const ChildResult applied = apply();
    EXPECT_EQ(applied.out, Heading() + planned.out);
    EXPECT_EQ(applied.status, 2);
    ExpectUntouched(sourceBefore, FolderState{});

    // Planned with a status, applied without one.
    ASSERT_EQ(dryRun().status, 0);
    fs::permissions(source, readOnly);
    const ChildResult unreadable = apply();
    fs::permissions(source, fs::perms::all);
    EXPECT_EQ(unreadable.out,
              Heading() + Run(Line("MOVE  ", "12/20/2026 23:59", "app-1220.log") + Failed("app-1220.log", unread) +
                                  Line("MOVE  ", "12/19/2026 23:59", "app-1219.log") + Failed("app-1219.log", unread),
                              0));
    EXPECT_EQ(unreadable.status, 2);
    ExpectUntouched(sourceBefore, FolderState{});
}

}  // namespace
