// The Windows actions through the real program on real folders, under Wine:
// names the ANSI listing only approximates, short names, case twins, another
// drive and the double-byte code page 932. Every row runs in test mode first,
// which must print the real run's lines and change nothing; then the real
// run, after which the report must agree with the folder tree: a file without
// a FAILED line was moved, copied or deleted, and a file with one is as it
// was, with nothing in the target changed for it.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "capture.h"
#include "channel.h"
#include "child.h"
#include "codepages.h"
#include "fatal.h"
#include "files.h"
#include "platform.h"
#include "quarnel/os/os.h"
#include "quarnel/os/os_win32_internal.h"
#include "rotaline/actions.h"
#include "rotaline/scan.h"
#include "rotaline/winmain.h"
#include "tool.h"

namespace fs = std::filesystem;

namespace {

// Characters the code page lacks whose best-fit look-alikes are '%' and '!'.
const char* const kLookAlikes[] = {
    "\xEF\xBC\x85",  // full-width percent sign
    "\xD9\xAA",      // Arabic percent sign
    "\xEF\xBC\x81",  // full-width exclamation mark
    "\xC7\x83",      // Latin letter retroflex click
};

const char kEte[] = "\xC3\xA9t\xC3\xA9.txt";    // e-acute t e-acute
const char kEteUp[] = "\xC3\x89T\xC3\x89.TXT";  // its capitals
const char kLong[] = "longfilename.txt";
const char kAlias[] = "<the short name of longfilename.txt>";

const char kUnaddressable[] = "this name cannot be passed on exactly; the file is left alone";

struct Entry {
    std::string name;  // in UTF-8, or kAlias
    bool folder = false;
    bool readOnly = false;
    DWORD attributes = 0;  // hidden, system: set after the file is made
};

struct ActionRow {
    int line;
    std::string option;         // /MoveOld, /JustCopy or /Delete
    std::vector<Entry> source;  // newest first; every one is acted on (/Count 0)
    std::vector<Entry> target;
    std::vector<const char*> failures;  // each source file's FAILED reason; null when it is done
};

class WindowsActions : public testing::Test {
  protected:
    void SetUp() override {
        TempFolder scratch;
        alias = ShortNameOf(scratch.MakeFile(kLong));
    }

    std::string Name(const Entry& entry) const { return entry.name == kAlias ? alias : entry.name; }

    // The folder in the form that makes names exactly as given (under Wine).
    static fs::path Verbatim(const std::string& folder) {
        const fs::path verbatim = VerbatimFolder(folder);
        return verbatim.empty() ? ExactPath(folder) : verbatim;
    }

    // Made under an ASCII name, whose time the ANSI call can set, then renamed.
    void Make(const fs::path& folder, const Entry& entry, int hour, const std::string& content) const {
        const std::string name = Name(entry);
        const fs::path made = folder / std::u8string(name.begin(), name.end());
        if (entry.folder) {
            fs::create_directory(made);
            return;
        }
        TempFolder scratch;
        const std::string ascii = scratch.MakeFile("file", content);
        SetLocalWriteTime(ascii, 2024, 12, 25, hour, 0);
        fs::rename(ascii, made);
        if (entry.readOnly) fs::permissions(made, fs::perms::owner_write, fs::perm_options::remove);
        if (entry.attributes != 0) SetFileAttributesW(made.c_str(), entry.attributes);
    }

  public:  // for the rows of each code page, run by helpers outside the class
    static std::string Line(const std::string& label, int hour, const std::string& name) {
        return label + " -> 12/25/2024 " + (hour < 10 ? "0" : "") + std::to_string(hour) + ":00 [" + name + "]\n";
    }

    // The lines of the row, its files written at 09:00 (the oldest) onwards.
    std::string Report(const ActionRow& row, const std::string& targetText) const {
        const int count = static_cast<int>(row.source.size());
        std::string report = "TARGET -> [" + targetText + "]\n";
        int done = 0;
        for (int i = 0; i < count; ++i) {
            const std::string listed = AnsiFromUtf8(Name(row.source[i]));
            report += Line(row.option == "/Delete" ? "DELETE" : "MOVE  ", 9 + count - 1 - i, listed);
            if (row.failures[i] != nullptr) {
                report += "FAILED -> [" + listed + "] " + row.failures[i] + "\n";
            } else {
                ++done;
            }
        }
        return report + "DONE   -> " + std::to_string(done) + " moved\n";
    }

