// The Windows calls of the OS layer that the file actions stand on: the
// command interpreter, the ANSI code page, names looked up with the wide
// calls, and file identity; and the system's reason for a folder that
// cannot be listed.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "child.h"
#include "codepages.h"
#include "files.h"
#include "platform.h"
#include "quarnel/os/os.h"

namespace fs = std::filesystem;

namespace {

CHILD_SCENARIO(WriteParentCommandLine) { std::ofstream(ChildArguments().at(0)) << ParentCommandLine(); }

// The interpreter's own command line, which its children can read: it names
// the system's cmd.exe by full path whatever COMSPEC says, and /d keeps the
// user's AutoRun commands from running first (Wine runs none of them, so
// their absence cannot be seen here).
TEST(OsRunCommand, StartsTheSystemsInterpreterByFullPathWithoutAutoRun) {
    TempFolder folder;
    const std::string seen = folder.PathOf("seen.txt");
    // Not begun with a quote, which the interpreter would take off with the last one.
    const std::string command = "call \"" + SelfPath() + "\" --child WriteParentCommandLine \"" + seen + "\"";
    const char* comspec = std::getenv("COMSPEC");
    const std::string saved = comspec != nullptr ? comspec : "";
    _putenv("COMSPEC=C:\\no\\such\\interpreter.exe");
    const int32_t status = OsRunCommand(command.c_str());
    _putenv(("COMSPEC=" + saved).c_str());
    EXPECT_EQ(status, 0);
    const char* root = std::getenv("SystemRoot");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(ReadFile(seen), "\"" + std::string(root) + "\\system32\\cmd.exe\" /d /c " + command);
}

TEST(OsRunCommand, GivesTheInterpretersExitStatus) {
    EXPECT_EQ(OsRunCommand("exit 3"), 3);
    EXPECT_EQ(OsRunCommand("rem nothing"), 0);
}

// The table read from the system agrees with the code page's own facts, in
// whichever of the two code pages the tests run (the double-byte one has a
// test entry of its own, under a Japanese locale).
TEST(OsAnsiCodePage, LeadBytesAndCapitalsOfTheSystemsCodePage) {
    const OsCodePage* page = OsAnsiCodePage();
    if (page->number != 1252 && page->number != 932) {
        GTEST_SKIP() << "the tables here are those of code pages 1252 and 932, not " << page->number;
    }
    const OsCodePage expected = page->number == 932 ? CodePage932() : CodePage1252();
    for (int byte = 0; byte < 256; ++byte) {
        SCOPED_TRACE(testing::Message() << "byte 0x" << std::hex << byte);
        EXPECT_EQ(page->lead[byte], expected.lead[byte]);
        EXPECT_EQ(page->upper[byte], expected.upper[byte]);
    }
    EXPECT_EQ(OsAnsiCodePage(), page) << "taken once";
}

fs::path MakeNamed(const TempFolder& folder, const std::string& utf8, const std::string& content) {
    const fs::path file = ExactPath(folder.Path()) / std::u8string(utf8.begin(), utf8.end());
    std::ofstream(file, std::ios::binary) << content;
    return file;
}

class OsNames : public testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : {"plain.log", "a\xEF\xBC\x85" "b.txt", "longfilename.txt", "\xC3\xA9t\xC3\xA9.txt"}) {
            MakeNamed(folder, name, name);
        }
        folder.MakeFolder("sub");
        alias = ShortNameOf(folder.PathOf("longfilename.txt"));
    }

    std::string In(const std::string& name) const { return folder.PathOf(name); }

    TempFolder folder;
    std::string alias;
};

struct MatchCase {
    int line;
    std::string pattern;  // in the folder
    std::string name;     // the name to be matched exactly
    OsNameMatch expected;
};

