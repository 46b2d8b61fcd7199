// The command line through the real rotaline program: a field that is no
// option stops the run before anything is listed, help and version, and an
// exit status and DONE count that say what happened. Names are shown so that
// none can forge or hide a line.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fatal.h"
#include "files.h"
#include "platform.h"
#include "quarnel/os/os.h"
#include "rotaline/actions.h"
#include "rotaline/shown_name.h"
#include "tool.h"

namespace {

const std::string kSeparator(1, kOsPathSeparator);
const std::string kVersionLine = "Varnholt Rotaline version 1.02 (Release)\n";

// Three files an hour apart in a source folder, and an empty target.
class CommandLine : public testing::Test {
  protected:
    void SetUp() override {
        SetLocalWriteTime(source.MakeFile("a.log", "a"), 2024, 12, 25, 9, 0);
        SetLocalWriteTime(source.MakeFile("b.log", "b"), 2024, 12, 25, 10, 0);
        SetLocalWriteTime(source.MakeFile("c.log", "c"), 2024, 12, 25, 11, 0);
        before = Snapshot(source.Path());
    }

    // "{src}" and "{dst}" stand for the two folders.
    std::string Filled(const std::string& text) const {
        return ReplaceAll(ReplaceAll(text, "{src}", source.Path()), "{dst}", target.Path());
    }

    ChildResult Run(const std::vector<std::string>& arguments) const {
        std::vector<std::string> filled;
        for (const std::string& argument : arguments) filled.push_back(Filled(argument));
        return RunTool(filled);
    }

    TempFolder source, target;
    FolderState before;
};

std::string Unknown(const std::string& field) { return "Unknown command [" + field + "]\n"; }

// Every row changes nothing in either folder.
TEST_F(CommandLine, RunsThatActOnNothing) {
    struct Case {
        int line;
        std::vector<std::string> arguments;
        std::string output;
        int status;
        std::string err = "";  // the line that says why nothing was done
    };
    const std::string refused = kRefusalText;
    const auto stopped = [](const std::string& first, const std::string& more = "") {
        return "rotaline: Unknown command [" + first + "]" + more + ": nothing was done\n";
    };
    std::vector<Case> cases = {
        // Typos of /Test: nothing is moved.
        {__LINE__, {"/Source", "{src}", "/Target", "{dst}", "/Tset"}, Unknown("/Tset") + refused, 1, stopped("/Tset")},
        {__LINE__,
         {"/Source", "{src}", "/Target", "{dst}", "--test"},
         Unknown("--test") + refused,
         1,
         stopped("--test")},
        {__LINE__, {"/Source", "{src}", "/Target", "{dst}", "/T"}, Unknown("/T") + refused, 1, stopped("/T")},
        // A misspelt option leaves its value behind: every field is shown.
        {__LINE__,
         {"/Source", "{src}", "/Delete", "/Cuont", "7"},
         Unknown("/Cuont") + Unknown("7") + refused,
         1,
         stopped("/Cuont", " and 1 more")},
        // A folder with a blank, not in quotes.
        {__LINE__, {"/Source", "{src}", "logs", "/Delete"}, Unknown("logs") + refused, 1, stopped("logs")},
        // A switch word is shown, and does not hide the field that stops the run.
        {__LINE__,
         {"-window", "/Source", "{src}", "/Delete", "x"},
         Unknown("-window") + Unknown("x") + refused,
         1,
         stopped("x")},
        // Help anywhere wins; then the version.
        {__LINE__, {"/?"}, kUsageText, 0},
        {__LINE__, {"/Source", "{src}", "/Delete", "-h"}, kUsageText, 0},
        {__LINE__, {"--help", "/Source", "{src}", "/Delete", "/Cuont", "7"}, kUsageText, 0},
        {__LINE__, {"/Source", "{src}", "/Delete", "--version", "/HELP"}, kUsageText, 0},
        {__LINE__, {"/Source", "{src}", "/Delete", "--version"}, kVersionLine, 0},
        {__LINE__, {"/VERSION", "/Source", "{src}", "/Delete", "/Tset"}, kVersionLine, 0},
        // A dry run that can act on every file.
        {__LINE__,
         {"/Source", "{src}", "/Target", "{dst}", "/Test"},
         "TARGET -> [{dst}" + kSeparator +
             "]\nSKIP   -> 12/25/2024 11:00 [c.log]\n"
             "MOVE   -> 12/25/2024 10:00 [b.log]\nMOVE   -> 12/25/2024 09:00 [a.log]\nDONE   -> 2 moved\n",
         0},
    };
    if (kOsSwitchBeginsField) {
        // A top-level folder named like a switch word is a folder: the run
        // goes on without a log, and a target that does not exist is refused.
        const std::string missing = "FAILED -> [%] " + std::string(kRefusalTargetMissing) + "\n";
        cases.push_back({__LINE__,
                         {"/Source", "{src}", "/Target", "/debug", "/Test"},
                         "TARGET -> [/debug/]\nSKIP   -> 12/25/2024 11:00 [c.log]\n"
                         "MOVE   -> 12/25/2024 10:00 [b.log]\n" +
                             ReplaceAll(missing, "%", "b.log") + "MOVE   -> 12/25/2024 09:00 [a.log]\n" +
                             ReplaceAll(missing, "%", "a.log") + "DONE   -> 0 moved\n",
                         2});
        cases.push_back(
            {__LINE__, {"/Source", "{src}", "/debug", "/Delete"}, Unknown("/debug") + refused, 1, stopped("/debug")});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line);
        const ChildResult run = Run(c.arguments);
        EXPECT_EQ(run.out, Filled(c.output));
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(Snapshot(source.Path()), before);
        EXPECT_EQ(Snapshot(target.Path()), FolderState{});
    }
}

