// The Windows calls of the OS layer that the file actions stand on: the
// command interpreter, the ANSI code page, names looked up with the wide
// calls, and file identity; and the system's reason for a folder that
// cannot be listed.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "child.h"
#include "codepages.h"
#include "files.h"
#include "guarded.h"
#include "platform.h"
#include "quarnel/os/os.h"
#include "quarnel/os/os_win32_internal.h"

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
    const int32_t status = OsRunCommand(command.c_str(), kOsCommandBaseMilliseconds);
    _putenv(("COMSPEC=" + saved).c_str());
    EXPECT_EQ(status, 0);
    const char* root = std::getenv("SystemRoot");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(ReadFile(seen), "\"" + std::string(root) + "\\system32\\cmd.exe\" /d /c " + command);
}

TEST(OsRunCommand, GivesTheInterpretersExitStatus) {
    EXPECT_EQ(OsRunCommand("exit 3", kOsCommandBaseMilliseconds), 3);
    EXPECT_EQ(OsRunCommand("rem nothing", kOsCommandBaseMilliseconds), 0);
}

// A command is composed whole or not at all: 1,023 bytes and the terminator
// fill its text exactly; with one byte more nothing of it is kept, and
// nothing is written past the text.
TEST(OsComposeCommand, CommandFitsItsTextWholeOrNotAtAll) {
    struct Row {
        int line;
        std::size_t length;
        int32_t fits;
    };
    const Row rows[] = {{__LINE__, 6, 1}, {__LINE__, 1023, 1}, {__LINE__, 1024, 0}, {__LINE__, 1500, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "line " << row.line);
        const std::string path(row.length - 6, 'p');
        char command[kOsCommandCapacity + 8];
        FillWithGuards(command);
        EXPECT_EQ(OsComposeCommand(command, {"del \"", path.c_str(), "\""}), row.fits);
        ExpectStoredWithin(command, kOsCommandCapacity, row.fits == 1 ? ("del \"" + path + "\"").c_str() : "");
    }
}

// A command that runs on and on (a loop that never ends here, a question
// asked again and again in a language whose No is not N) is ended once its
// time is up.
TEST(OsRunCommand, CommandThatNeverEndsIsEndedAtItsBound) {
    EXPECT_EQ(OsRunCommand("for /l %i in (1,0,2) do @rem", 300), kOsCommandEnded);
}

// What the code page read from the system must hold, per code page: its
// superscript digits one, two and three as it writes them (none where it only
// has look-alikes), and letters its fold takes for one (in UTF-8, each in the
// code page). The double-byte pages write full-width Latin, Greek and
// Cyrillic letters in two bytes.
struct CodePageFacts {
    uint32_t number;
    const char* superscripts[3];
    std::vector<std::pair<std::string, std::string>> twins;
};

const CodePageFacts kCodePageFacts[] = {
    {1252, {"\xB9", "\xB2", "\xB3"}, {{"a", "A"}, {"\xC3\xA9", "\xC3\x89"}, {"\xC3\xBF", "\xC5\xB8"}}},
    {932,
     {"", "", ""},
     {{"a", "A"}, {"\xEF\xBD\x81", "\xEF\xBC\xA1"}, {"\xCE\xB1", "\xCE\x91"}, {"\xD0\xB6", "\xD0\x96"}}},
    {936, {"", "", ""}, {{"\xEF\xBD\x81", "\xEF\xBC\xA1"}, {"\xCE\xB1", "\xCE\x91"}, {"\xD0\xB6", "\xD0\x96"}}},
    {949, {"\xA9\xF6", "\xA9\xF7", "\xA9\xF8"}, {{"\xEF\xBD\x81", "\xEF\xBC\xA1"}, {"\xCE\xB1", "\xCE\x91"}}},
    {950, {"", "", ""}, {{"\xEF\xBD\x81", "\xEF\xBC\xA1"}, {"\xCE\xB1", "\xCE\x91"}}},
    {1251, {"", "", ""}, {{"\xD0\xB6", "\xD0\x96"}, {"\xD1\x91", "\xD0\x81"}}},
};