    // Runs the row in a source and a target folder below the two temporary
    // folders (named sourceName and targetName, or the folders themselves).
    void Run(const ActionRow& row, const std::string& sourceName = "", const std::string& targetName = "") const {
        TempFolder sourceBase, targetBase;
        const std::string sourceText = sourceBase.Path() + (sourceName.empty() ? "" : "\\" + sourceName);
        const std::string targetText = targetBase.Path() + (targetName.empty() ? "" : "\\" + targetName);
        const fs::path source = ExactPath(sourceBase.Path()) / std::u8string(sourceName.begin(), sourceName.end());
        const fs::path target = ExactPath(targetBase.Path()) / std::u8string(targetName.begin(), targetName.end());
        fs::create_directories(source);
        fs::create_directories(target);
        // Made oldest first, so that a file's short name is taken only once the name itself is there.
        const int count = static_cast<int>(row.source.size());
        for (int i = count - 1; i >= 0; --i) {
            Make(Verbatim(sourceText), row.source[i], 9 + count - 1 - i, "source " + std::to_string(i));
        }
        for (const Entry& entry : row.target) Make(Verbatim(targetText), entry, 8, "target");
        const FolderState sourceBefore = SnapshotOf(source);
        const FolderState targetBefore = SnapshotOf(target);
        const std::string expected = Report(row, AnsiFromUtf8(targetText) + "\\");
        std::vector<std::string> arguments = {
            "/Source", AnsiFromUtf8(sourceText), "/Target", AnsiFromUtf8(targetText), "/Count", "0", row.option};

        arguments.push_back("/Test");
        const ChildResult dryRun = RunTool(arguments);
        EXPECT_EQ(dryRun.out, expected) << dryRun.err;
        EXPECT_EQ(dryRun.status, ExitStatusOf(expected));
        EXPECT_EQ(SnapshotOf(source), sourceBefore);
        EXPECT_EQ(SnapshotOf(target), targetBefore);
        ExpectJsonSaysTheFailures(row, arguments);

        arguments.pop_back();
        const ChildResult run = RunTool(arguments);
        EXPECT_EQ(run.out, expected) << run.err;
        EXPECT_EQ(run.status, ExitStatusOf(expected));
        FolderState sourceAfter = sourceBefore;
        FolderState targetAfter = targetBefore;
        for (int i = 0; i < count; ++i) {
            if (row.failures[i] != nullptr) continue;
            const std::string name = Name(row.source[i]);
            if (row.option != "/Delete") targetAfter[name] = sourceBefore.at(name);
            if (row.option != "/JustCopy") sourceAfter.erase(name);
        }
        EXPECT_EQ(SnapshotOf(source), sourceAfter);
        EXPECT_EQ(SnapshotOf(target), targetAfter);
        for (const fs::path& folder : {source, target}) {
            for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
                fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add);
            }
        }
    }

    // Under /JSON each refusal is its file's object, failed, with the same
    // reason, and the summary's status is the text run's.
    static void ExpectJsonSaysTheFailures(const ActionRow& row, std::vector<std::string> arguments) {
        arguments.push_back("/Json");
        const ChildResult json = RunTool(arguments);
        int failed = 0;
        for (const char* failure : row.failures) {
            if (failure == nullptr) continue;
            ++failed;
            const std::string member = std::string("\"result\":\"failed\",\"reason\":\"") + failure + "\"";
            EXPECT_NE(json.out.find(member), std::string::npos) << json.out;
        }
        EXPECT_EQ(json.status, failed > 0 ? 2 : 0) << json.out;
        EXPECT_EQ(json.err, "");
    }

    void RunAll(const std::vector<ActionRow>& rows) const {
        for (const ActionRow& row : rows) {
            SCOPED_TRACE(testing::Message() << "line " << row.line << " " << row.option);
            Run(row);
        }
    }

  protected:
    std::string alias;  // the short name Windows gives longfilename.txt
};

// A name holding a look-alike is listed with '%' or '!' in its place, which
// would name another file or, as a wildcard, this one: it is left alone, also
// beside a file of its real name in the target, and also when it is
// read-only and the interpreter would refuse to delete it.
TEST_F(WindowsActions, LookAlikesOfPercentAndBangAreLeftAlone) {
    if (OsAnsiCodePage()->number != 1252) GTEST_SKIP() << "the look-alikes here are those of code page 1252";
    for (const char* lookAlike : kLookAlikes) {
        const std::string name = std::string("a") + lookAlike + "b.txt";
        SCOPED_TRACE("listed as " + AnsiFromUtf8(name));
        RunAll({
            {__LINE__, "/MoveOld", {{name}}, {}, {kUnaddressable}},
            {__LINE__, "/MoveOld", {{name}}, {{name}}, {kUnaddressable}},
            {__LINE__, "/JustCopy", {{name}}, {}, {kUnaddressable}},
            {__LINE__, "/JustCopy", {{name}}, {{name}}, {kUnaddressable}},
            {__LINE__, "/Delete", {{name}}, {}, {kUnaddressable}},
            {__LINE__, "/Delete", {{name, false, true}}, {}, {kUnaddressable}},
        });
    }
    const std::string lookAlike = std::string("a") + kLookAlikes[0] + "b.txt";
    RunAll({
        {__LINE__, "/MoveOld", {{"a%b.txt"}}, {}, {nullptr}},  // a real % is passed on as a wildcard
        {__LINE__, "/MoveOld", {{"a%b.txt"}, {lookAlike}}, {}, {kUnaddressable, kUnaddressable}},
        // The wildcard that stands for the real ! would find the look-alike too, but the command
        // acts in the run's private folder, where the file is alone.
        {__LINE__, "/Delete", {{lookAlike}, {"a!b.txt"}}, {}, {kUnaddressable, nullptr}},
    });
}

