// Windows: what happens while a command of the interpreter runs, through the
// program with a stand-in command runner (support/stand_in_tool_win32.cpp),
// which changes the tree at a command's start and then runs the real
// command, or ends the run there: a name that arrives to match a stand-in
// pattern, a file replaced since the listing, a short name arriving in the
// target, a source written during its copy, a run killed or stopped in the
// middle of an action and the next run putting its private folders right.
// Each row checks the whole output, the exit status and the folders after.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "access_win32.h"
#include "fatal.h"
#include "files.h"
#include "platform.h"
#include "quarnel/os/os.h"
#include "rotaline/actions.h"
#include "tool.h"

namespace fs = std::filesystem;

namespace {

std::string StandInPath() {
    const std::string tool = ToolPath();
    return tool.substr(0, tool.find_last_of('\\') + 1) + ROTALINE_STAND_IN_FILE_NAME;
}

// What the stand-in does, and at which command of the run.
struct Step {
    int at = 1;
    std::string what;  // as ROTALINE_STAND_IN_DO takes it
    std::string path;
    std::string text;
    std::string watch = "";  // a target folder whose private folder each command's start looks into
};

// Sets the variables the stand-in reads while it lives.
class StepVariables {
  public:
    explicit StepVariables(const Step& step) {
        Set("ROTALINE_STAND_IN_AT", std::to_string(step.at));
        Set("ROTALINE_STAND_IN_DO", step.what);
        Set("ROTALINE_STAND_IN_PATH", step.path);
        Set("ROTALINE_STAND_IN_TEXT", step.text);
        Set("ROTALINE_STAND_IN_WATCH", step.watch);
    }
    ~StepVariables() {
        for (const char* name : {"ROTALINE_STAND_IN_AT", "ROTALINE_STAND_IN_DO", "ROTALINE_STAND_IN_PATH",
                                 "ROTALINE_STAND_IN_TEXT", "ROTALINE_STAND_IN_WATCH"}) {
            SetEnvironmentVariableA(name, nullptr);
        }
    }
    StepVariables(const StepVariables&) = delete;
    StepVariables& operator=(const StepVariables&) = delete;