TEST_F(CommandLine, ExitStatusAndDoneCountSayWhatWasDone) {
    target.MakeFile("a.log", "another a");
    const FolderState targetBefore = Snapshot(target.Path());
    const ChildResult refused = Run({"/Source", "{src}", "/Target", "{dst}"});
    const std::string lines = "TARGET -> [{dst}" + kSeparator +
                              "]\nSKIP   -> 12/25/2024 11:00 [c.log]\nMOVE   -> 12/25/2024 10:00 [b.log]\n"
                              "MOVE   -> 12/25/2024 09:00 [a.log]\nFAILED -> [a.log] " +
                              kRefusalTargetExists + "\nDONE   -> 1 moved\n";
    EXPECT_EQ(refused.out, Filled(lines));
    EXPECT_EQ(refused.status, 2);
    FolderState arrived = targetBefore;
    arrived["b.log"] = before.at("b.log");
    EXPECT_EQ(Snapshot(target.Path()), arrived);

    // Nothing left to refuse: the rest of the run is clean.
    const ChildResult clean = Run({"/Source", "{src}", "/Delete", "/Count", "0"});
    EXPECT_EQ(clean.out,
              "TARGET -> []\nDELETE -> 12/25/2024 11:00 [c.log]\nDELETE -> 12/25/2024 09:00 [a.log]\n"
              "DONE   -> 2 moved\n");
    EXPECT_EQ(clean.status, 0);
    EXPECT_EQ(Snapshot(source.Path()), FolderState{});

    const ChildResult unlisted = Run({"/Source", "{src}" + kSeparator + "missing", "/Test"});
    EXPECT_EQ(unlisted.out, Filled("Error opening directory '{src}" + kSeparator + "missing" + kSeparator + "'\n"));
    EXPECT_EQ(unlisted.status, 2);
}