// What the interpreter would not do is refused in both runs: it deletes no
// read-only file and copies no hidden or system one, and a copy never
// replaces a read-only, hidden or system file (the rename that names a copy
// would, where copy /Y refuses). It moves them all, and deletes hidden and
// system files.
TEST_F(WindowsActions, ReadOnlyHiddenAndSystemFiles) {
    const Entry readOnly = {"a.log", false, true};
    const Entry hidden = {"a.log", false, false, FILE_ATTRIBUTE_HIDDEN};
    const Entry system = {"a.log", false, false, FILE_ATTRIBUTE_SYSTEM};
    RunAll({
        {__LINE__, "/JustCopy", {{"a.log"}}, {readOnly}, {kRefusalTargetProtected}},
        {__LINE__, "/JustCopy", {{"a.log"}}, {hidden}, {kRefusalTargetProtected}},
        {__LINE__, "/JustCopy", {{"a.log"}}, {system}, {kRefusalTargetProtected}},
        {__LINE__, "/Delete", {readOnly}, {}, {kRefusalDeleteProtected}},
        {__LINE__, "/JustCopy", {hidden}, {}, {kRefusalCopyProtected}},
        {__LINE__, "/JustCopy", {system}, {}, {kRefusalCopyProtected}},
        {__LINE__, "/JustCopy", {readOnly}, {}, {nullptr}},
        {__LINE__, "/Delete", {hidden}, {}, {nullptr}},
        {__LINE__, "/Delete", {system}, {}, {nullptr}},
        {__LINE__, "/MoveOld", {readOnly}, {}, {nullptr}},
        {__LINE__, "/MoveOld", {hidden}, {}, {nullptr}},
    });
}

// A file of another name that answers to the copied name in the target (its
// short name) is never written over; in the source, a neighbour that answers
// to a file's name neither hides a failure nor fakes one.
TEST_F(WindowsActions, ShortNamesOfOtherFiles) {
    if (alias.empty()) GTEST_SKIP() << "this file system gives no short names";
    if (VerbatimFolder(alias).empty())
        GTEST_SKIP() << "only Wine's Linux folders hold a file named another's short name";
    RunAll({
        {__LINE__, "/JustCopy", {{kAlias}}, {{kLong}}, {kRefusalTargetAnswers}},
        {__LINE__, "/MoveOld", {{kAlias}}, {{kLong}}, {kRefusalTargetAnswers}},
        {__LINE__, "/MoveOld", {{kAlias}, {kLong}}, {}, {nullptr, nullptr}},
        {__LINE__, "/JustCopy", {{kAlias}, {kLong}}, {}, {nullptr, nullptr}},
        {__LINE__, "/Delete", {{kAlias}, {kLong}}, {}, {nullptr, nullptr}},
    });
}

// Wine keeps names whose letters differ in case only apart (Linux folders
// tell them apart); Windows takes them for one name.
TEST_F(WindowsActions, CaseTwinsWithLettersBeyondAscii) {
    if (OsAnsiCodePage()->number != 1252) GTEST_SKIP() << "the letters here are those of code page 1252";
    if (VerbatimFolder("C:\\").empty()) GTEST_SKIP() << "only Wine's Linux folders hold case twins";
    RunAll({
        {__LINE__, "/MoveOld", {{kEte}, {kEteUp}}, {}, {kUnaddressable, kUnaddressable}},
        {__LINE__, "/Delete", {{kEte}, {kEteUp}}, {}, {kUnaddressable, kUnaddressable}},
        {__LINE__, "/MoveOld", {{kEte}}, {{kEteUp}}, {kRefusalTargetAnswers}},
        {__LINE__, "/JustCopy", {{kEte}}, {{kEteUp}}, {kRefusalTargetAnswers}},
        {__LINE__, "/JustCopy", {{kEte}}, {{kEte}}, {nullptr}},  // replaces the file of its own name
        {__LINE__, "/MoveOld", {{kEte}}, {{kEte}}, {kRefusalTargetExists}},
        {__LINE__, "/JustCopy", {{"a.log"}}, {{"a.log", true}}, {kRefusalTargetAnswers}},
        {__LINE__, "/MoveOld", {{"a.log"}}, {{"a.log", true}}, {kRefusalTargetExists}},
    });
}