  private:
    static void Set(const char* name, const std::string& value) { SetEnvironmentVariableA(name, value.c_str()); }
};

ChildResult RunStandIn(const std::vector<std::string>& arguments, const Step& step) {
    const StepVariables variables(step);
    std::vector<std::string> command{StandInPath()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return RunProgram(command);
}

std::string Line(const std::string& label, int hour, const std::string& name) {
    return label + " -> 12/25/2024 " + (hour < 10 ? "0" : "") + std::to_string(hour) + ":00 [" + name + "]\n";
}

// The private folders of a stopped run carry its process id: shown as #.
std::string Masked(const std::string& text) {
    return std::regex_replace(text, std::regex(R"(\.rotaline-[0-9A-F]{8}-[0-9A-F]{4})"), ".rotaline-#");
}

// What the next run says of what a stopped run left, as on every platform.
std::string Undone(const std::string& action, const std::string& name = "a.log") {
    return "UNDONE -> [" + name + "] the " + action +
           " that a stopped run began is undone: the file is back under its name\n";
}
const char kFinished[] =
    "FINISH -> [a.log] the move that a stopped run began is finished: its copy is whole in the target folder\n";
const char kRemoved[] = "REMOVE -> [.rotaline-#\\in\\a.log] the copy that a stopped run was making\n";

const std::string kStopped = std::to_string(static_cast<int>(0xC000013A));  // STATUS_CONTROL_C_EXIT

class Races : public testing::Test {
  protected:
    void SetUp() override {
        source = work.MakeFolder("src");
        target = work.MakeFolder("dst");
    }

    static void Make(const std::string& folder, const std::string& name, const std::string& content, int hour) {
        const std::string path = folder + "\\" + name;
        std::ofstream(path, std::ios::binary) << content;
        SetLocalWriteTime(path, 2024, 12, 25, hour, 0);
    }

    // The options of a run over every file of src: the action, into dst.
    std::vector<std::string> Options(const std::string& action) const {
        std::vector<std::string> options = {"/Source", source, "/Count", "0", action};
        if (action != "/Delete") options.insert(options.end(), {"/Target", target});
        return options;
    }

    std::string TargetLine(const std::string& action) const {
        return "TARGET -> [" + (action == "/Delete" ? std::string() : target + "\\") + "]\n";
    }

    static std::string Label(const std::string& action) { return action == "/Delete" ? "DELETE" : "MOVE  "; }

    // Every entry of both folders is a file: nothing of a run's own is left.
    void ExpectNoPrivateFolders() const {
        for (const std::string& folder : {source, target}) {
            for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
                EXPECT_FALSE(entry.is_directory()) << entry.path().string();
            }
        }
    }

    void Clear() const {
        for (const std::string& folder : {source, target}) {
            for (const fs::directory_entry& entry : fs::directory_iterator(folder)) fs::remove_all(entry.path());
        }
    }

    TempFolder work;
    std::string source;
    std::string target;
};

// A name holding % or ! goes to the interpreter with a wildcard in their
// place, which matches a file that arrives under a look-alike name: the
// command acts only in the run's private folder, so only the listed file is
// acted on. A copy's extra matches are removed from there at once, before
// the next file's command (an older file, z.log) starts.
TEST_F(Races, LookAlikeThatArrivesWhileTheCommandStartsIsLeftAlone) {
    struct Row {
        int line;
        std::string action;
        std::string name;
        std::string arriving;
    };
    const Row rows[] = {
        {__LINE__, "/Delete", "a%b.log", "axb.log"},   {__LINE__, "/MoveOld", "a%b.log", "axb.log"},
        {__LINE__, "/JustCopy", "a%b.log", "axb.log"}, {__LINE__, "/Delete", "c!d.log", "c1d.log"},
        {__LINE__, "/MoveOld", "c!d.log", "c1d.log"},  {__LINE__, "/JustCopy", "c!d.log", "c1d.log"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "line " << row.line << " " << row.action);
        Make(source, row.name, "listed", 9);
        Make(source, "z.log", "z", 8);
        const ChildResult run =
            RunStandIn(Options(row.action), {1, "create", source + "\\" + row.arriving, "came", target});
        EXPECT_EQ(run.out, TargetLine(row.action) + Line(Label(row.action), 9, row.name) +
                               Line(Label(row.action), 8, "z.log") + "DONE   -> 2 moved\n");
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(ReplaceAll(run.err, "\r\n", "\n"), "commands 2\n");
        FolderState sourceAfter = {{row.arriving, Snapshot(source).at(row.arriving)}};
        EXPECT_EQ(ReadFile(source + "\\" + row.arriving), "came");
        if (row.action == "/JustCopy") {
            sourceAfter[row.name] = Snapshot(source).at(row.name);
            sourceAfter["z.log"] = Snapshot(source).at("z.log");
        }
        EXPECT_EQ(Snapshot(source), sourceAfter);
        if (row.action != "/Delete") {
            ASSERT_EQ(Snapshot(target).size(), 2u);
            EXPECT_EQ(ReadFile(target + "\\" + row.name), "listed");
        } else {
            EXPECT_EQ(Snapshot(target), FolderState{});
        }
        ExpectNoPrivateFolders();
        Clear();
    }
}

// A file replaced after the listing (another size, another identity) while
// an earlier file is acted on is refused as the listing's own action would
// refuse it: both files stay whole, and nothing is done to either.
TEST_F(Races, FileReplacedAfterTheListingIsRefused) {
    for (const std::string action : {"/Delete", "/MoveOld", "/JustCopy"}) {
        SCOPED_TRACE(action);
        Make(source, "o1.log", "one", 9);
        Make(source, "o2.log", "two", 10);
        // The newest first: o2.log's command replaces o1.log.
        const ChildResult run = RunStandIn(Options(action), {1, "replace", source + "\\o1.log", "a new one"});
        EXPECT_EQ(run.out, TargetLine(action) + Line(Label(action), 10, "o2.log") + Line(Label(action), 9, "o1.log") +
                               "FAILED -> [o1.log] " + kFailureNotListed + "\nDONE   -> 1 moved\n");
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_EQ(ReadFile(source + "\\o1.log"), "a new one");
        EXPECT_EQ(ReadFile(source + "\\o1.log.was"), "one");
        EXPECT_EQ(Snapshot(source).count("o2.log"), action == "/JustCopy" ? 1u : 0u);
        EXPECT_EQ(Snapshot(target).size(), action == "/Delete" ? 0u : 1u);
        ExpectNoPrivateFolders();
        Clear();
    }
}

// A file whose short name is the copied file's name, arriving in the target
// while the copy runs, is never written over: the copy is named only where
// no entry answers to its name. A move's file goes back to the source.
TEST_F(Races, ShortNameThatArrivesInTheTargetIsNeverWrittenOver) {
    TempFolder scratch;
    const std::string alias = ShortNameOf(scratch.MakeFile("longfilename.txt"));
    if (alias.empty()) GTEST_SKIP() << "this file system gives no short names";
    if (VerbatimFolder(source).empty())
        GTEST_SKIP() << "only Wine's Linux folders hold a file named another's short name";
    for (const std::string action : {"/JustCopy", "/MoveOld"}) {
        SCOPED_TRACE(action);
        std::ofstream(VerbatimFolder(source) / alias, std::ios::binary) << "listed";
        SetLocalWriteTime(source + "\\" + alias, 2024, 12, 25, 9, 0);
        const FolderState before = Snapshot(source);
        const ChildResult run = RunStandIn(Options(action), {1, "create", target + "\\longfilename.txt", "arrived"});
        EXPECT_EQ(run.out, TargetLine(action) + Line(Label(action), 9, alias) + "FAILED -> [" + alias + "] " +
                               kRefusalTargetAnswers + "\nDONE   -> 0 moved\n");
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_EQ(Snapshot(source), before);
        ASSERT_EQ(Snapshot(target).size(), 1u);
        EXPECT_EQ(ReadFile(target + "\\longfilename.txt"), "arrived");
        ExpectNoPrivateFolders();
        Clear();
    }
}

// A source written while it is copied: no copy is kept, and the target's
// earlier file of that name stays as it was.
TEST_F(Races, SourceWrittenDuringItsCopyLeavesTheTargetsFileAsItWas) {
    Make(source, "a.log", "new", 9);
    Make(target, "a.log", "old", 8);
    const FolderState before = Snapshot(target);
    const ChildResult run = RunStandIn(Options("/JustCopy"), {1, "append", source + "\\a.log", " and more"});
    EXPECT_EQ(run.out, TargetLine("/JustCopy") + Line("MOVE  ", 9, "a.log") + "FAILED -> [a.log] " + kFailureChanged +
                           "\nDONE   -> 0 moved\n");
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_EQ(Snapshot(target), before);
    EXPECT_EQ(ReadFile(source + "\\a.log"), "new and more");
    ExpectNoPrivateFolders();
}

// A target file made read-only while the copy that would replace it runs is
// not replaced after all: the copy checks it again on the file itself.
TEST_F(Races, TargetFileMadeReadOnlyDuringTheCopyIsNotReplaced) {
    Make(source, "a.log", "new", 9);
    Make(target, "a.log", "old", 8);
    const FolderState before = Snapshot(target);
    const ChildResult run = RunStandIn(Options("/JustCopy"), {1, "protect", target + "\\a.log", ""});
    SetFileAttributesA((target + "\\a.log").c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(run.out, TargetLine("/JustCopy") + Line("MOVE  ", 9, "a.log") + "FAILED -> [a.log] " +
                           kRefusalTargetProtected + "\nDONE   -> 0 moved\n");
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_EQ(Snapshot(target), before);
    ExpectNoPrivateFolders();
}

// Each file costs one run of the interpreter, whatever its action.
TEST_F(Races, EachFileCostsOneCommand) {
    for (const std::string action : {"/Delete", "/MoveOld", "/JustCopy"}) {
        SCOPED_TRACE(action);
        for (int hour = 9; hour < 12; ++hour) Make(source, std::to_string(hour) + ".log", "x", hour);
        const ChildResult run = RunStandIn(Options(action), {-1, "none", "", ""});
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_EQ(ReplaceAll(run.err, "\r\n", "\n"), "commands 3\n");  // in text mode
        Clear();
    }
}

// A run killed in the middle of an action leaves its private folders, which
// hold at most the file under way; the next run puts them right before it
// lists anything (its dry run says what it would do, and changes nothing):
// a file taken out of the source goes back, a move the interpreter finished
// is named in the target, a copy not yet named is removed.
TEST_F(Races, RunKilledDuringAnActionIsPutRightByTheNext) {
    struct Row {
        int line;
        std::string action;
        std::string step;      // kill: before the command; finish: after it
        std::string next;      // the next run's source: src or dst
        std::string repair;    // its line of what the stopped run left
        std::string repaired;  // where a.log is after it: src or dst
    };
    const Row rows[] = {
        {__LINE__, "/Delete", "kill", "src", Undone("delete"), "src"},
        {__LINE__, "/MoveOld", "kill", "src", Undone("move"), "src"},
        {__LINE__, "/MoveOld", "finish", "src", kFinished, "dst"},
        {__LINE__, "/MoveOld", "finish", "dst", kFinished, "dst"},
        {__LINE__, "/JustCopy", "finish", "src", kRemoved, "src"},
        {__LINE__, "/JustCopy", "kill", "src", "", "src"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "line " << row.line << " " << row.action << " " << row.step);
        Make(source, "a.log", "a", 9);
        const ChildResult killed = RunStandIn(Options(row.action), {1, row.step, "", ""});
        EXPECT_EQ(killed.status, 9);
        const FolderState sourceKilled = Snapshot(source);
        const FolderState targetKilled = Snapshot(target);

        const std::string next = row.next == "src" ? source : target;
        const std::vector<std::string> options = {"/Source", next, "/Target", row.next == "src" ? target : source,
                                                  "/Count",  "5"};
        const std::string& repair = row.repair;
        std::vector<std::string> dry = options;
        dry.push_back("/Test");
        const ChildResult dryRun = RunTool(dry);
        EXPECT_EQ(Masked(dryRun.out).substr(0, repair.size()), repair);
        EXPECT_EQ(Snapshot(source), sourceKilled);
        EXPECT_EQ(Snapshot(target), targetKilled);

        const ChildResult putRight = RunTool(options);
        const bool listed = row.repaired == row.next;
        EXPECT_EQ(Masked(putRight.out), repair + "TARGET -> [" + (row.next == "src" ? target : source) + "\\]\n" +
                                            (listed ? Line("SKIP  ", 9, "a.log") : "") + "DONE   -> 0 moved\n");
        EXPECT_EQ(putRight.status, 0) << putRight.err;
        const std::string repaired = row.repaired == "src" ? source : target;
        EXPECT_EQ(ReadFile(repaired + "\\a.log"), "a");
        EXPECT_EQ(Snapshot(source).size() + Snapshot(target).size(), 1u);
        ExpectNoPrivateFolders();
        Clear();
    }
}

// A run killed while it compresses a file leaves only private names: before
// the new file's check, its source (out of reach) and the file in the making,
// which the next run puts back and removes (a .gz of that name that arrived
// since is no sign of a finished move then); once the new file has its .gz
// name, the source, whose move the next run finishes. In place the same, in
// the one private folder of the run; a copy's file in the making goes.
TEST_F(Races, RunKilledWhileItCompressesIsPutRightByTheNext) {
    const std::string kMaking = "REMOVE -> [.rotaline-#\\in\\.rotaline-#.tmp] the copy that a stopped run was making\n";
    struct Row {
        int line;
        std::string step;
        bool inPlace;
        bool copy;
        bool arrives;  // a.log.gz made in the target after the kill
        std::string repair;
        std::string after;  // where the file is then: "src", or the folder that holds a.log.gz
    };
    const Row rows[] = {
        {__LINE__, "kill-at-flush", false, false, false, Undone("move") + kMaking, "src"},
        {__LINE__, "kill-at-flush", false, false, true, Undone("move") + kMaking, "src"},
        {__LINE__, "kill-named", false, false, false, kFinished, "dst"},
        {__LINE__, "kill-at-flush", true, false, false, Undone("move") + kMaking, "src"},
        {__LINE__, "kill-named", true, false, false, kFinished, "src.gz"},
        {__LINE__, "kill-at-flush", false, true, false, kMaking, "src"},
    };
    const auto masked = [](const std::string& text) {
        return std::regex_replace(Masked(text), std::regex(R"(\.rotaline-[0-9]+-[0-9]+\.tmp)"), ".rotaline-#.tmp");
    };
    const std::string text(200000, 'a');
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "line " << row.line << " " << row.step << (row.inPlace ? " in place" : ""));
        Make(source, "a.log", text, 9);
        std::vector<std::string> options = {"/Source", source, "/Target", row.inPlace ? source : target, "/Compress"};
        if (row.copy) options.push_back("/JustCopy");
        std::vector<std::string> killed = options;
        killed.insert(killed.end(), {"/Count", "0"});
        EXPECT_EQ(RunStandIn(killed, {0, row.step, "", ""}).status, 9);
        if (row.arrives) Make(target, "a.log.gz", "mine", 10);
        const FolderState sourceKilled = Snapshot(source);
        const FolderState targetKilled = Snapshot(target);

        options.insert(options.end(), {"/Count", "5"});
        std::vector<std::string> dry = options;
        dry.push_back("/Test");
        EXPECT_EQ(masked(RunTool(dry).out).substr(0, row.repair.size()), row.repair);
        EXPECT_EQ(Snapshot(source), sourceKilled);
        EXPECT_EQ(Snapshot(target), targetKilled);

        const ChildResult putRight = RunTool(options);
        EXPECT_EQ(masked(putRight.out).substr(0, row.repair.size()), row.repair);
        EXPECT_EQ(putRight.status, 0) << putRight.out << putRight.err;
        if (row.after == "src") {
            EXPECT_EQ(ReadFile(source + "\\a.log"), text);
        } else {
            EXPECT_FALSE(fs::exists(source + "\\a.log"));
            EXPECT_TRUE(fs::exists((row.after == "dst" ? target : source) + "\\a.log.gz"));
        }
        EXPECT_EQ(Snapshot(source).size() + Snapshot(target).size(), row.arrives ? 2u : 1u);
        if (row.arrives) {
            EXPECT_EQ(ReadFile(target + "\\a.log.gz"), "mine");
        }
        ExpectNoPrivateFolders();
        Clear();
    }
}

