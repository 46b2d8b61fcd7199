// The manual page against the program it documents: its option list is the
// usage text's, as the built tool prints it, its switch words are the ones
// the library acts on, and it explains every reason a FAILED line gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "files.h"
#include "platform.h"
#include "quarnel/diag.h"
#include "rotaline/actions.h"
#include "rotaline/apply.h"
#include "tool.h"

namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> ManualLines() {
    std::ifstream in(ROTALINE_MANUAL_PAGE, std::ios::binary);
    EXPECT_TRUE(in) << "cannot read " << ROTALINE_MANUAL_PAGE;
    std::ostringstream text;
    text << in.rdbuf();
    return Lines(text.str());
}

// A line of the page as a reader sees its words: without the macro that
// opens it, its quotes, font changes and escapes.
std::string Plain(std::string line) {
    if (!line.empty() && line[0] == '.') {
        const std::size_t blank = line.find(' ');
        line = blank == std::string::npos ? "" : line.substr(blank + 1);
    }
    line = std::regex_replace(line, std::regex(R"(\\f[BIRP])"), "");
    line = std::regex_replace(line, std::regex(R"(\\-)"), "-");
    line = std::regex_replace(line, std::regex(R"(\\\||\\&|")"), "");
    line = std::regex_replace(line, std::regex(R"(^\s+|\s+$)"), "");
    return line;
}

// The lines of the section with that heading, up to the next one.
std::vector<std::string> Section(const std::vector<std::string>& page, const std::string& heading) {
    std::vector<std::string> section;
    bool inside = false;
    for (const std::string& line : page) {
        if (line.rfind(".SH ", 0) == 0) {
            inside = Plain(line) == heading;
            continue;
        }
        if (inside) section.push_back(line);
    }
    EXPECT_FALSE(section.empty()) << "no section " << heading;
    return section;
}

// The tags of a section's tagged paragraphs: the line after each .TP.
std::vector<std::string> Tags(const std::vector<std::string>& section) {
    std::vector<std::string> tags;
    for (std::size_t i = 0; i + 1 < section.size(); ++i) {
        if (section[i] == ".TP") tags.push_back(Plain(section[i + 1]));
    }
    return tags;
}

// The options of the usage text as "/WORD value", the value without its
// brackets: the form of the page's tags.
std::vector<std::string> UsageOptions(const std::string& usage) {
    static const std::regex option(R"(^(?:Options:)?\s+(/[A-Z]+)(?: \[([a-z]+)\])?\s{2,}\S.*$)");
    std::vector<std::string> options;
    for (const std::string& line : Lines(usage)) {
        std::smatch match;
        if (!std::regex_match(line, match, option)) continue;
        options.push_back(match[2].matched ? match[1].str() + " " + match[2].str() : match[1].str());
    }
    return options;
}

std::string ToolUsage() {
    const ChildResult run = RunTool({});
    EXPECT_EQ(run.status, 0);
    return run.out;
}

// The switch words the library knows; each must also switch something on.
const std::vector<std::string> kSwitchWords = {"append",    "cachewrites", "debug",  "externalprint",
                                               "perthread", "timestamp",   "unique", "window"};

// The lines of the usage text that name an option, however they are laid out.
std::size_t OptionLineCount(const std::string& usage) {
    static const std::regex optionLine(R"(^(?:Options:)?\s+/.*$)");
    const std::vector<std::string> lines = Lines(usage);
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [](const std::string& line) { return std::regex_match(line, optionLine); }));
}

TEST(Manual, OptionListIsTheUsageTextsInItsOrder) {
    const std::string text = ToolUsage();
    const std::vector<std::string> usage = UsageOptions(text);
    ASSERT_EQ(usage.size(), OptionLineCount(text)) << "the usage text's option lines were not recognised";
    EXPECT_EQ(Tags(Section(ManualLines(), "OPTIONS")), usage);
}

TEST(Manual, SynopsisNamesEveryOption) {
    std::string synopsis;
    for (const std::string& line : Section(ManualLines(), "SYNOPSIS")) synopsis += Plain(line) + " ";
    for (const std::string& option : UsageOptions(ToolUsage())) {
        const std::string word = option.substr(0, option.find(' '));
        EXPECT_NE(synopsis.find(word + " "), std::string::npos) << word << " is missing from: " << synopsis;
    }
}

TEST(Manual, SwitchWordsAreTheLibrarysOwn) {
    std::vector<std::string> documented;
    for (const std::string& tag : Tags(Section(ManualLines(), "DIAGNOSTIC SWITCHES"))) {
        ASSERT_EQ(tag.rfind('-', 0), 0u) << "a switch tag without its '-': " << tag;
        documented.push_back(tag.substr(1));
    }
    std::sort(documented.begin(), documented.end());
    EXPECT_EQ(documented, kSwitchWords);
    for (const std::string& word : documented) {
        uint32_t flags = 0;
        DiagSwitches(&flags, ("rotaline -" + word).c_str());
        EXPECT_NE(flags, 0u) << "-" << word << " switches nothing on";
    }
    uint32_t flags = 0;
    DiagSwitches(&flags, "rotaline -debugger");
    EXPECT_EQ(flags, 0u);
}