// A move to another drive leaves a copy there, judged by its name, size and
// last write. Under Wine, C: and Z: are two volumes on one Linux file system
// (the move is a rename that keeps the file index under another volume's
// serial number). A folder on another Linux file system, /dev/shm, meets a
// limit of Wine's: its move leaves the file where it was ("Not same device",
// with exit status 0), and the one outcome accepted is the FAILED line with
// the file whole in the source and nothing in the target.
TEST_F(WindowsActions, MoveToAnotherDrive) {
    const std::string programFolder = SelfPath().substr(0, SelfPath().find_last_of('\\'));
    for (const std::string& place : {programFolder, std::string("Z:\\dev\\shm")}) {
        SCOPED_TRACE(place);
        const bool wineLimit = place != programFolder;
        if (!fs::is_directory(place)) continue;
        // A name of its own: other test runs, in other Wine prefixes, share the place.
        std::string folder;
        for (int serial = 0; folder.empty() || !fs::create_directory(folder); ++serial) {
            folder =
                place + "\\rotaline-drive-" + std::to_string(std::random_device{}()) + "-" + std::to_string(serial);
        }
        TempFolder source;
        SetLocalWriteTime(source.MakeFile("a.log", "a"), 2024, 12, 25, 9, 0);
        const FolderState before = Snapshot(source.Path());
        const ChildResult run = RunTool({"/Source", source.Path(), "/Target", folder, "/Count", "0"});
        const std::string failure = "FAILED -> [a.log] the command interpreter did not complete it (exit status ";
        const std::string head = "TARGET -> [" + folder + "\\]\n" + Line("MOVE  ", 9, "a.log");
        EXPECT_EQ(run.status, wineLimit ? 2 : 0);
        if (wineLimit) {
            EXPECT_EQ(run.out.substr(0, head.size() + failure.size()), head + failure);
            EXPECT_EQ(run.out.substr(run.out.find(")\n", head.size())), ")\nDONE   -> 0 moved\n");
        } else {
            EXPECT_EQ(run.out, head + "DONE   -> 1 moved\n");
        }
        EXPECT_EQ(Snapshot(source.Path()), wineLimit ? before : FolderState{});
        EXPECT_EQ(Snapshot(folder), wineLimit ? FolderState{} : before);
        fs::remove_all(folder);
    }
}

// The interpreter gets the folders absolute, and they are checked for % and !
// in that form: a relative source inside a folder that holds % stops the run
// before anything is listed.
TEST_F(WindowsActions, RelativeFolderInAFolderTheInterpreterWouldExpand) {
    TempFolder base;
    const std::string odd = base.MakeFolder("100%x");
    fs::create_directory(odd + "\\sub");
    const std::string file = odd + "\\sub\\a.log";
    Make(ExactPath(odd + "\\sub"), {"a.log"}, 9, "a");
    const fs::path saved = fs::current_path();
    fs::current_path(odd);
    const ChildResult run = RunTool({"/Source", "sub", "/Delete", "/Count", "0"});
    fs::current_path(saved);
    ExpectToolFatal(run, "Folder '" + odd + "\\sub\\' cannot be passed to the command interpreter: it holds % or !\n",
                    "actions_win32");
    EXPECT_EQ(ReadFile(file), "a");
}

// Under code page 932 the trail byte of so (ソ) and of the kanji for a table
// (表) is 0x5C, '\\' by itself: folders that end in them keep their own
// separator, and a file of the same name in the target is never replaced.
TEST_F(WindowsActions, CodePage932FoldersAndNames) {
    if (const std::string reason = CodePageSkipReason(932); !reason.empty()) GTEST_SKIP() << reason;
    const std::string so = "\xE3\x82\xBD";
    const std::string table = "\xE8\xA1\xA8";
    const std::vector<ActionRow> rows = {
        {__LINE__,
         "/MoveOld",
         {{table + ".log"}, {so + ".log"}, {"b.log"}},
         {{"b.log"}},
         {nullptr, nullptr, kRefusalTargetExists}},
        {__LINE__, "/JustCopy", {{table + ".log"}, {so + ".log"}, {"b.log"}}, {{"b.log"}}, {nullptr, nullptr, nullptr}},
        {__LINE__, "/Delete", {{table + so}, {"a" + so}}, {}, {nullptr, nullptr}},
        {__LINE__, "/MoveOld", {{so + ".log"}}, {{so + ".log"}}, {kRefusalTargetExists}},
    };
    for (const ActionRow& row : rows) {
        SCOPED_TRACE(testing::Message() << "line " << row.line << " " << row.option);
        Run(row, "src" + so, "dst" + so);
    }
    // The target is the source, spelled with a "." after it.
    TempFolder base;
    const std::string name = "src" + so;
    const std::string folder = base.Path() + "\\" + name;
    const fs::path exact = ExactPath(base.Path()) / std::u8string(name.begin(), name.end());
    fs::create_directory(exact);
    Make(Verbatim(folder), {"a.log"}, 9, "a");
    const FolderState before = SnapshotOf(exact);
    const std::string shown = AnsiFromUtf8(folder) + "\\";
    const ChildResult run = RunTool({"/Source", shown, "/Target", shown + ".", "/Count", "0"});
    EXPECT_EQ(run.out, "TARGET -> [" + shown + "]\n" + Line("MOVE  ", 9, "a.log") + "FAILED -> [a.log] " +
                           kRefusalSameFolder + "\nDONE   -> 0 moved\n");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(SnapshotOf(exact), before);
}