// A run killed while another process has its folder's lock open leaves the
// lock abandoned: the next run takes it over and puts the dead run's private
// folders right, here a copy's, which only the target folder holds.
TEST_F(Races, LockOfARunKilledIsTakenOverAndItsPrivateFoldersPutRight) {
    OsFileFacts facts;
    ASSERT_EQ(OsFileFactsOf(target.c_str(), &facts), 1);
    char name[64];
    std::snprintf(name, sizeof name, "Global\\rotaline-%08lx-%016llx", static_cast<unsigned long>(facts.id.volume),
                  static_cast<unsigned long long>(facts.id.index));
    const HANDLE kept = CreateMutexA(nullptr, FALSE, name);  // keeps the mutex there when its run dies
    ASSERT_NE(kept, nullptr);
    Make(source, "a.log", "a", 9);
    EXPECT_EQ(RunStandIn(Options("/JustCopy"), {1, "finish", "", ""}).status, 9);
    const ChildResult next = RunTool(Options("/JustCopy"));
    CloseHandle(kept);
    EXPECT_EQ(Masked(next.out),
              std::string(kRemoved) + TargetLine("/JustCopy") + Line("MOVE  ", 9, "a.log") + "DONE   -> 1 moved\n");
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(ReadFile(target + "\\a.log"), "a");
    ExpectNoPrivateFolders();
}