int32_t CompareNoCase(const OsCodePage& page, const std::string& first, const std::string& second) {
    return page.compareNoCase(first.data(), static_cast<int32_t>(first.size()), second.data(),
                              static_cast<int32_t>(second.size()));
}

// The table read from the system, in whichever code page the test runs
// (each has a test entry of its own, in its locale).
TEST(OsAnsiCodePage, FactsOfTheSystemsCodePage) {
    const OsCodePage* page = OsAnsiCodePage();
    const CodePageFacts* facts = nullptr;
    for (const CodePageFacts& row : kCodePageFacts) {
        if (row.number == page->number) facts = &row;
    }
    if (facts == nullptr) GTEST_SKIP() << "no facts here of code page " << page->number;
    if (page->number == 1252 || page->number == 932) {
        const OsCodePage expected = page->number == 932 ? CodePage932() : CodePage1252();
        for (int byte = 0; byte < 256; ++byte) {
            SCOPED_TRACE(testing::Message() << "byte 0x" << std::hex << byte);
            EXPECT_EQ(page->lead[byte], expected.lead[byte]);
        }
    }
    for (int digit = 0; digit < 3; ++digit) {
        SCOPED_TRACE(testing::Message() << "superscript " << digit);
        EXPECT_STREQ(page->superscripts[digit], facts->superscripts[digit]);
    }
    for (const auto& [lower, upper] : facts->twins) {
        const std::string small = AnsiFromUtf8(lower);
        const std::string capital = AnsiFromUtf8(upper);
        SCOPED_TRACE(lower + " " + upper);
        EXPECT_NE(small, capital);
        EXPECT_EQ(CompareNoCase(*page, small, capital), 0);
        EXPECT_EQ(CompareNoCase(*page, small + "x.log", capital + "X.LOG"), 0);
        EXPECT_LT(CompareNoCase(*page, small, small + "b"), 0);
        EXPECT_GT(CompareNoCase(*page, "b" + small, "a" + capital), 0);
    }
    EXPECT_NE(CompareNoCase(*page, "\xDF", "SS"), 0);  // no fold makes one character two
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
        for (const char* name : {"plain.log",
                                 "a\xEF\xBC\x85"
                                 "b.txt",
                                 "longfilename.txt", "\xC3\xA9t\xC3\xA9.txt"}) {
            MakeNamed(folder, name, name);
        }
        folder.MakeFolder("sub");
        alias = ShortNameOf(folder.PathOf("longfilename.txt"));
    }

    std::string In(const std::string& name) const { return folder.PathOf(name); }

    TempFolder folder;
    std::string alias;
};

struct Matched {
    int32_t count;
    int32_t exact;
    int32_t folder;
};

struct MatchCase {
    int line;
    std::string pattern;  // in the folder
    std::string name;     // the name to be matched exactly
    Matched expected;
};

