// Tool-level tests: the real rotaline program, its whole output and its exit
// status.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fatal.h"
#include "files.h"
#include "platform.h"
#include "quarnel/cmdline_internal.h"
#include "quarnel/os/os.h"
#include "tool.h"

namespace {

struct ToolCase {
    int line;
    std::vector<std::string> arguments;
    std::string output;
    int status = 0;
};

// Each case runs in an empty current folder, so that a scan finds no file.
void CheckRuns(const std::vector<ToolCase>& cases) {
    TempFolder empty;
    const std::filesystem::path saved = std::filesystem::current_path();
    std::filesystem::current_path(empty.Path());
    for (const ToolCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line);
        const ChildResult run = RunTool(c.arguments);
        EXPECT_EQ(run.out, c.output);
        EXPECT_EQ(run.status, c.status);
    }
    std::filesystem::current_path(saved);
}

std::string EmptyScan(const std::string& target = "") { return "TARGET -> [" + target + "]\nDONE   -> 0 moved\n"; }

const std::string kRule(79, '=');

TEST(Tool, WithoutOptionsPrintsTheBannerAndUsage) { CheckRuns({{__LINE__, {}, kUsageText}}); }

TEST(Tool, OptionsAndUnknownCommands) {
    const std::string target = kOsPathSeparator == '\\' ? "C:/out" : "/tmp/out";
    const std::string shown = kOsPathSeparator == '\\' ? "C:\\out\\" : "/tmp/out/";
    const std::string myFiles = std::string("My Files") + kOsPathSeparator;
    CheckRuns({
        {__LINE__, {"/count", "3"}, EmptyScan()},
        {__LINE__, {"-COUNT", "3"}, EmptyScan()},
        {__LINE__, {"xCount", "3"}, "Unknown command [xCount]\nUnknown command [3]\n" + std::string(kRefusalText), 1},
        {__LINE__, {"Count", "3"}, "Unknown command [Count]\nUnknown command [3]\n" + std::string(kRefusalText), 1},
        {__LINE__, {"/Count", "0x10", "/Count", "-2", "/Count", "+12"}, EmptyScan()},
        {__LINE__, {"/Target", target, "/Source", "."}, EmptyScan(shown)},
        {__LINE__, {"/Target", "My Files", "/Test"}, EmptyScan(myFiles)},
        {__LINE__, {"/Target", "My Files", "/Test", "a\"b"}, "Unknown command [a\"b]\n" + std::string(kRefusalText), 1},
    });
}

TEST(Tool, DebugSwitchTakesEffectAndIsAnUnknownCommand) {
    CheckRuns({{__LINE__,
                {"-debug"},
                "Quarnel v0.50 (rev: 9.517.1219.01)\n"
                "====[Memory Init]" +
                    std::string(62, '=') + "\nMemory Initialized (Maximum)\n" + kRule + "\n" +
                    "Unknown command [-debug]\n" + EmptyScan() + "====[Memory Remove]" + std::string(60, '=') +
                    "\nMaximum Memory in use (2 / 0k)\n" + kRule + "\n"}});
}

TEST(Tool, OverLongFolderValueIsRefused) {
    for (const std::string option : {"/Source", "-TARGET"}) {
        SCOPED_TRACE(option);
        ExpectToolFatal(RunTool({option, std::string(150, 'd')}),
                        "Folder of " + option + " too long (150 characters, at most 149)\n", "winmain");
    }
}

// The raw command line is the program's path and the arguments, each quoted
// by the field rules and joined by blanks.
TEST(Tool, CommandLineOf320CharactersIsRefused) {
    std::string path;
    CmdQuoteArgument(&path, ToolPath().c_str());
    const int fill = 319 - static_cast<int>(path.size()) - 1;
    if (fill < 1) GTEST_SKIP() << "the program's path alone nearly fills the command line";
    // An unknown command is shown from the 150-character field buffer: cut to 149.
    const std::string shown(std::min(fill, 149), 'x');
    TempFolder empty;
    const std::filesystem::path saved = std::filesystem::current_path();
    std::filesystem::current_path(empty.Path());
    EXPECT_EQ(RunTool({std::string(fill, 'x')}).out, "Unknown command [" + shown + "]\n" + kRefusalText);
    std::filesystem::current_path(saved);
    ExpectToolFatal(RunTool({std::string(fill + 1, 'x')}), "Command line too long (320 characters, at most 319)\n",
                    "winmain");
}

TEST(Tool, ArgumentsTheCommandLineCannotCarryAreRefused) {
    if (BuiltForWindows()) GTEST_SKIP() << "Windows hands the program its command line as typed";
    ExpectToolFatal(RunTool({"/Target", "", "/Test"}),
                    "Argument 2 cannot be passed on as given: it is empty or ends in a blank\n", "winmain");
    ExpectToolFatal(RunTool({"/Source", "logs "}),
                    "Argument 2 cannot be passed on as given: it is empty or ends in a blank\n", "winmain");
}

// The current folder keeps one character of its 320 free for the separator:
// 318 characters fit, and are listed, 319 do not. One that does not fit stops
// nothing: the usage run prints the usage, and a scan lists the current
// folder by a relative path.
TEST(Tool, CurrentFolderTooLongStopsNothing) {
    if (BuiltForWindows()) GTEST_SKIP() << "Windows' ANSI calls keep the current folder within MAX_PATH";
    TempFolder temp;
    const std::filesystem::path saved = std::filesystem::current_path();
    const std::string longest = temp.MakeFolderOfLength(318);
    const std::string tooDeep = temp.MakeFolderOfLength(319);
    ASSERT_EQ(longest.size(), 318u);
    ASSERT_EQ(tooDeep.size(), 319u);
    std::filesystem::current_path(longest);
    const ChildResult fits = RunTool({"/Test"});
    std::filesystem::current_path(tooDeep);
    const ChildResult tooLong = RunTool({"/Test"});
    const ChildResult usage = RunTool({});
    std::filesystem::current_path(saved);
    EXPECT_EQ(fits.out, EmptyScan());  // with its separator and the listing's "*", 320 characters
    EXPECT_EQ(fits.status, 0);
    EXPECT_EQ(tooLong.out, EmptyScan());  // the current folder, listed by a relative path
    EXPECT_EQ(tooLong.status, 0);
    EXPECT_EQ(usage.out, kUsageText);
    EXPECT_EQ(usage.status, 0);
}

}  // namespace