// The block that closes the usage names the switch words, every one the
// library knows and no other.
TEST(Manual, UsageClosesWithEverySwitchWord) {
    const std::string usage = ToolUsage();
    const std::size_t from = usage.find("\nSwitches:");
    const std::size_t to = usage.find("\nExit:");
    ASSERT_TRUE(from != std::string::npos && to > from) << usage;
    const std::string block = usage.substr(from, to - from);
    std::vector<std::string> named;
    static const std::regex word(R"( -([a-z]+))");
    for (std::sregex_iterator at(block.begin(), block.end(), word), end; at != end; ++at) named.push_back((*at)[1]);
    std::sort(named.begin(), named.end());
    EXPECT_EQ(named, kSwitchWords);
}

// The text of an example line as the shell gets it: groff's escapes undone.
std::string Unescaped(std::string line) {
    line = std::regex_replace(line, std::regex(R"(\\-)"), "-");
    line = std::regex_replace(line, std::regex(R"(\\\(aq)"), "'");
    return std::regex_replace(line, std::regex(R"(\\e)"), "\\");
}

// The example that follows the paragraph which begins with lead.
std::string ExampleAfter(const std::string& lead) {
    const std::vector<std::string> page = ManualLines();
    auto at = std::find_if(page.begin(), page.end(), [&](const std::string& l) { return l.rfind(lead, 0) == 0; });
    EXPECT_NE(at, page.end()) << "no paragraph that begins: " << lead;
    at = std::find(at, page.end(), ".EX");
    EXPECT_TRUE(at != page.end() && at + 1 != page.end()) << "no example after: " << lead;
    return at != page.end() && at + 1 != page.end() ? Unescaped(at[1]) : "";
}

// The crontab recipe that mails only what went wrong prints nothing after a
// good run and every line of one that went wrong, a refused command line
// included: run as cron runs it, by /bin/sh, on real folders.
TEST(Manual, MailOnlyOnTroubleRecipeReportsEveryFailure) {
    if (BuiltForWindows()) GTEST_SKIP() << "the recipe is a crontab line, for /bin/sh";
    const std::string entry = ExampleAfter("To be mailed only about what went wrong");
    const std::string timeFields = "5 0 * * * ";
    ASSERT_EQ(entry.rfind(timeFields, 0), 0u) << entry;
    TempFolder logs, old;
    logs.MakeFile("app.log", "now");
    const auto run = [&](const std::string& source, const std::string& from, const std::string& to) {
        std::string command = ReplaceAll(entry.substr(timeFields.size()), "/usr/bin/rotaline", ToolPath());
        command = ReplaceAll(ReplaceAll(command, "/srv/app/logs", source), "/srv/app/old", old.Path());
        const ChildResult shell = RunProgram({"/bin/sh", "-c", ReplaceAll(command, from, to)});
        EXPECT_EQ(shell.status, 0) << shell.err;
        return shell.out;
    };
    EXPECT_EQ(run(logs.Path(), "", ""), "") << "a good run mails nothing";
    EXPECT_EQ(run(logs.Path(), "/COUNT 7", "/CUONT 7"),
              "rotaline ended with exit status 1:\nUnknown command [/CUONT]\nUnknown command [7]\n" +
                  std::string(kRefusalText) + "rotaline: Unknown command [/CUONT] and 1 more: nothing was done\n");
    const std::string missing = logs.PathOf("gone");
    EXPECT_EQ(run(missing, "", ""), "rotaline ended with exit status 2:\nError opening directory '" + missing +
                                        "/'\nrotaline: cannot list '" + missing + "/': " + std::strerror(ENOENT) +
                                        "\n");
    const std::string failed = run(logs.Path(), "/COUNT 7", "/COUNT 0 /TARGET " + logs.PathOf("nowhere"));
    EXPECT_EQ(failed.rfind("rotaline ended with exit status 2:\n", 0), 0u) << failed;
    EXPECT_NE(failed.find("\nFAILED -> [app.log] "), std::string::npos) << failed;
}

// Each reason stands as a tag of its own in the OUTPUT section, which says
// when it comes and what was left.
TEST(Manual, EveryReasonOfAFailedLineIsExplained) {
    const char* const reasons[] = {
        kRefusalNoTarget,      kRefusalTargetMissing,    kRefusalSameFolder,       kRefusalTargetExists,
        kRefusalTargetAnswers, kRefusalUnaddressable,    kRefusalUnread,           kRefusalCommandTooLong,
        kFailureNotListed,     kFailureChanged,          kFailureNotRegular,       kFailureHeldOpen,
        kFailureGone,          kFailureChangedSincePlan, kRefusalNameTooLongForGz, kFailureNotWhole,
        kFailureInUse,
    };
    std::vector<std::string> tags;
    for (const std::string& tag : Tags(Section(ManualLines(), "OUTPUT"))) tags.push_back(tag);
    const std::vector<std::string> section = Section(ManualLines(), "OUTPUT");
    for (std::size_t i = 0; i + 1 < section.size(); ++i) {
        if (section[i] == ".TQ") tags.push_back(Plain(section[i + 1]));
    }
    for (const char* reason : reasons) {
        EXPECT_NE(std::find(tags.begin(), tags.end(), reason), tags.end()) << "the manual does not explain: " << reason;
    }
}

TEST(Manual, TitleCarriesTheToolsVersion) {
    std::smatch banner;
    const std::string usage = ToolUsage();
    ASSERT_TRUE(std::regex_search(usage, banner, std::regex(R"(Rotaline version (\S+) )")));
    const std::vector<std::string> page = ManualLines();
    const auto title =
        std::find_if(page.begin(), page.end(), [](const std::string& l) { return l.rfind(".TH ", 0) == 0; });
    ASSERT_NE(title, page.end());
    EXPECT_NE(title->find("\"Rotaline " + banner[1].str() + "\""), std::string::npos) << *title;
}

}  // namespace