// Full-width Latin, Greek and Cyrillic letters are double-byte characters
// in code pages 932 and 936, and letters that the file system folds: case
// twins among them address neither file, in the dry run as in the real run,
// and a twin in the target is never written over.
void ExpectDoubleByteCaseTwinsAgree(const WindowsActions& test) {
    const std::string fullWidthA = "\xEF\xBC\xA1";
    const std::string fullWidthSmallA = "\xEF\xBD\x81";
    const std::string alpha = "\xCE\x91";
    const std::string smallAlpha = "\xCE\xB1";
    const std::string zhe = "\xD0\x96";
    const std::string smallZhe = "\xD0\xB6";
    const std::vector<Entry> twins = {
        {fullWidthA + ".log"}, {fullWidthSmallA + ".log"}, {alpha + ".log"}, {smallAlpha + ".log"},
        {zhe + ".log"},        {smallZhe + ".log"},        {"b.log"}};
    const std::vector<const char*> refused = {kUnaddressable, kUnaddressable, kUnaddressable, kUnaddressable,
                                              kUnaddressable, kUnaddressable, nullptr};
    test.RunAll({
        {__LINE__, "/MoveOld", twins, {}, refused},
        {__LINE__, "/Delete", twins, {}, refused},
        {__LINE__, "/JustCopy", twins, {}, refused},
        {__LINE__, "/MoveOld", {{fullWidthSmallA + ".log"}}, {{fullWidthA + ".log"}}, {kRefusalTargetAnswers}},
        {__LINE__, "/JustCopy", {{smallZhe + ".log"}}, {{zhe + ".log"}}, {kRefusalTargetAnswers}},
        {__LINE__, "/JustCopy", {{smallAlpha + ".log"}}, {{smallAlpha + ".log"}}, {nullptr}},
        {__LINE__, "/MoveOld", {{fullWidthA + "1.log"}, {smallZhe + "2.log"}}, {}, {nullptr, nullptr}},
    });
}

TEST_F(WindowsActions, CodePage932CaseTwinsOfDoubleByteLetters) {
    if (const std::string reason = CodePageSkipReason(932); !reason.empty()) GTEST_SKIP() << reason;
    if (VerbatimFolder("C:\\").empty()) GTEST_SKIP() << "only Wine's Linux folders hold case twins";
    ExpectDoubleByteCaseTwinsAgree(*this);
}

TEST_F(WindowsActions, CodePage936CaseTwinsOfDoubleByteLetters) {
    if (const std::string reason = CodePageSkipReason(936); !reason.empty()) GTEST_SKIP() << reason;
    if (VerbatimFolder("C:\\").empty()) GTEST_SKIP() << "only Wine's Linux folders hold case twins";
    ExpectDoubleByteCaseTwinsAgree(*this);
}

// A /MATCH pattern folds double-byte letters as the file system does.
void ExpectMatchFoldsFullWidthLetters() {
    TempFolder source;
    const fs::path exact = ExactPath(source.Path());
    const std::string fullWidthA = "\xEF\xBC\xA1";
    const std::string fullWidthSmallA = "\xEF\xBD\x81";
    const struct {
        std::string name;
        int hour;
    } files[] = {{fullWidthA + "1.log", 9}, {fullWidthSmallA + "2.log", 10}, {"a3.log", 11}};
    for (const auto& file : files) {
        const fs::path path = exact / std::u8string(file.name.begin(), file.name.end());
        std::ofstream(path, std::ios::binary) << file.name;
        SetLocalWriteTimeOf(path, 2024, 12, 25, file.hour, 0);
    }
    const FolderState before = SnapshotOf(exact);
    for (const std::string& pattern : {fullWidthSmallA + "*", fullWidthA + "*.LOG"}) {
        SCOPED_TRACE(pattern);
        const ChildResult run =
            RunTool({"/Source", source.Path(), "/Match", AnsiFromUtf8(pattern), "/Count", "0", "/Delete", "/Test"});
        EXPECT_EQ(run.out,
                  "TARGET -> []\n" + WindowsActions::Line("DELETE", 10, AnsiFromUtf8(fullWidthSmallA + "2.log")) +
                      WindowsActions::Line("DELETE", 9, AnsiFromUtf8(fullWidthA + "1.log")) + "DONE   -> 2 moved\n");
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(SnapshotOf(exact), before);
    }
}

TEST(WindowsMatch, CodePage932FoldsFullWidthLetters) {
    if (const std::string reason = CodePageSkipReason(932); !reason.empty()) GTEST_SKIP() << reason;
    ExpectMatchFoldsFullWidthLetters();
}

TEST(WindowsMatch, CodePage936FoldsFullWidthLetters) {
    if (const std::string reason = CodePageSkipReason(936); !reason.empty()) GTEST_SKIP() << reason;
    ExpectMatchFoldsFullWidthLetters();
}

// A superscript one, two or three after COM or LPT makes a device name, in
// whichever bytes the code page writes it; the bytes that are superscripts in
// code page 1252 are other characters elsewhere (katakana ke in 932, the
// numero sign in 1251), and a file so named is acted on.
TEST_F(WindowsActions, DeviceDigitsOfEachCodePage) {
    struct Row {
        uint32_t codePage;
        std::string name;  // in UTF-8
        bool device;
    };
    const Row rows[] = {
        {1252, "COM\xC2\xB9.log", true},
        {1252, "lpt\xC2\xB2.txt", true},
        {1252, "COM\xC2\xB4.log", false},
        {932, "COM\xEF\xBD\xB9.log", false},
        {932, "LPT\xEF\xBD\xB2.log", false},
        {949, "COM\xC2\xB2.log", true},
        {949, "LPT\xC2\xB3", true},
        {1251, "COM\xE2\x84\x96.log", false},
        {936, "COM0.log", false},
        {950, "LPT0.log", false},
    };
    std::vector<ActionRow> here;
    for (const Row& row : rows) {
        if (row.codePage != OsAnsiCodePage()->number) continue;
        here.push_back({__LINE__, "/MoveOld", {{row.name}}, {}, {row.device ? kUnaddressable : nullptr}});
    }
    if (here.empty()) GTEST_SKIP() << "no device rows of code page " << OsAnsiCodePage()->number;
    for (const ActionRow& row : here) {
        SCOPED_TRACE(row.source[0].name);
        Run(row);
    }
}

}  // namespace