TEST_F(OsNames, MatchSeesTheRealNames) {
    // e with acute accent: in code page 1252, not in 932, whose listing gives e.
    const std::string ete = AnsiFromUtf8("\xC3\xA9t\xC3\xA9.txt");
    const OsNameMatch eteMatch = ete == "\xE9t\xE9.txt" ? OsNameMatch{1, 1, 0} : OsNameMatch{0, 0, 0};
    const MatchCase cases[] = {
        {__LINE__, "plain.log", "plain.log", {1, 1, 0}},
        {__LINE__, "PLAIN.LOG", "PLAIN.LOG", {1, 0, 0}},  // the real name is plain.log
        {__LINE__, ete, ete, eteMatch},
        {__LINE__, "a%b.txt", "a%b.txt", {0, 0, 0}},  // the look-alike's ANSI name finds nothing
        {__LINE__, "a?b.txt", "a%b.txt", {1, 0, 0}},  // and its wildcard finds the look-alike
        {__LINE__, "sub", "sub", {1, 1, 1}},
        {__LINE__, "*.log", "plain.log", {1, 1, 0}},
        {__LINE__, "*.txt", "longfilename.txt", {2, 0, 0}},
        {__LINE__, "missing", "missing", {0, 0, 0}},
    };
    for (const MatchCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line);
        OsNameMatch match = {9, 9, 9};
        EXPECT_EQ(OsMatchName(In(c.pattern).c_str(), c.name.c_str(), &match), 1);
        EXPECT_EQ(match.count, c.expected.count);
        EXPECT_EQ(match.exact, c.expected.exact);
        EXPECT_EQ(match.folder, c.expected.folder);
    }
    if (alias.empty()) GTEST_SKIP() << "this file system gives no short names";
    OsNameMatch match;
    OsMatchName(In(alias).c_str(), alias.c_str(), &match);
    EXPECT_EQ(match.count, 1) << "a short name answers for its file";
    EXPECT_EQ(match.exact, 0);
}

TEST_F(OsNames, FactsNameTheFileHoweverItIsReached) {
    OsFileFacts plain = {};
    OsFileFacts again = {};
    OsFileFacts other = {};
    ASSERT_EQ(OsFileFactsOf(In("plain.log").c_str(), &plain), 1);
    ASSERT_EQ(OsFileFactsOf(In("PLAIN.LOG").c_str(), &again), 1);
    ASSERT_EQ(OsFileFactsOf(In("longfilename.txt").c_str(), &other), 1);
    EXPECT_EQ(plain.size, 9u);
    EXPECT_EQ(plain.lastWriteTime, again.lastWriteTime);
    EXPECT_EQ(plain.id.volume, again.id.volume);
    EXPECT_EQ(plain.id.index, again.id.index);
    EXPECT_NE(plain.id.index, other.id.index);
    EXPECT_EQ(OsFileFactsOf(In("missing").c_str(), &other), 0);
    {
        const ExclusiveOpen held(In("plain.log"));
        ASSERT_TRUE(held.Held());
        EXPECT_EQ(OsFileFactsOf(In("plain.log").c_str(), &again), 1) << "a file another process holds";
    }
    if (alias.empty()) GTEST_SKIP() << "this file system gives no short names";
    ASSERT_EQ(OsFileFactsOf(In(alias).c_str(), &again), 1);
    EXPECT_EQ(again.id.index, other.id.index);
}

TEST(OsAbsolutePath, ResolvesAgainstTheCurrentFolder) {
    TempFolder folder;
    const fs::path saved = fs::current_path();
    fs::current_path(folder.Path());
    char absolute[320];
    const int32_t made = OsAbsolutePath("sub\\", absolute, sizeof absolute);
    fs::current_path(saved);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(std::string(absolute), folder.PathOf("sub\\"));
    EXPECT_EQ(OsAbsolutePath("sub\\", absolute, 4), 0);
    EXPECT_STREQ(absolute, "");
}

// The error of a failed search is the system's, and its text the system's
// message without the line end.
TEST(OsErrorText, IsTheSystemsMessage) {
    TempFolder folder;
    OsFindData entry = {};
    EXPECT_EQ(OsFindFirst(folder.PathOf("missing\\*").c_str(), &entry), nullptr);
    const int32_t error = OsLastError();
    EXPECT_EQ(error, ERROR_PATH_NOT_FOUND);
    char expected[256] = "";
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                        ERROR_PATH_NOT_FOUND, 0, expected, sizeof expected, nullptr);
    ASSERT_GT(length, 0u) << "the system has no message for it";
    std::string message(expected, length);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
    char text[256];
    EXPECT_EQ(OsErrorText(error, text, sizeof text), 1);
    EXPECT_EQ(text, message);
    EXPECT_EQ(OsErrorText(0x7ABCDEF, text, sizeof text), 1);
    EXPECT_STREQ(text, "system error 128699887") << "a number the system has no message for";
    char small[8];
    EXPECT_EQ(OsErrorText(error, small, sizeof small), 1);
    EXPECT_LT(std::string(small).size(), sizeof small);
}

}  // namespace