TEST_F(OsNames, MatchSeesTheRealNames) {
    // e with acute accent: in code page 1252, not in 932, whose listing gives e.
    const std::string ete = AnsiFromUtf8("\xC3\xA9t\xC3\xA9.txt");
    const Matched eteMatch = ete == "\xE9t\xE9.txt" ? Matched{1, 1, 0} : Matched{0, 0, 0};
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
        OsNameMatch match = {9, 9, 9, 9};
        EXPECT_EQ(OsMatchName(In(c.pattern).c_str(), c.name.c_str(), &match), 1);
        EXPECT_EQ(match.count, c.expected.count);
        EXPECT_EQ(match.exact, c.expected.exact);
        EXPECT_EQ(match.folder, c.expected.folder);
    }
    // The attributes of the first entry, which the dry run's refusals read.
    const std::string readOnly = folder.MakeFile("read-only.log", "r");
    SetFileAttributesA(readOnly.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
    OsNameMatch attributes = {};
    OsMatchName(readOnly.c_str(), "read-only.log", &attributes);
    EXPECT_EQ(attributes.attributes & (kOsAttributeReadOnly | kOsAttributeHidden | kOsAttributeSystem),
              kOsAttributeReadOnly | kOsAttributeHidden);
    SetFileAttributesA(readOnly.c_str(), FILE_ATTRIBUTE_NORMAL);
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

// The folder made absolute with the wide call and held to its exact ANSI
// form; drive-relative forms as Windows reads them (here on the current
// folder's own drive).
TEST(OsAbsoluteFolder, ResolvesAgainstTheCurrentFolder) {
    TempFolder folder;
    const std::string drive = folder.Path().substr(0, 2);
    const fs::path saved = fs::current_path();
    fs::current_path(folder.Path());
    struct Row {
        int line;
        std::string path;
        std::string absolute;
    };
    const Row rows[] = {
        {__LINE__, "sub\\", folder.PathOf("sub\\")},
        {__LINE__, "sub", folder.PathOf("sub\\")},
        {__LINE__, "", folder.Path() + "\\"},
        {__LINE__, drive, folder.Path() + "\\"},
        {__LINE__, drive + "sub", folder.PathOf("sub\\")},
        {__LINE__, drive + "\\", drive + "\\"},
        // Dots and blanks that end the last component go, as Windows reads a
        // path that ends there: the separator comes after, never before.
        {__LINE__, "logs...", folder.PathOf("logs\\")},
        {__LINE__, "logs...\\", folder.PathOf("logs\\")},
        {__LINE__, "logs. . ", folder.PathOf("logs\\")},
        {__LINE__, "sub\\..\\", folder.Path() + "\\"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "line " << row.line);
        char absolute[320] = "x";
        int32_t length = -1;
        EXPECT_EQ(OsAbsoluteFolder(row.path.c_str(), absolute, sizeof absolute, &length), kOsAbsoluteDone);
        EXPECT_EQ(std::string(absolute), row.absolute);
        EXPECT_EQ(length, static_cast<int32_t>(row.absolute.size()));
    }
    char absolute[320] = "x";
    int32_t length = -1;
    EXPECT_EQ(OsAbsoluteFolder("sub\\", absolute, 4, &length), kOsAbsoluteFailed);
    EXPECT_STREQ(absolute, "");
    const std::string deep(kOsLongestPath - folder.Path().size() - 1, 'd');  // with the two separators: one too many
    EXPECT_EQ(OsAbsoluteFolder(deep.c_str(), absolute, sizeof absolute, &length), kOsAbsoluteTooLong);
    EXPECT_EQ(length, kOsLongestPath + 1);
    EXPECT_STREQ(absolute, "");
    EXPECT_EQ(OsAbsoluteFolder(deep.substr(1).c_str(), absolute, sizeof absolute, &length), kOsAbsoluteDone);
    EXPECT_EQ(length, kOsLongestPath);
    fs::current_path(saved);
}

// A folder whose name the code page lacks a character of: its ANSI form
// would name another folder ("log" and a Greek omega is "logO" in 1252).
TEST(OsAbsoluteFolder, FolderTheCodePageOnlyApproximates) {
    TempFolder base;
    const std::string omega = "log\xCE\xA9";
    const fs::path odd = ExactPath(base.Path()) / std::u8string(omega.begin(), omega.end());
    if (const std::string reason = CodePageSkipReason(1252); !reason.empty()) GTEST_SKIP() << reason;
    fs::create_directory(odd);
    const fs::path saved = fs::current_path();
    fs::current_path(odd);
    char absolute[320] = "x";
    int32_t length = 0;
    EXPECT_EQ(OsAbsoluteFolder("", absolute, sizeof absolute, &length), kOsAbsoluteInexact);
    EXPECT_STREQ(absolute, "");
    EXPECT_EQ(OsAbsoluteFolder("sub", absolute, sizeof absolute, &length), kOsAbsoluteInexact);
    char current[320] = "x";
    EXPECT_EQ(OsCurrentFolder(current, sizeof current), 0) << "the current folder's ANSI form names another";
    EXPECT_STREQ(current, "");
    fs::current_path(saved);
    EXPECT_EQ(OsCurrentFolder(current, sizeof current), 1);
    EXPECT_EQ(std::string(current), fs::current_path().string());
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