namespace {

std::vector<std::string> commands;

int32_t RecordAndRun(const char* command, uint32_t limit) {
    commands.push_back(command);
    OsRunCommandReplace(nullptr);
    const int32_t status = OsRunCommand(command, limit);
    OsRunCommandReplace(RecordAndRun);
    return status;
}

// The run's private folders' name: .rotaline-, this process's id in 8
// hexadecimal digits, '-' and the first serial.
std::string PrivateName() {
    char name[32];
    std::snprintf(name, sizeof name, ".rotaline-%08lX-0000", static_cast<unsigned long>(GetCurrentProcessId()));
    return name;
}

class InterpreterCommands : public ChannelTest {};

// The lines show the folders as the options gave them; the interpreter gets
// them absolute, so that nothing it does first can make them name others,
// and it sees only the run's private folders: the file is taken there first.
// What the run made of its own is gone at its end.
TEST_F(InterpreterCommands, CommandsNameOnlyTheRunsPrivateFoldersAbsolute) {
    TempFolder work;
    work.MakeFolder("src");
    work.MakeFolder("dst");
    SetLocalWriteTime(work.MakeFile("src\\a%b.log", "a"), 2024, 12, 25, 9, 0);
    const fs::path saved = fs::current_path();
    fs::current_path(work.Path());
    struct Row {
        int line;
        int32_t copy;
        std::string expected;
    };
    const std::string source = work.PathOf("src\\");
    const std::string target = work.PathOf("dst\\");
    const std::string away = source + PrivateName() + "\\file\\a?b.log\"";
    const std::string in = target + PrivateName() + "\\in";
    const Row rows[] = {
        {__LINE__, 1, "copy /Y \"" + source + "a?b.log\" \"" + in + "\\\" >nul"},
        {__LINE__, 0, "move /-Y \"" + away + " \"" + in + "\" >nul"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "line " << row.line);
        RunSettings settings;
        ResetSettings(&settings);
        std::strcpy(settings.Source, "src\\");
        std::strcpy(settings.Target, "dst\\");
        settings.Count = 0;
        settings.JustCopy = row.copy;
        commands.clear();
        OsRunCommandReplace(RecordAndRun);
        ConsoleCapture console;
        FolderScan(&settings);
        const std::string output = console.Text();
        OsRunCommandReplace(nullptr);
        EXPECT_EQ(output, "TARGET -> [dst\\]\nMOVE   -> 12/25/2024 09:00 [a%b.log]\nDONE   -> 1 moved\n");
        EXPECT_EQ(commands, std::vector<std::string>{row.expected});
        EXPECT_EQ(Snapshot(work.PathOf("dst")).count("a%b.log"), 1u);
        EXPECT_EQ(Snapshot(work.PathOf("src")).size(), row.copy == 1 ? 1u : 0u);
        fs::remove(work.PathOf("dst\\a%b.log"));
    }
    fs::current_path(saved);
}

// A record that carries its file's identity is acted on only while its name
// still names that file: no command runs for another, which stays whole.
TEST_F(InterpreterCommands, RecordOfAnotherFileIsNotActedOn) {
    TempFolder work;
    const std::string source = work.MakeFolder("src") + "\\";
    work.MakeFile("src\\a.log", "a");
    RunSettings settings;
    ResetSettings(&settings);
    std::strcpy(settings.Source, source.c_str());
    settings.Delete = 1;
    OsFileFacts facts;
    ASSERT_EQ(OsFileFactsOf((source + "a.log").c_str(), &facts), 1);
    FileRecord record{};
    std::strcpy(record.Name, "a.log");
    ActionPlan plan;
    ActionPlanBegin(&plan, &settings);
    ActionPlanIndex(&plan, &record);
    commands.clear();
    OsRunCommandReplace(RecordAndRun);
    record.Id = {facts.id.volume, facts.id.index + 1};
    EXPECT_STREQ(ActionCarryOut(&plan, &record), kFailureNotListed);
    EXPECT_TRUE(commands.empty());
    EXPECT_EQ(ReadFile(source + "a.log"), "a");
    record.Id = facts.id;
    EXPECT_EQ(ActionCarryOut(&plan, &record), nullptr);
    OsRunCommandReplace(nullptr);
    ActionPlanEnd(&plan);
    EXPECT_EQ(commands.size(), 1u);
    EXPECT_EQ(Snapshot(source), FolderState{});
}

// A real run fixes each file's identity before its first action, and only
// while the file's size and last write are still those the listing read: a
// file written since is another file, and refused with no command run.
TEST_F(InterpreterCommands, FileChangedSinceTheListingIsRefusedBeforeAnyCommand) {
    TempFolder work;
    const std::string source = work.MakeFolder("src") + "\\";
    SetLocalWriteTime(work.MakeFile("src\\a.log", "a"), 2024, 12, 25, 9, 0);
    RunSettings settings;
    ResetSettings(&settings);
    std::strcpy(settings.Source, source.c_str());
    settings.Delete = 1;
    ActionPlan plan;
    ActionPlanBegin(&plan, &settings);
    Listing listing;
    ASSERT_EQ(ScanListFolder(&plan, nullptr, &listing), 1);
    ActionPlanIndex(&plan, listing.first);
    std::ofstream(source + "a.log", std::ios::binary | std::ios::app) << " and more";
    ActionPlanIdentify(&plan, listing.first);
    commands.clear();
    OsRunCommandReplace(RecordAndRun);
    EXPECT_STREQ(ActionCarryOut(&plan, listing.first), kFailureNotListed);
    OsRunCommandReplace(nullptr);
    ActionPlanEnd(&plan);
    ScanListingEnd(&listing);
    EXPECT_TRUE(commands.empty());
    EXPECT_EQ(ReadFile(source + "a.log"), "a and more");
}

// Each test below replaces the command interpreter with a runner that does
// something between the check and the command, or instead of it, and judges
// the scan by its lines and the tree.
std::function<int32_t(const std::string& command, uint32_t limit)> runner;

int32_t RunTheRunner(const char* command, uint32_t limit) {
    OsRunCommandReplace(nullptr);
    const int32_t status = runner(command, limit);
    OsRunCommandReplace(RunTheRunner);
    return status;
}

class ReplacedRunner : public ChannelTest {
  protected:
    void SetUp() override {
        ChannelTest::SetUp();
        work.MakeFolder("src");
        work.MakeFolder("dst");
        SetLocalWriteTime(work.MakeFile("src\\a.log", "a"), 2024, 12, 25, 9, 0);
    }