// A record that another user could have written in a private folder (here
// one that Everyone may write to, as Wine can show; a record of another
// owner it cannot) is left alone with one notice: what its folder holds goes
// back under its name there, and nothing in the other folder it names is
// touched, where a trusted record has its move's copy there removed.
TEST_F(Races, RecordAnotherUserCouldHaveWrittenIsNotActedOn) {
    const std::string name = ".rotaline-00000001-0000";
    for (const bool planted : {true, false}) {
        SCOPED_TRACE(planted ? "a record Everyone may write to" : "a record of the user's own");
        OsFileFacts facts;
        ASSERT_EQ(OsFileFactsOf(target.c_str(), &facts), 1);
        char id[40];
        std::snprintf(id, sizeof id, "%llX:%llX", static_cast<unsigned long long>(facts.id.volume),
                      static_cast<unsigned long long>(facts.id.index));
        fs::create_directories(source + "\\" + name + "\\file");
        fs::create_directories(target + "\\" + name + "\\in");
        Make(source + "\\" + name + "\\file", "x.log", "planted", 9);
        Make(target + "\\" + name + "\\in", "x.log", "the target's", 9);
        const std::string record = source + "\\" + name + "\\run";
        std::ofstream(record, std::ios::binary)
            << "rotaline run\r\naction move\r\nother " << target << "\\\r\nother-id " << id << "\r\n";
        if (planted) {
            ASSERT_TRUE(GrantEveryone(record, FILE_GENERIC_WRITE | FILE_GENERIC_READ));
        }

        const ChildResult run = RunTool({"/Source", source, "/Delete", "/Count", "5"});
        const std::string listed = TargetLine("/Delete") + Line("SKIP  ", 9, "x.log") + "DONE   -> 0 moved\n";
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(ReadFile(source + "\\x.log"), "planted");
        if (planted) {
            EXPECT_EQ(run.out, Undone("action", "x.log") + listed);
            EXPECT_EQ(run.err,
                      "rotaline: [" + name +
                          "\\run], the record of a stopped run, is not trusted: Everyone "
                          "may write to it; it is left alone, and the files of its run go back under their names\n");
            EXPECT_EQ(ReadFile(target + "\\" + name + "\\in\\x.log"), "the target's");
            EXPECT_TRUE(fs::exists(record));
        } else {
            EXPECT_EQ(run.out, "REMOVE -> [" + name + "\\in\\x.log] the copy that a stopped run was making\n" +
                                   Undone("move", "x.log") + listed);
            EXPECT_EQ(run.err, "");
            ExpectNoPrivateFolders();
        }
        Clear();
    }
}

