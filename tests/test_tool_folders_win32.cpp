// Windows: a run lists and acts on exactly the folders the user named, and
// runs each command whole, through the real program under Wine. A field or
// a folder that the ANSI code page can only approximate stops the run before
// anything is listed; a drive-relative folder is listed and acted on in that
// drive's own current folder; a command too long for its text is refused,
// never cut. The plans of /PLAN and /APPLY follow the same rules: their paths
// are held to what was typed, and an apply works in the folders its plan
// names. Each row checks the whole output, the exit status and the folders
// before and after.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "codepages.h"
#include "fatal.h"
#include "files.h"
#include "platform.h"
#include "quarnel/os/os.h"
#include "rotaline/actions.h"
#include "tool.h"

namespace fs = std::filesystem;

namespace {

fs::path Utf8Path(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

std::string Repeat(const std::string& character, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += character;
    return text;
}

// A file whose content is its name, last written at hour:00 on 12/25/2024.
void MakeFile(const fs::path& folder, const std::string& name, int hour) {
    const fs::path file = folder / Utf8Path(name);
    std::ofstream(file, std::ios::binary) << name;
    SetLocalWriteTimeOf(file, 2024, 12, 25, hour, 0);
}

std::string Line(const std::string& label, int hour, const std::string& name) {
    return label + " -> 12/25/2024 " + (hour < 10 ? "0" : "") + std::to_string(hour) + ":00 [" + name + "]\n";
}

std::vector<FolderState> SnapshotAll(const std::vector<fs::path>& folders) {
    std::vector<FolderState> states;
    for (const fs::path& folder : folders) states.push_back(SnapshotOf(folder));
    return states;
}

// Runs with the current folder at folder, and puts the test's own back.
ChildResult RunIn(const fs::path& folder, const std::vector<std::string>& typed) {
    const fs::path saved = fs::current_path();
    fs::current_path(folder);
    std::vector<std::string> command{ToolPath()};
    command.insert(command.end(), typed.begin(), typed.end());
    const ChildResult run = RunProgramAsTyped(command);
    fs::current_path(saved);
    return run;
}

std::string ApproximatedFieldText(int field, const std::string& read) {
    return "Field " + std::to_string(field) + " of the command line holds a character that code page " +
           std::to_string(OsAnsiCodePage()->number) + " can only approximate: it reads as [" + read + "]\n";
}

std::string ApproximatedFolderText(const std::string& which, const std::string& shown) {
    return which + " folder " + shown +
           " cannot be named exactly: its absolute form holds a character that code page " +
           std::to_string(OsAnsiCodePage()->number) + " can only approximate\n";
}

// A folder that the code page can only approximate (odd) beside the folder
// its ANSI form names (lookAlike), each with a subfolder, and files in all
// of them that a run would delete.
struct LookAlikeFolders {
    TempFolder base;
    fs::path odd;
    fs::path lookAlike;
    std::vector<fs::path> all;

    LookAlikeFolders(const std::string& oddName, const std::string& lookAlikeName) {
        odd = ExactPath(base.Path()) / Utf8Path(oddName);
        lookAlike = ExactPath(base.Path()) / Utf8Path(lookAlikeName);
        for (const fs::path& folder : {odd, lookAlike}) {
            fs::create_directories(folder / "sub");
            MakeFile(folder, "a.log", 9);
            MakeFile(folder / "sub", "b.log", 9);
            all.push_back(folder);
            all.push_back(folder / "sub");
        }
    }
};

struct FatalRow {
    int line;
    bool inOdd;                      // run in the odd folder, else in the base folder
    std::vector<std::string> typed;  // in UTF-8
    std::string message;
    std::string module = "winmain";  // of the file that stops
};

// Each row stops before anything is listed, in a real run: nothing in any
// of the folders changes.
void RunFatalRows(const LookAlikeFolders& folders, const std::vector<FatalRow>& rows) {
    for (const FatalRow& row : rows) {
        SCOPED_TRACE(testing::Message() << "line " << row.line);
        const std::vector<FolderState> before = SnapshotAll(folders.all);
        const ChildResult run = RunIn(row.inOdd ? folders.odd : ExactPath(folders.base.Path()), row.typed);
        ExpectToolFatal(run, row.message, row.module);
        EXPECT_EQ(SnapshotAll(folders.all), before);
    }
}

// Under code page 1252 a Greek capital omega reads as 'O', a full-width
// quote as a quote and a full-width solidus as '/': each field that holds one
// stops the run, whichever field it is and whatever it would have become.
TEST(ToolFields, FieldsTheCodePageApproximatesStopTheRun) {
    if (const std::string reason = CodePageSkipReason(1252); !reason.empty()) GTEST_SKIP() << reason;
    const LookAlikeFolders folders("log\xCE\xA9", "logO");
    const std::string base = folders.base.Path() + "\\";
    const std::vector<FatalRow> rows = {
        {__LINE__,
         false,
         {"/Source", base + "log\xCE\xA9", "/Delete", "/Count", "0"},
         ApproximatedFieldText(2, base + "logO")},
        {__LINE__,
         false,
         {"/Source", base + "plain", "/Target", base + "log\xCE\xA9", "/Count", "0"},
         ApproximatedFieldText(4, base + "logO")},
        {__LINE__, false, {"/Source", base + "logO", "/Match", "\xCE\xA9*", "/Delete"}, ApproximatedFieldText(4, "O*")},
        {__LINE__,
         false,
         {"/Source", base + "logO",
          "\xEF\xBC\x8F"
          "Delete"},
         ApproximatedFieldText(3, "/Delete")},
        // A quote that was not typed opens a quoted part that runs to the end of the line.
        {__LINE__,
         false,
         {"/Source", "\xEF\xBC\x82" + base + "logO", "/Delete"},
         ApproximatedFieldText(2, base + "logO /Delete")},
        {__LINE__,
         false,
         {"/Source", base + "logO", "/Count", "\xEF\xBC\x90", "/Delete"},  // a full-width zero
         ApproximatedFieldText(4, "0")},
        // A character with no look-alike reads as '?', a wildcard: the pattern would match every name.
        {__LINE__,
         false,
         {"/Source", base + "logO", "/Match", "\xE4\xB8\xAD*", "/Delete"},
         ApproximatedFieldText(4, "?*")},
    };
    RunFatalRows(folders, rows);
}

// The current folder and the folders named relative to it are checked in
// their absolute form: the current folder's ANSI form names the look-alike.
void ExpectApproximatedFoldersStop(const std::string& oddName, const std::string& lookAlikeName,
                                   const std::string& lookAlikeRead) {
    const LookAlikeFolders folders(oddName, lookAlikeName);
    const std::string base = folders.base.Path() + "\\";
    const std::vector<FatalRow> rows = {
        {__LINE__,
         true,
         {"/Delete", "/Count", "0"},
         ApproximatedFolderText("Source", "(the current folder)"),
         "actions_win32"},
        {__LINE__,
         true,
         {"/Source", ".", "/Delete", "/Count", "0"},
         ApproximatedFolderText("Source", "(the current folder)"),
         "actions_win32"},
        {__LINE__,
         true,
         {"/Source", "sub", "/Delete", "/Count", "0"},
         ApproximatedFolderText("Source", "'sub\\'"),
         "actions_win32"},
        {__LINE__,
         true,
         {"/Source", base + lookAlikeName, "/Target", "sub", "/Count", "0"},
         ApproximatedFolderText("Target", "'sub\\'"),
         "actions_win32"},
        {__LINE__,
         false,
         {"/Source", base + oddName, "/Delete", "/Count", "0"},
         ApproximatedFieldText(2, base + lookAlikeRead)},
    };
    RunFatalRows(folders, rows);
}

TEST(ToolFolders, FoldersTheCodePageApproximatesStopTheRun) {
    if (const std::string reason = CodePageSkipReason(1252); !reason.empty()) GTEST_SKIP() << reason;
    ExpectApproximatedFoldersStop("log\xCE\xA9", "logO", "logO");
}

// A plan's file is a field like any other, and its absolute form is held to
// the code page as a folder's is: a relative plan in a folder the code page
// approximates would be written or read through the look-alike's name.
TEST(ToolFolders, PlanFilesTheCodePageApproximatesStopTheRun) {
    if (const std::string reason = CodePageSkipReason(1252); !reason.empty()) GTEST_SKIP() << reason;
    const LookAlikeFolders folders("log\xCE\xA9", "logO");
    const std::string base = folders.base.Path() + "\\";
    const std::string inexact =
        "Plan file [x.plan] cannot be named exactly: the absolute form of the plan holds a "
        "character that code page 1252 can only approximate\n";
    const std::vector<FatalRow> rows = {
        {__LINE__, false, {"/Apply", base + "log\xCE\xA9\\x.plan"}, ApproximatedFieldText(2, base + "logO\\x.plan")},
        {__LINE__,
         false,
         {"/Source", base + "logO", "/Delete", "/Test", "/Plan", base + "log\xCE\xA9.plan"},
         ApproximatedFieldText(6, base + "logO.plan")},
        {__LINE__, true, {"/Apply", "x.plan"}, inexact, "plan_file"},
        {__LINE__, true, {"/Source", base + "logO", "/Delete", "/Test", "/Plan", "x.plan"}, inexact, "plan_file"},
    };
    RunFatalRows(folders, rows);
}

// Under code page 932 a yen sign reads as the byte of '\': "x" and the yen
// sign and "y" names the folder y inside x.
TEST(ToolFolders, CodePage932FoldersItApproximatesStopTheRun) {
    if (const std::string reason = CodePageSkipReason(932); !reason.empty()) GTEST_SKIP() << reason;
    ExpectApproximatedFoldersStop("x\xC2\xA5y", "x\\y", "x\\y");
}

// A folder's absolute form of 260 characters or more reaches beyond what the
// ANSI calls take: it stops the run before anything is listed. One character
// less is listed.
TEST(ToolFolders, AbsoluteFormOf260CharactersOrMoreStopsTheRun) {
    TempFolder base;
    const std::string deep = base.MakeFolderOfLength(kOsLongestPath - 9);  // the current folder
    fs::create_directory(deep + "\\fits123");                              // with its separator: 259 characters
    fs::create_directory(deep + "\\over1234");                             // 260
    MakeFile(deep + "\\fits123", "a.log", 9);
    MakeFile(deep + "\\over1234", "a.log", 9);
    const ChildResult fits = RunIn(deep, {"/Source", "fits123", "/Delete", "/Test"});
    EXPECT_EQ(fits.out, "TARGET -> []\n" + Line("SKIP  ", 9, "a.log") + "DONE   -> 0 moved\n");
    EXPECT_EQ(fits.status, 0);
    const std::vector<fs::path> folders = {deep + "\\fits123", deep + "\\over1234"};
    const std::vector<FolderState> before = SnapshotAll(folders);
    ExpectToolFatal(RunIn(deep, {"/Source", "over1234", "/Delete", "/Count", "0"}),
                    "Source folder 'over1234\\' is too long: its absolute form has 260 characters, at most 259\n",
                    "actions_win32");
    ExpectToolFatal(RunIn(deep, {"/Source", "fits123", "/Target", "over1234", "/Count", "0"}),
                    "Target folder 'over1234\\' is too long: its absolute form has 260 characters, at most 259\n",
                    "actions_win32");
    EXPECT_EQ(SnapshotAll(folders), before);
}

// Every path a step of an action uses must have fewer than 260 characters,
// the file's path inside the run's private folder included
// (.rotaline-PPPPPPPP-NNNN\file\ in the source for a move and a delete,
// \in\ in the target for a move, \old\ for a copy): a file whose path would
// not fit is refused in both runs, and one character less is acted on.
TEST(ToolFolders, PathsOfEveryStepAreHeldToTheirBound) {
    TempFolder base;
    const std::string current = base.MakeFolderOfLength(150);  // the folders are named from here
    struct Row {
        int line;
        std::size_t source;  // characters of the source folder's absolute path
        std::size_t target;  // and of the target's; 0: none
        std::string option;
        bool fits;
    };
    // a.log in a private folder: the folder, a separator, 23 characters of
    // the private folder's name, a separator, its part (file, in, old), a
    // separator and the 5 of the name.
    const Row rows[] = {
        {__LINE__, 224, 0, "/Delete", true},     {__LINE__, 225, 0, "/Delete", false},
        {__LINE__, 224, 200, "/MoveOld", true},  {__LINE__, 225, 200, "/MoveOld", false},
        {__LINE__, 160, 226, "/MoveOld", true},  {__LINE__, 160, 227, "/MoveOld", false},
        {__LINE__, 160, 225, "/JustCopy", true}, {__LINE__, 160, 226, "/JustCopy", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "line " << row.line << " " << row.option);
        const std::string source = "s" + std::string(row.source - current.size() - 2, 'x');
        const std::string target = row.target == 0 ? "" : "t" + std::string(row.target - current.size() - 2, 'x');
        const std::vector<fs::path> folders = {current + "\\" + source,
                                               current + "\\" + (target.empty() ? source : target)};
        for (const fs::path& folder : folders) fs::create_directory(folder);
        MakeFile(folders[0], "a.log", 9);
        std::vector<std::string> options = {"/Source", source, "/Count", "0", row.option};
        if (!target.empty()) options.insert(options.end(), {"/Target", target});
        const std::string label = row.option == "/Delete" ? "DELETE" : "MOVE  ";
        const std::string expected =
            "TARGET -> [" + (target.empty() ? "" : target + "\\") + "]\n" + Line(label, 9, "a.log") +
            (row.fits ? "DONE   -> 1 moved\n"
                      : "FAILED -> [a.log] " + std::string(kRefusalPathTooLong) + "\nDONE   -> 0 moved\n");
        const std::vector<FolderState> before = SnapshotAll(folders);
        std::vector<std::string> dry = options;
        dry.push_back("/Test");
        const ChildResult dryRun = RunIn(current, dry);
        EXPECT_EQ(dryRun.out, expected);
        EXPECT_EQ(dryRun.status, row.fits ? 0 : 2);
        EXPECT_EQ(SnapshotAll(folders), before);
        const ChildResult run = RunIn(current, options);
        EXPECT_EQ(run.out, expected) << run.err;
        EXPECT_EQ(run.status, row.fits ? 0 : 2);
        EXPECT_EQ(SnapshotOf(folders[0]).count("a.log"), row.fits && row.option != "/JustCopy" ? 0u : 1u);
        if (!target.empty()) {
            EXPECT_EQ(SnapshotOf(folders[1]).count("a.log"), row.fits ? 1u : 0u);
        }
        for (const fs::path& folder : folders) fs::remove_all(folder);
    }
}

// A folder whose last component ends in dots or blanks is read as Windows
// reads it: those go, and the separator comes after ("logs..." is logs).
TEST(ToolFolders, FolderEndingInDotsIsTheFolderWindowsReads) {
    TempFolder base;
    const std::string logs = base.MakeFolder("logs");
    const std::string old = base.MakeFolder("old");
    MakeFile(logs, "a.log", 9);
    MakeFile(logs, "b.log", 10);
    const ChildResult run = RunIn(base.Path(), {"/Source", "logs...", "/Target", "old. .", "/Count", "1"});
    EXPECT_EQ(run.out, "TARGET -> [old. .\\]\n" + Line("SKIP  ", 10, "b.log") + Line("MOVE  ", 9, "a.log") +
                           "DONE   -> 1 moved\n");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Snapshot(old).count("a.log"), 1u);
    EXPECT_EQ(Snapshot(logs).count("b.log"), 1u);
}

// A plan, and its temporary name beside it, whose absolute form has 260
// characters or more stops the run before anything is listed, as a folder's
// does; a shorter one is written and applied.
TEST(ToolFolders, PlanPathOf260CharactersOrMoreStopsTheRun) {
    TempFolder base;
    // The current folder: 239 characters, and the plan's temporary file the
    // plan's path, '.', the process id, "-0.tmp", at most 19 more.
    const std::string deep = base.MakeFolderOfLength(kOsLongestPath - 20);
    const std::string logs = base.MakeFolder("logs");
    MakeFile(logs, "a.log", 9);
    MakeFile(logs, "b.log", 10);
    const std::string lines =
        "TARGET -> []\n" + Line("SKIP  ", 10, "b.log") + Line("DELETE", 9, "a.log") + "DONE   -> 1 moved\n";
    const std::vector<fs::path> folders = {deep, logs};
    const std::vector<FolderState> before = SnapshotAll(folders);
    // A plan of 255 characters, whose temporary file has more than 259 whatever the process id.
    const std::string name(15, 'p');
    const ChildResult tooLong = RunIn(deep, {"/Source", logs, "/Delete", "/Test", "/Plan", name});
    const std::string start = "Plan file [" + name +
                              "] is too long: the absolute form of its temporary file (the plan's name, the process id "
                              "and .tmp) has ";
    EXPECT_EQ(tooLong.status, 1);
    EXPECT_EQ(tooLong.out.rfind("\n\nABORT: " + start, 0), 0u) << tooLong.out;
    EXPECT_NE(tooLong.out.find(" characters, at most 259\n       (plan_file/"), std::string::npos) << tooLong.out;
    EXPECT_EQ(tooLong.err.rfind("rotaline: " + start, 0), 0u) << tooLong.err;
    ExpectToolFatal(RunIn(deep, {"/Apply", std::string(21, 'p')}),
                    "Plan file [" + std::string(21, 'p') +
                        "] is too long: the absolute form of the plan has 261 characters, at most 259\n",
                    "plan_file");
    EXPECT_EQ(SnapshotAll(folders), before);
    const ChildResult planned = RunIn(deep, {"/Source", logs, "/Delete", "/Test", "/Plan", "p"});
    EXPECT_EQ(planned.out, lines) << planned.err;
    EXPECT_EQ(planned.status, 0);
    const ChildResult applied = RunIn(deep, {"/Apply", "p"});
    EXPECT_EQ(applied.out, PlanHeading("p", ReadFile(deep + "\\p"), logs) + lines) << applied.err;
    EXPECT_EQ(applied.status, 0);
    EXPECT_EQ(Snapshot(logs).count("a.log"), 0u);
    EXPECT_EQ(Snapshot(logs).count("b.log"), 1u);
}

// The drive that this test's ctest entry links to a folder of the build (a
// link in the Wine prefix's dosdevices); empty when there is none.
std::string StandInDrive(std::string* reason) {
    const char* drive = std::getenv("ROTALINE_STAND_IN_DRIVE");
    if (drive == nullptr) {
        *reason = "needs a stand-in drive: its ctest entry links one in the Wine prefix";
        return "";
    }
    if (!fs::is_directory(std::string(drive) + "\\")) {
        *reason = std::string("the stand-in drive ") + drive + " is not there";
        ADD_FAILURE() << *reason;
        return "";
    }
    return drive;
}

// Sets the entry "=Y:" of the environment, which the command interpreter
// keeps for each drive's current folder, while it lives.
class DriveFolderEntry {
  public:
    DriveFolderEntry(const std::string& drive, const std::string& folder) : name_(L"=" + Wide(drive)) {
        if (!folder.empty()) SetEnvironmentVariableW(name_.c_str(), Wide(folder).c_str());
    }
    ~DriveFolderEntry() { SetEnvironmentVariableW(name_.c_str(), nullptr); }