    // The scan of src into dst, every file acted on, with the runner in the
    // interpreter's place: its lines.
    std::string Scan(bool copy) {
        RunSettings settings = EveryFileSettings(work.Path() + "\\src", work.Path() + "\\dst");
        settings.JustCopy = copy ? 1 : 0;
        OsRunCommandReplace(RunTheRunner);
        ConsoleCapture console;
        status = FolderScan(&settings);
        const std::string output = console.Text();
        OsRunCommandReplace(nullptr);
        return output;
    }

    std::string Lines(const std::string& failure) const {
        return "TARGET -> [" + work.Path() + "\\dst\\]\nMOVE   -> 12/25/2024 09:00 [a.log]\n" +
               (failure.empty() ? "" : "FAILED -> [a.log] " + failure + "\n") + "DONE   -> " +
               (failure.empty() ? "1" : "0") + " moved\n";
    }

    // Neither folder holds anything of the run's own after it.
    void ExpectNoPrivateFolders() const {
        for (const char* folder : {"src", "dst"}) {
            for (const auto& entry : fs::directory_iterator(work.PathOf(folder))) {
                EXPECT_FALSE(entry.is_directory()) << entry.path().string();
            }
        }
    }

    TempFolder work;
    int32_t status = -1;
};

// A file written into the target after the check and before the move is not
// replaced (the last rename never replaces), and its line says why; the
// moved file goes back to the source.
TEST_F(ReplacedRunner, FileThatAppearsInTheTargetBeforeTheMoveIsLeftWhole) {
    runner = [this](const std::string& command, uint32_t limit) {
        std::ofstream(work.PathOf("dst\\a.log"), std::ios::binary) << "arrived";
        return OsRunCommand(command.c_str(), limit);
    };
    EXPECT_EQ(Scan(false), Lines(kRefusalTargetExists));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ReadFile(work.PathOf("dst\\a.log")), "arrived");
    EXPECT_EQ(ReadFile(work.PathOf("src\\a.log")), "a");
    ExpectNoPrivateFolders();
}

// Within one volume a move keeps the file's identity: a copy of the same
// size and last write, its source gone, is no move, and goes back.
TEST_F(ReplacedRunner, MoveWithinAVolumeIsJudgedByTheFilesIdentity) {
    runner = [](const std::string& command, uint32_t limit) {
        std::string copied = command;
        copied.replace(0, std::string("move /-Y").size(), "copy /Y");
        const int32_t copiedStatus = OsRunCommand(copied.c_str(), limit);
        const std::size_t from = command.find('"') + 1;
        fs::remove(command.substr(from, command.find('"', from) - from));
        return copiedStatus;
    };
    EXPECT_EQ(Scan(false), Lines("the command interpreter did not complete it (exit status 0)"));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ReadFile(work.PathOf("src\\a.log")), "a");
    EXPECT_EQ(Snapshot(work.PathOf("dst")), FolderState{});
    ExpectNoPrivateFolders();
}

// A copy leaves nothing to tell it from a file of the same size and last
// write: the interpreter's status counts, and no copy is kept.
TEST_F(ReplacedRunner, CopyWhoseInterpreterFailsIsReported) {
    runner = [](const std::string& command, uint32_t limit) {
        OsRunCommand(command.c_str(), limit);
        return 1;
    };
    EXPECT_EQ(Scan(true), Lines("the command interpreter did not complete it (exit status 1)"));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ReadFile(work.PathOf("src\\a.log")), "a");
    EXPECT_EQ(Snapshot(work.PathOf("dst")), FolderState{});
    ExpectNoPrivateFolders();
}

