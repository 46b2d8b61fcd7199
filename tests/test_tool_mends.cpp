// Tool-level tests of the ways a typo could make the program act on files
// the user never named: the real rotaline program on real folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fatal.h"
#include "files.h"
#include "platform.h"
#include "privilege.h"
#include "quarnel/os/os.h"
#include "tool.h"

namespace {

// A folder of three files that a run which stops must leave as they are.
class Folder : public testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : {"a.log", "b.log", "c.log"}) temp.MakeFile(name, name);
    }

    void ExpectUntouched() {
        for (const char* name : {"a.log", "b.log", "c.log"}) EXPECT_EQ(ReadFile(temp.PathOf(name)), name) << name;
    }

    TempFolder temp;
};

TEST_F(Folder, CountThatIsNoCountStopsBeforeAnythingIsListed) {
    struct Case {
        int line;
        std::vector<std::string> arguments;
        std::string message;
    };
    const std::string kNoCount = " is not a number from -2147483648 to 2147483647\n";
    const Case cases[] = {
        {__LINE__, {"/Delete", "/Count"}, "Option /Count needs a value\n"},
        {__LINE__, {"/Count", "abc", "/Delete"}, "Count value [abc]" + kNoCount},
        {__LINE__, {"/Count", "/Delete"}, "Count value [/Delete]" + kNoCount},
        {__LINE__, {"/Delete", "/Count", "4294967296"}, "Count value [4294967296]" + kNoCount},
        {__LINE__, {"/Delete", "/Count", "2147483648"}, "Count value [2147483648]" + kNoCount},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line);
        std::vector<std::string> arguments{"/Source", temp.Path()};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        ExpectToolFatal(RunTool(arguments), c.message, "winmain");
        ExpectUntouched();
    }
}

TEST_F(Folder, FolderOptionWithoutValueStops) {
    ExpectToolFatal(RunTool({"/Delete", "/Source"}), "Option /Source needs a value\n", "winmain");
    ExpectToolFatal(RunTool({"/Source", temp.Path(), "-target"}), "Option -target needs a value\n", "winmain");
    ExpectUntouched();
}

// A current folder that the system cannot give stops no run: not the usage
// run, not a run with /Source, not a run on the current folder.
TEST_F(Folder, DeletedCurrentFolderStopsNothing) {
    if (BuiltForWindows()) GTEST_SKIP() << "Windows keeps a process's current folder from being deleted";
    const std::filesystem::path saved = std::filesystem::current_path();
    std::filesystem::current_path(temp.MakeFolder("gone"));
    std::filesystem::remove(temp.PathOf("gone"));
    const ChildResult usage = RunTool({});
    const ChildResult withSource = RunTool({"/Source", temp.Path(), "/Test"});
    const ChildResult here = RunTool({"/Test"});
    std::filesystem::current_path(saved);
    EXPECT_EQ(usage.out, kUsageText);
    EXPECT_EQ(usage.status, 0);
    EXPECT_EQ(withSource.out.rfind("TARGET -> []\n", 0), 0u) << withSource.out;  // the scan ran
    EXPECT_EQ(withSource.status, 2);                      // no target folder: each file is refused
    EXPECT_EQ(here.out, "Error opening directory ''\n");  // a folder that is gone cannot be listed
    EXPECT_EQ(here.status, 2);
    ExpectUntouched();
}

// "." and each of its spellings name the current folder as the target (./
// is one on Windows too, where / is a separator): the TARGET line shows it as
// ./ (.\ on Windows), never as no target at all. It
// is the source folder where the source is the current folder, and refused
// as that, in a dry run too.
TEST(ToolTarget, DotIsTheCurrentFolder) {
    TempFolder work;
    const std::string source = work.MakeFolder("src");
    const std::string current = work.MakeFolder("here");
    std::filesystem::create_directory(current + kOsPathSeparator + "sub");
    const std::string separator(1, kOsPathSeparator);
    const std::string shown = "TARGET -> [." + separator + "]\n";
    const std::string line = "MOVE   -> 12/25/2024 09:00 [a.log]\n";
    const std::filesystem::path saved = std::filesystem::current_path();
    for (const std::string& dot : {std::string("."), "." + separator, std::string("./"), "sub" + separator + ".."}) {
        SCOPED_TRACE(dot);
        if (!std::filesystem::exists(source + separator + "a.log")) work.MakeFile("src" + separator + "a.log", "a");
        SetLocalWriteTime(source + separator + "a.log", 2024, 12, 25, 9, 0);
        std::filesystem::current_path(current);
        const ChildResult moved = RunTool({"/Source", source, "/Target", dot, "/Count", "0"});
        std::filesystem::current_path(saved);
        EXPECT_EQ(moved.out, shown + line + "DONE   -> 1 moved\n");
        EXPECT_EQ(moved.status, 0) << moved.err;
        EXPECT_EQ(ReadFile(current + separator + "a.log"), "a");
        std::filesystem::rename(current + separator + "a.log", source + separator + "a.log");

        std::filesystem::current_path(source);
        const ChildResult dryRun = RunTool({"/Target", dot, "/Count", "0", "/Test"});
        const ChildResult refused = RunTool({"/Target", dot, "/Count", "0"});
        std::filesystem::current_path(saved);
        const std::string same = "FAILED -> [a.log] the target folder is the source folder\nDONE   -> 0 moved\n";
        for (const ChildResult* run : {&dryRun, &refused}) {
            EXPECT_EQ(run->out, shown + line + same);
            EXPECT_EQ(run->status, 2);
        }
        EXPECT_EQ(ReadFile(source + separator + "a.log"), "a");
    }
}

TEST(ToolSwitches, FolderNamedLikeASwitchWordSwitchesNothingOnPosix) {
    if (!kOsSwitchBeginsField) GTEST_SKIP() << "Windows finds switch words after any '-' or '/'";
    TempFolder temp;
    for (const char* word : {"debug", "unique", "window", "append"}) {
        SCOPED_TRACE(word);
        const ChildResult run = RunTool({"/Source", temp.MakeFolder(word), "/Test"});
        EXPECT_EQ(run.out, "TARGET -> []\nDONE   -> 0 moved\n");
        EXPECT_EQ(run.status, 0);
    }
    const ChildResult debug = RunTool({"/Source", temp.Path(), "-debug", "/Test"});
    EXPECT_EQ(debug.out.rfind("Quarnel v0.50", 0), 0u) << "a switch word that begins its field still counts:\n"
                                                       << debug.out;
}

// The support that later tool-level tests of permission failures build on:
// the real program, run as an unprivileged user.
TEST(ToolUnprivileged, RunsAsAnUnprivilegedUser) {
    if (const std::string reason = UnprivilegedSkipReason(); !reason.empty()) GTEST_SKIP() << reason;
    const ChildResult usage = RunProgramUnprivileged({ToolPath()});
    EXPECT_EQ(usage.out, kUsageText);
    EXPECT_EQ(usage.status, 0) << usage.err;
}

TEST(ToolUnprivileged, AProgramThatCannotBeStartedSaysWhy) {
    const ChildResult missing = RunProgramUnprivileged({ToolPath() + ".missing"});
    EXPECT_EQ(missing.status, 127);
    EXPECT_NE(missing.err.find("unprivileged"), std::string::npos) << missing.err;
}

}  // namespace