// A stopped run's file whose name, and the name it would be kept under, are
// both taken stays in the private folder, which keeps its record: a later
// run puts it back once the name is free.
TEST_F(Races, FileThatCannotBePutRightStaysForALaterRun) {
    Make(source, "a.log", "a", 9);
    EXPECT_EQ(RunStandIn(Options("/Delete"), {1, "kill", "", ""}).status, 9);
    std::string folder;
    for (const fs::directory_entry& entry : fs::directory_iterator(source)) folder = entry.path().filename().string();
    ASSERT_EQ(folder.size(), std::string(".rotaline-00000000-0000").size()) << folder;
    const std::string process = std::to_string(std::stoul(folder.substr(10, 8), nullptr, 16));
    Make(source, "a.log", "in the way", 10);
    Make(source, "a.log.rotaline-" + process, "in the way too", 10);
    const std::string away = source + "\\" + folder + "\\file\\a.log";
    const ChildResult left = RunTool({"/Source", source, "/Delete", "/Count", "5", "/Quiet"});
    EXPECT_EQ(Masked(left.out),
              "FAILED -> [.rotaline-#\\file\\a.log] File exists; it is left for a later run\n"
              "DONE   -> 0 moved\n");
    EXPECT_EQ(left.status, 2);
    EXPECT_EQ(ReadFile(away), "a");
    fs::remove(source + "\\a.log");
    const ChildResult putBack = RunTool({"/Source", source, "/Delete", "/Count", "5", "/Json"});
    const std::size_t second = putBack.out.find('\n') + 1;  // after the start object
    EXPECT_EQ(Masked(putBack.out.substr(second, putBack.out.find('\n', second) + 1 - second)),
              "{\"event\":\"recovered\",\"step\":\"put_back\",\"action\":\"delete\",\"name\":\"a.log\","
              "\"private_name\":\".rotaline-#\\\\file\\\\a.log\",\"put_as\":\"a.log\",\"copy_stays\":false}\n");
    EXPECT_EQ(ReadFile(source + "\\a.log"), "a");
    ExpectNoPrivateFolders();
}