// A copy that replaces the target's file of its name moves that file aside
// first and removes it only once the copy has its name: where the copy cannot
// be named after all, the earlier file goes back, whole, and no copy is kept.
int renamesOntoTheTarget = 0;

BOOL WINAPI FailTheSecondRenameOntoTheTarget(LPCWSTR from, LPCWSTR to, DWORD flags) {
    if (std::wstring(to).find(L"\\dst\\a.log") != std::wstring::npos && ++renamesOntoTheTarget == 2) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return MoveFileExW(from, to, flags);
}

TEST_F(ReplacedRunner, CopyThatCannotBeNamedLeavesTheFileItWouldReplace) {
    std::ofstream(work.PathOf("dst\\a.log"), std::ios::binary) << "earlier";
    const FolderState before = Snapshot(work.PathOf("dst"));
    runner = [](const std::string& command, uint32_t limit) { return OsRunCommand(command.c_str(), limit); };
    renamesOntoTheTarget = 0;
    OsMoveFileReplace(FailTheSecondRenameOntoTheTarget);
    const std::string lines = Scan(true);
    OsMoveFileReplace(nullptr);
    EXPECT_EQ(renamesOntoTheTarget, 2) << "named once, refused for the name taken; then after the move aside";
    EXPECT_EQ(lines, Lines("Permission denied"));
    EXPECT_EQ(Snapshot(work.PathOf("dst")), before);
    EXPECT_EQ(ReadFile(work.PathOf("src\\a.log")), "a");
    ExpectNoPrivateFolders();
}

// A copy that replaces the target's file of its name is made durable first
// (flushed through a handle that may write, and named with a rename written
// through), while the earlier file still has its name: a flush that fails
// leaves the earlier file as it was and keeps no copy.
struct Durability {
    int flushes = 0;
    bool earlierNamedAtTheFlush = false;
    bool writtenThrough = true;  // every rename onto the target's file
    std::string earlier;         // the target's file, whose name the flush looks at
    BOOL fail = FALSE;
} durability;

BOOL WINAPI SeeTheFlush(HANDLE file) {
    ++durability.flushes;
    // The run holds the earlier file open for its removal, which shares no read: its size tells it.
    std::error_code error;
    durability.earlierNamedAtTheFlush = fs::file_size(durability.earlier, error) == std::string("earlier").size();
    if (durability.fail) {
        SetLastError(ERROR_DISK_FULL);
        return FALSE;
    }
    return FlushFileBuffers(file);
}

BOOL WINAPI SeeTheRenames(LPCWSTR from, LPCWSTR to, DWORD flags) {
    if (std::wstring(to).find(L"\\dst\\a.log") != std::wstring::npos && (flags & MOVEFILE_WRITE_THROUGH) == 0) {
        durability.writtenThrough = false;
    }
    return MoveFileExW(from, to, flags);
}

TEST_F(ReplacedRunner, CopyThatReplacesAFileIsMadeDurableFirst) {
    for (const bool fail : {true, false}) {
        SCOPED_TRACE(fail ? "the flush fails" : "the flush succeeds");
        std::ofstream(work.PathOf("dst\\a.log"), std::ios::binary) << "earlier";
        const FolderState before = Snapshot(work.PathOf("dst"));
        runner = [](const std::string& command, uint32_t limit) { return OsRunCommand(command.c_str(), limit); };
        durability = Durability{};
        durability.earlier = work.PathOf("dst\\a.log");
        durability.fail = fail ? TRUE : FALSE;
        OsFlushFileReplace(SeeTheFlush);
        OsMoveFileReplace(SeeTheRenames);
        const std::string lines = Scan(true);
        OsMoveFileReplace(nullptr);
        OsFlushFileReplace(nullptr);
        EXPECT_EQ(durability.flushes, 1);
        EXPECT_TRUE(durability.earlierNamedAtTheFlush);
        EXPECT_TRUE(durability.writtenThrough);
        EXPECT_EQ(lines, Lines(fail ? "No space left on device" : ""));
        EXPECT_EQ(ReadFile(work.PathOf("src\\a.log")), "a");
        if (fail) {
            EXPECT_EQ(Snapshot(work.PathOf("dst")), before);
        } else {
            EXPECT_EQ(ReadFile(work.PathOf("dst\\a.log")), "a");
        }
        ExpectNoPrivateFolders();
    }
}

// A command that runs on long after it could have finished (here one that
// does nothing but loop) is ended at its bound; the file stays where it was.
TEST_F(ReplacedRunner, CommandThatRunsOnIsEndedAndItsFileLeftAlone) {
    runner = [](const std::string&, uint32_t limit) { return OsRunCommand("for /l %i in (1,0,2) do @rem", limit); };
    OsCommandTimeReplace(500);
    const std::string lines = Scan(false);
    OsCommandTimeReplace(0);
    EXPECT_EQ(lines, Lines("the command interpreter ran far beyond its time and was ended; the file is left alone"));
    EXPECT_EQ(ReadFile(work.PathOf("src\\a.log")), "a");
    EXPECT_EQ(Snapshot(work.PathOf("dst")), FolderState{});
    ExpectNoPrivateFolders();
}

}  // namespace