  private:
    static std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }
    std::wstring name_;
};

// "Y:", "Y:." and "Y:sub\.." name Y's current folder, as Windows reads them:
// on the current drive its current folder; on another drive the folder the
// environment's "=Y:" entry names, else its root. That one folder is listed
// and acted on, and a target "Y:" shows as [Y:].
TEST(ToolFolders, StandInDriveRelativeFoldersAreListedAndActedOnInOnePlace) {
    std::string reason;
    const std::string drive = StandInDrive(&reason);
    if (drive.empty()) GTEST_SKIP() << reason;
    const fs::path root = drive + "\\";
    const fs::path logs = root / "relative-logs";
    const fs::path old = root / "relative-old";
    TempFolder elsewhere;  // a current folder on another drive
    struct Row {
        int line;
        fs::path current;
        std::string driveFolder;  // the "=Y:" entry; empty for none
        std::string source;
        fs::path listed;
    };
    const Row rows[] = {
        {__LINE__, logs, "", drive, logs},
        {__LINE__, logs, "", drive + ".", logs},
        {__LINE__, logs, "", drive + "sub\\..", logs},
        {__LINE__, elsewhere.Path(), logs.string(), drive, logs},
        {__LINE__, elsewhere.Path(), logs.string(), drive + "sub\\..", logs},
        {__LINE__, elsewhere.Path(), "", drive + ".", root},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "line " << row.line << " " << row.source);
        fs::create_directories(logs);
        const bool inRoot = row.listed == root;
        const std::string prefix = inRoot ? "root-" : "";
        for (int hour = 9; hour <= 11; ++hour) MakeFile(row.listed, prefix + std::to_string(hour) + ".log", hour);
        const std::vector<fs::path> folders = {root, logs};
        const std::vector<FolderState> before = SnapshotAll(folders);
        const std::string expected = "TARGET -> []\n" + Line("SKIP  ", 11, prefix + "11.log") +
                                     Line("DELETE", 10, prefix + "10.log") + Line("DELETE", 9, prefix + "9.log") +
                                     "DONE   -> 2 moved\n";
        const DriveFolderEntry entry(drive, row.driveFolder);
        const ChildResult dryRun = RunIn(row.current, {"/Source", row.source, "/Delete", "/Test"});
        EXPECT_EQ(dryRun.out, expected) << dryRun.err;
        EXPECT_EQ(dryRun.status, 0);
        EXPECT_EQ(SnapshotAll(folders), before);
        const ChildResult run = RunIn(row.current, {"/Source", row.source, "/Delete"});
        EXPECT_EQ(run.out, expected) << run.err;
        EXPECT_EQ(run.status, 0);
        std::vector<FolderState> after = before;
        FolderState& acted = after[inRoot ? 0 : 1];
        acted.erase(prefix + "9.log");
        acted.erase(prefix + "10.log");
        EXPECT_EQ(SnapshotAll(folders), after);
        fs::remove(row.listed / (prefix + "11.log"));
    }
    // A target of "Y:" alone: the files go into Y's current folder.
    fs::create_directories(old);
    MakeFile(logs, "a.log", 9);
    MakeFile(logs, "b.log", 10);
    const ChildResult moved = RunIn(old, {"/Source", logs.string(), "/Target", drive, "/Count", "1"});
    EXPECT_EQ(moved.out, "TARGET -> [" + drive + "]\n" + Line("SKIP  ", 10, "b.log") + Line("MOVE  ", 9, "a.log") +
                             "DONE   -> 1 moved\n");
    EXPECT_EQ(moved.status, 0);
    EXPECT_EQ(Snapshot(old.string()).count("a.log"), 1u);
    EXPECT_EQ(Snapshot(logs.string()).count("a.log"), 0u);
    EXPECT_EQ(Snapshot(root.string()).count("a.log"), 0u);
    fs::remove_all(logs);
    fs::remove_all(old);
}