TEST_F(CommandLine, CountMustBeAWholeNumber) {
    for (const char* value : {"3x", "1O", "7.5", "12-3", "0x1g", "0x-2", "-0x80000001"}) {
        SCOPED_TRACE(value);
        ExpectToolFatal(Run({"/Source", "{src}", "/Delete", "/Count", value}),
                        "Count value [" + std::string(value) + "] is not a number from -2147483648 to 2147483647\n",
                        "winmain");
        EXPECT_EQ(Snapshot(source.Path()), before);
    }
}

// A name with a line end cannot print a FAILED line of its own, nor can a
// carriage return hide one; the files are still acted on by their names.
TEST(ShownNames, NoNameForgesOrHidesALine) {
    if (BuiltForWindows()) GTEST_SKIP() << "Windows forbids control characters in names";
    TempFolder source, target;
    const std::string forged = "x\nFAILED -> [f1] Permission denied";
    SetLocalWriteTime(source.MakeFile(forged, "forged"), 2024, 12, 25, 9, 0);
    SetLocalWriteTime(source.MakeFile("hidden\r.log", "hidden"), 2024, 12, 25, 10, 0);
    const std::string odd = target.MakeFolder("odd\tfolder");
    const std::string lines = "TARGET -> [$'" + target.Path() + "/odd\\tfolder/']\n" +
                              "MOVE   -> 12/25/2024 10:00 [$'hidden\\r.log']\n"
                              "MOVE   -> 12/25/2024 09:00 [$'x\\nFAILED -> [f1] Permission denied']\n"
                              "DONE   -> 2 moved\n";
    const ChildResult dryRun = RunTool({"/Source", source.Path(), "/Target", odd, "/Count", "0", "/Test"});
    EXPECT_EQ(dryRun.out, lines);
    EXPECT_EQ(dryRun.status, 0);
    const ChildResult run = RunTool({"/Source", source.Path(), "/Target", odd, "/Count", "0"});
    EXPECT_EQ(run.out, lines);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(ReadFile(odd + "/" + forged), "forged");
    EXPECT_EQ(ReadFile(odd + "/hidden\r.log"), "hidden");

    // Quoted once, so that it can be pasted.
    const ChildResult unlisted = RunTool({"/Source", source.PathOf("gone\033[2K"), "/Test"});
    const std::string quoted = "$'" + source.Path() + "/gone\\033[2K/'";
    EXPECT_EQ(unlisted.out, "Error opening directory " + quoted + "\n");
    EXPECT_EQ(unlisted.err, "rotaline: cannot list " + quoted + ": " + std::strerror(ENOENT) + "\n");
    EXPECT_EQ(unlisted.status, 2);
}

TEST(ShowName, QuotesOnlyNamesWithControlCharacters) {
    struct Case {
        int line;
        std::string name;
        std::string shown;
    };
    const Case cases[] = {
        {__LINE__, "plain.log", "plain.log"},
        {__LINE__, "it's a \\ name", "it's a \\ name"},  // quoted only for a control character
        {__LINE__, "\xC3\xA9t\xC3\xA9.log", "\xC3\xA9t\xC3\xA9.log"},
        {__LINE__, "", ""},
        {__LINE__, "a\nb", "$'a\\nb'"},
        {__LINE__, "\r\t\a\b\v\f", "$'\\r\\t\\a\\b\\v\\f'"},
        {__LINE__,
         "\x01"
         "1\x1f\x7f",
         "$'\\0011\\037\\177'"},  // three digits, so the 1 stays a 1
        {__LINE__, "it's\n\\", "$'it\\'s\\n\\\\'"},
        {__LINE__, "\xC3\xA9\n", "$'\xC3\xA9\\n'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line);
        ShownName shown;
        EXPECT_EQ(ShowName(c.name.c_str(), &shown), c.shown);
    }
    // The longest folder, all control characters, fits whole.
    const std::string longest(kFolderCapacity - 1, '\x01');
    ShownName shown;
    const std::string text = ShowName(longest.c_str(), &shown);
    EXPECT_EQ(text.size(), 4 * longest.size() + 3);
    EXPECT_EQ(text.substr(text.size() - 5), "\\001'");
}

}  // namespace