// A run that starts while another run has a file in its private folders
// stops before it lists anything, since the other run holds the folders'
// lock: their private folders are left alone, and the first run ends as it
// would alone.
TEST_F(Races, PrivateFoldersOfARunThatLivesAreLeftAlone) {
    Make(source, "a.log", "a", 9);
    const std::string report = work.PathOf("nested.txt");
    const std::string nested = "/Source \"" + source + "\" /Target \"" + target + "\" /Count 5";
    const ChildResult run = RunStandIn(Options("/MoveOld"), {1, "nested", report, nested});
    EXPECT_EQ(run.out, TargetLine("/MoveOld") + Line("MOVE  ", 9, "a.log") + "DONE   -> 1 moved\n");
    EXPECT_EQ(run.status, 0) << run.err;
    // The folders are locked in the order of their identities: the first is either.
    const std::string stopped =
        std::regex_replace(ReadFile(report), std::regex(R"(\(run_lock/[0-9]+\))"), "(run_lock/#)");
    const auto busy = [](const std::string& folder) {
        const std::string text =
            "Another run is rotating the folder [" + folder + "\\]: this run stops before it lists it\n";
        return "\n\nABORT: " + text + "       (run_lock/#)\nrotaline: " + text;
    };
    EXPECT_TRUE(stopped == busy(source) || stopped == busy(target)) << stopped;
    EXPECT_EQ(Snapshot(source), FolderState{});
    EXPECT_EQ(ReadFile(target + "\\a.log"), "a");
    ExpectNoPrivateFolders();
}