// A plan names its folders in their absolute form: made with "Y:." in one
// current folder of Y, it is applied there, whatever "Y:." names when it is
// applied.
TEST(ToolFolders, StandInDrivePlanIsAppliedInTheFolderItWasMadeIn) {
    std::string reason;
    const std::string drive = StandInDrive(&reason);
    if (drive.empty()) GTEST_SKIP() << reason;
    const fs::path root = drive + "\\";
    const fs::path logs = root / "planned-logs";
    fs::create_directories(logs);
    TempFolder elsewhere;
    const std::string plan = elsewhere.PathOf("drive.plan");
    for (int hour = 9; hour <= 11; ++hour) {
        MakeFile(logs, std::to_string(hour) + ".log", hour);
        MakeFile(root, "root-" + std::to_string(hour) + ".log", hour);
    }
    const std::string lines = "TARGET -> []\n" + Line("SKIP  ", 11, "11.log") + Line("DELETE", 10, "10.log") +
                              Line("DELETE", 9, "9.log") + "DONE   -> 2 moved\n";
    const ChildResult planned = RunIn(logs, {"/Source", drive + ".", "/Delete", "/Test", "/Plan", plan});
    EXPECT_EQ(planned.out, lines) << planned.err;
    EXPECT_EQ(planned.status, 0);
    // Every backslash of a folder is written twice, in the $'...' form.
    EXPECT_NE(ReadFile(plan).find("\nsource\t$'" + ReplaceAll(logs.string(), "\\", "\\\\") + "\\\\'\t"),
              std::string::npos)
        << ReadFile(plan);
    const std::vector<FolderState> before = SnapshotAll({root, logs});
    const DriveFolderEntry entry(drive, "");  // Y:. is Y's root now
    const ChildResult applied = RunIn(elsewhere.Path(), {"/Apply", plan});
    EXPECT_EQ(applied.out, PlanHeading(plan, ReadFile(plan), logs.string()) + lines) << applied.err;
    EXPECT_EQ(applied.status, 0);
    EXPECT_EQ(applied.err, "");
    std::vector<FolderState> after = before;
    after[1].erase("9.log");
    after[1].erase("10.log");
    EXPECT_EQ(SnapshotAll({root, logs}), after);
    fs::remove_all(logs);
    for (int hour = 9; hour <= 11; ++hour) fs::remove(root / ("root-" + std::to_string(hour) + ".log"));
}

// Under code page 932 a Greek letter takes two bytes: two paths of fewer than
// 260 characters would once make a command longer than its text of 1024. Each
// action now names the file inside the run's private folder, whose name counts
// (.rotaline-PPPPPPPP-NNNN\file\ and the like): every path a step would use
// must have fewer than 260 characters, or the file is refused whole, in a dry
// run too, and nothing runs for it. (With every path within its bound, no
// command outgrows its text.) A plan records the refusal, and its apply
// refuses the action again, as it would any.
TEST(ToolFolders, CodePage932PathsTooLongForTheirStepsAreRefused) {
    if (const std::string reason = CodePageSkipReason(932); !reason.empty()) GTEST_SKIP() << reason;
    std::string reason;
    const std::string drive = StandInDrive(&reason);
    if (drive.empty()) GTEST_SKIP() << reason;
    const std::string alpha = "\xCE\xB1";
    const std::string beta = "\xCE\xB2";
    const std::string nu = "\xCE\xBD";
    const std::string sigma = "\xCF\x83";
    const fs::path top = fs::path(drive + "\\") / Utf8Path(Repeat(alpha, 127));
    const fs::path source = top / Utf8Path(Repeat(beta, 52));
    const std::string old = Repeat(nu, 71) + ".log";
    const std::string kept = Repeat(sigma, 71);
    const std::string target = Repeat(sigma, 73);
    struct Row {
        int line;
        std::string option;
        const char* failure;
    };
    const Row rows[] = {
        {__LINE__, "/MoveOld", kRefusalPathTooLong},
        {__LINE__, "/JustCopy", kRefusalPathTooLong},
        {__LINE__, "/Delete", kRefusalPathTooLong},
    };
    TempFolder plans;
    const std::string plan = plans.PathOf("long.plan");
    const auto makeTree = [&] {
        fs::create_directories(source / Utf8Path(target));
        MakeFile(source, old, 9);
        MakeFile(source, kept, 10);
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "line " << row.line << " " << row.option);
        makeTree();
        const std::vector<fs::path> folders = {source, source / Utf8Path(target)};
        const std::vector<FolderState> before = SnapshotAll(folders);
        const bool deletes = row.option == "/Delete";
        std::string expected = "TARGET -> [" + AnsiFromUtf8(target) + "\\]\n" + Line("SKIP  ", 10, AnsiFromUtf8(kept)) +
                               Line(deletes ? "DELETE" : "MOVE  ", 9, AnsiFromUtf8(old));
        if (row.failure != nullptr) expected += "FAILED -> [" + AnsiFromUtf8(old) + "] " + row.failure + "\n";
        expected += std::string("DONE   -> ") + (row.failure != nullptr ? "0" : "1") + " moved\n";
        const std::vector<std::string> typed = {"/Target", target, "/Count", "1", row.option};
        std::vector<std::string> dry = typed;
        dry.push_back("/Test");
        const ChildResult dryRun = RunIn(source, dry);
        EXPECT_EQ(dryRun.out, expected) << dryRun.err;
        EXPECT_EQ(dryRun.status, ExitStatusOf(expected));
        EXPECT_EQ(SnapshotAll(folders), before);
        const ChildResult run = RunIn(source, typed);
        EXPECT_EQ(run.out, expected) << run.err;
        EXPECT_EQ(run.status, ExitStatusOf(expected));
        const std::vector<FolderState> after = before;
        EXPECT_EQ(SnapshotAll(folders), after);
        fs::remove_all(top);

        makeTree();
        std::vector<std::string> planning = dry;
        planning.insert(planning.end(), {"/Plan", plan});
        const ChildResult planned = RunIn(source, planning);
        EXPECT_EQ(planned.out, expected) << planned.err;
        EXPECT_EQ(planned.status, ExitStatusOf(expected));
        // The apply names the plan's folders absolute.
        const std::u8string absolute = (source / Utf8Path(target)).u8string();
        const std::u8string sourceText = source.u8string();
        const std::string shownSource = AnsiFromUtf8(std::string(sourceText.begin(), sourceText.end()));
        const std::string heading = PlanHeading(plan, ReadFile(plan), shownSource);
        const ChildResult applied = RunIn(plans.Path(), {"/Apply", plan});
        EXPECT_EQ(
            applied.out,
            heading + ReplaceAll(expected, "TARGET -> [" + AnsiFromUtf8(target) + "\\]",
                                 "TARGET -> [" + AnsiFromUtf8(std::string(absolute.begin(), absolute.end())) + "\\]"))
            << applied.err;
        EXPECT_EQ(applied.status, ExitStatusOf(expected));
        EXPECT_EQ(SnapshotAll(folders), after);
        fs::remove_all(top);
    }
}

}  // namespace