// A fatal stop in the middle of an action undoes it and removes the run's
// private folders, as the end of a run does.
TEST_F(Races, FatalStopDuringAnActionLeavesTheFileInPlace) {
    for (const std::string action : {"/Delete", "/MoveOld"}) {
        SCOPED_TRACE(action);
        Make(source, "a.log", "a", 9);
        const FolderState before = Snapshot(source);
        ExpectFatal(RunStandIn(Options(action), {1, "fatal", "", ""}), "Stopped during a command\n", "stand_in",
                    TargetLine(action) + Line(Label(action), 9, "a.log"));
        EXPECT_EQ(Snapshot(source), before);
        EXPECT_EQ(Snapshot(target), FolderState{});
        ExpectNoPrivateFolders();
        Clear();
    }
}

// Ctrl-C (or a closed console) during a command lets the action end, and the
// run ends before the next file's line, its private folders removed, with
// the status of a Ctrl-C.
TEST_F(Races, StopFromTheConsoleEndsTheRunBetweenTwoFiles) {
    for (const std::string step : {"ctrl-c", "close"}) {
        SCOPED_TRACE(step);
        Make(source, "a.log", "a", 9);
        Make(source, "b.log", "b", 10);
        const ChildResult run = RunStandIn(Options("/MoveOld"), {1, step, "", ""});
        EXPECT_EQ(std::to_string(run.status), kStopped);
        const std::string head = TargetLine("/MoveOld") + Line("MOVE  ", 10, "b.log");
        EXPECT_EQ(run.out.substr(0, head.size()), head);
        EXPECT_EQ(ReadFile(target + "\\b.log"), "b");
        // The closed console's handler runs on a thread of its own: a.log may
        // come first on a busy machine, and is then moved whole.
        if (step == "ctrl-c") {
            EXPECT_EQ(run.out, head);
        }
        EXPECT_EQ(Snapshot(source).size() + Snapshot(target).size(), 2u);
        ExpectNoPrivateFolders();
        Clear();
    }
}

// Ctrl-C while a file is compressed lets its action end, and the run ends
// before the next file's line: the .gz whole, the source gone, nothing of
// the run's own left.
TEST_F(Races, StopFromTheConsoleWhileAFileIsCompressed) {
    Make(source, "a.log", "a", 9);
    Make(source, "b.log", std::string(100000, 'b'), 10);
    const ChildResult run =
        RunStandIn({"/Source", source, "/Target", target, "/Count", "0", "/Compress"}, {0, "ctrl-c-at-flush", "", ""});
    EXPECT_EQ(std::to_string(run.status), kStopped);
    EXPECT_EQ(run.out, "TARGET -> [" + target + "\\]\n" + "MOVE   -> 12/25/2024 10:00 [b.log] as [b.log.gz]\n");
    EXPECT_FALSE(fs::exists(source + "\\b.log"));
    EXPECT_EQ(ReadFile(source + "\\a.log"), "a");
    EXPECT_TRUE(fs::exists(target + "\\b.log.gz"));
    EXPECT_EQ(Snapshot(source).size() + Snapshot(target).size(), 2u);
    ExpectNoPrivateFolders();
}

}  // namespace
