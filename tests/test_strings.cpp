// The text helpers: lengths, bounded copies, letter-case-blind comparison,
// numbers and paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "channel.h"
#include "child.h"
#include "codepages.h"
#include "fatal.h"
#include "guarded.h"
#include "platform.h"
#include "quarnel/diag.h"
#include "quarnel/strings.h"
#include "quarnel/strings_internal.h"

namespace {

const std::string kSixtyEightZeros(68, '0');
const std::string kSeventyDigits(70, '1');

TEST(Strings, LengthCopyAndAppend) {
    char buffer[16] = "abc";
    EXPECT_EQ(StrLength(""), 0);
    EXPECT_EQ(StrLength(buffer), 3);
    EXPECT_EQ(StrAppend(buffer, "de"), 1);
    EXPECT_STREQ(buffer, "abcde");
    EXPECT_EQ(StrCopy(buffer, "xy"), 1);
    EXPECT_STREQ(buffer, "xy");
}

TEST(Strings, CopyNKeepsTheTerminatorInsideTheCapacity) {
    struct Case {
        const char* source;
        int32_t capacity;
        int32_t result;
        const char* stored;
    };
    const Case cases[] = {
        {"hello", 6, 1, "hello"}, {"hello", 5, 0, "hell"},  {"hello", 1, 0, ""},
        {"", 1, 1, ""},           {"hello", 0, 0, nullptr}, {"hello", -1, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.source << " in " << c.capacity);
        char buffer[8];
        FillWithGuards(buffer);
        EXPECT_EQ(StrCopyN(buffer, c.source, c.capacity), c.result);
        ExpectStoredWithin(buffer, c.capacity, c.stored);
    }
}

TEST(Strings, NoCaseComparisonFoldsAsciiLettersOnly) {
    struct Case {
        const char* first;
        const char* second;
        int32_t equal;
        int32_t prefix;  // second is a prefix of first
    };
    const Case cases[] = {
        {"MoveOld", "moveold", 1, 1},
        {"MoveOld", "Move", 0, 1},
        {"Move", "MoveOld", 0, 0},
        {"abc", "", 0, 1},
        {"", "", 1, 1},
        {"[", "{", 0, 0},
        {"\xc4", "\xe4", 0, 0},
        {"a@", "A`", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.first << "\" / \"" << c.second << '"');
        EXPECT_EQ(StrEqualNoCase(c.first, c.second), c.equal);
        EXPECT_EQ(StrPrefixNoCase(c.first, c.second), c.prefix);
    }
}

TEST(Strings, FindNoCase) {
    const char text[] = "run -DEBUG now";
    const char* found = text;
    EXPECT_EQ(StrFindNoCase(text, "debug", &found), 1);
    EXPECT_EQ(found, text + 5);
    EXPECT_EQ(StrFindNoCase(text, "", &found), 1);
    EXPECT_EQ(found, text);
    EXPECT_EQ(StrFindNoCase(text, "later", &found), 0);
    EXPECT_EQ(found, nullptr);
    found = text;
    EXPECT_EQ(StrFindNoCase("", "", &found), 0) << "an empty text finds nothing";
    EXPECT_EQ(found, nullptr);
}

TEST(StrToInt64, DecimalAndHexadecimalNumbersAtTheStart) {
    struct Case {
        int line;
        std::string text;
        int64_t value;
    };
    const Case cases[] = {
        {__LINE__, "0x1F", 31},
        {__LINE__, "0X1f", 31},
        {__LINE__, "0x", 0},
        {__LINE__, "0xg", 0},
        {__LINE__, "0x1g", 1},
        {__LINE__, "0xFFFFFFFFFFFFFFFF", -1},
        {__LINE__, "", 0},
        {__LINE__, "abc", 0},
        {__LINE__, " 5", 0},
        {__LINE__, "007", 7},
        {__LINE__, "-12abc", -12},
        {__LINE__, "+7", 7},
        {__LINE__, "12-3", 12},  // signs anywhere belong to the run; the parse stops at the second
        {__LINE__, "--5", 0},
        {__LINE__, "+-3", 0},
        {__LINE__, "-0x10", 0},  // a sign before 0x makes a decimal run, "-0"
        {__LINE__, "9223372036854775807", INT64_MAX},
        {__LINE__, "9223372036854775808", INT64_MIN},
        {__LINE__, "-9223372036854775808", INT64_MIN},
        {__LINE__, "18446744073709551617", 1},
        {__LINE__, kSixtyEightZeros + "5", 5},  // 69 characters: the longest run accepted
        {__LINE__, "0x" + kSixtyEightZeros + "f", 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line << ": [" << c.text << "]");
        EXPECT_EQ(StrToInt64(c.text.c_str()), c.value);
        EXPECT_EQ(StrToInt(c.text.c_str()), c.value);
    }
    EXPECT_EQ(StrToInt64(nullptr), 0);
}

TEST(StrToInt32Checked, TakesOnlyANumberInTheSigned32BitRange) {
    struct Case {
        int line;
        std::string text;
        int32_t result;
        int32_t value;  // 99: untouched
    };
    const Case cases[] = {
        {__LINE__, "3", 1, 3},
        {__LINE__, "0", 1, 0},
        {__LINE__, "-2", 1, -2},
        {__LINE__, "+7", 1, 7},
        {__LINE__, "0x10", 1, 16},
        {__LINE__, "0X7fffffff", 1, INT32_MAX},
        {__LINE__, "2147483647", 1, INT32_MAX},
        {__LINE__, "-2147483648", 1, INT32_MIN},
        // A sign before 0x.
        {__LINE__, "-0x10", 1, -16},
        {__LINE__, "+0x2", 1, 2},
        {__LINE__, "-0x2", 1, -2},
        {__LINE__, "-0x80000000", 1, INT32_MIN},
        {__LINE__, "-0x080000000", 1, INT32_MIN},
        {__LINE__, "-0x80000001", 0, 99},
        {__LINE__, "+0x80000000", 0, 99},
        {__LINE__, "-0x", 0, 99},
        {__LINE__, "-0x100000000", 0, 99},  // nine digits that would wrap
        {__LINE__, "-0002147483648", 1, INT32_MIN},
        {__LINE__, kSixtyEightZeros + "5", 1, 5},
        // A number followed by other text.
        {__LINE__, "12abc", 0, 99},
        {__LINE__, "1O", 0, 99},
        {__LINE__, "7.5", 0, 99},
        {__LINE__, "12-3", 0, 99},
        {__LINE__, "3 ", 0, 99},
        {__LINE__, "0x-2", 0, 99},  // a sign goes before the 0x
        {__LINE__, "0x+2", 0, 99},
        {__LINE__, "--0x2", 0, 99},
        {__LINE__, "0x1g", 0, 99},
        // No number at all.
        {__LINE__, "", 0, 99},
        {__LINE__, "abc", 0, 99},
        {__LINE__, "/Delete", 0, 99},
        {__LINE__, " 5", 0, 99},
        {__LINE__, "-", 0, 99},
        {__LINE__, "--5", 0, 99},
        {__LINE__, "+-3", 0, 99},
        {__LINE__, "0x", 0, 99},
        {__LINE__, "0xg", 0, 99},
        // Outside the range, also where 64 bits wrap back into it.
        {__LINE__, "2147483648", 0, 99},
        {__LINE__, "-2147483649", 0, 99},
        {__LINE__, "4294967296", 0, 99},
        {__LINE__, "4294967297", 0, 99},
        {__LINE__, "0x80000000", 0, 99},
        {__LINE__, "0xFFFFFFFF", 0, 99},
        {__LINE__, "0x10000000000000001", 0, 99},
        {__LINE__, "18446744073709551617", 0, 99},
        {__LINE__, "-18446744073709551615", 0, 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line << ": [" << c.text << "]");
        int32_t value = 99;
        EXPECT_EQ(StrToInt32Checked(c.text.c_str(), &value), c.result);
        EXPECT_EQ(value, c.value);
    }
}

TEST(StrParseInt64, StoresTheValueAndSaysWhetherTheTextEndedThere) {
    struct Case {
        int line;
        const char* text;
        int64_t value;
        int32_t result;
    };
    const Case cases[] = {
        {__LINE__, "123", 123, 1},
        {__LINE__, "-1", -1, 1},
        {__LINE__, "-0x1f", -31, 1},
        {__LINE__, "+0X10", 16, 1},
        {__LINE__, "", 0, 1},
        {__LINE__, "-", 0, 1},
        {__LINE__, "0x", 0, 1},
        {__LINE__, "0x1g", 1, 0},
        {__LINE__, "12-3", 12, 0},
        {__LINE__, "--5", 0, 0},
        {__LINE__, "18446744073709551617", 1, 1},
        {__LINE__, "-18446744073709551615", 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line << ": [" << c.text << "]");
        int64_t value = 99;
        EXPECT_EQ(StrParseInt64(c.text, &value), c.result);
        EXPECT_EQ(value, c.value);
    }
}

CHILD_SCENARIO(DecimalRunTooLong) {
    StartTestChannel();
    StrToInt64((kSeventyDigits + " rest").c_str());
}
CHILD_SCENARIO(HexRunTooLong) {
    StartTestChannel();
    StrToInt64(("0x" + kSeventyDigits + "g").c_str());
}

TEST(StrToInt64Fatal, RunOfSeventyCharacters) {
    ExpectFatal(RunChild("DecimalRunTooLong"), "Input AtoI string too large (" + kSeventyDigits + " rest)\n",
                "quarnel-str");
    ExpectFatal(RunChild("HexRunTooLong"), "Input AtoI string too large (" + kSeventyDigits + "g)\n", "quarnel-str");
}

struct PathCase {
    int line;
    int32_t mode;
    std::string path;
    std::string normal;
    const char* posix = nullptr;  // the POSIX twin's result where it differs (drives and shares are names there)
};

// Written with '\\' as the separator; the POSIX twin has '/' in its place.
const PathCase kPathCases[] = {
    {__LINE__, 1, "C:\\a\\b\\..\\c", "C:\\a\\c\\"},
    {__LINE__, 1, "C:/x/./y", "C:\\x\\y\\"},
    {__LINE__, 1, "C:\\a\\b\\..", "C:\\a\\"},
    {__LINE__, 1, ".", ""},
    {__LINE__, 1, "C:\\a\\", "C:\\a\\"},
    {__LINE__, 1, "", ""},
    {__LINE__, 0, "C:\\a\\b\\", "C:\\a\\b"},
    {__LINE__, 0, "a\\..\\", "a\\.."},  // the separator goes first, so the final dots stay
    {__LINE__, 0, "C:\\a\\b\\..", "C:\\a\\b\\.."},
    {__LINE__, 0, "\\", ""},
    {__LINE__, 0, "", ""},
    {__LINE__, 2, "C:\\a\\", "C:\\a"},
    // Dots count only as whole components.
    {__LINE__, 1, "C:\\a.\\b", "C:\\a.\\b\\"},
    {__LINE__, 1, "a..\\.b\\...\\c.", "a..\\.b\\...\\c.\\"},
    {__LINE__, 1, "x.\\..\\y", "y\\"},
    {__LINE__, 1, ".\\.\\a\\.", "a\\"},
    {__LINE__, 1, "a\\.\\..\\b", "b\\"},
    {__LINE__, 1, "x\\..", ""},  // the current folder
    // A relative path keeps the ".." it has nothing to drop for.
    {__LINE__, 1, "..", "..\\"},
    {__LINE__, 1, "..\\logs", "..\\logs\\"},
    {__LINE__, 1, "..\\..\\logs", "..\\..\\logs\\"},
    {__LINE__, 1, "a\\..\\..\\x", "..\\x\\"},
    {__LINE__, 1, "a\\b\\..\\..\\..\\x\\..\\y", "..\\y\\"},
    // At a root a ".." stays at the root.
    {__LINE__, 1, "\\..\\x", "\\x\\"},
    {__LINE__, 1, "\\a\\..\\..", "\\"},
    {__LINE__, 1, "C:\\..\\x", "C:\\x\\", "x/"},
    {__LINE__, 1, "C:\\a\\b\\..\\..\\..\\x", "C:\\x\\", "x/"},
    {__LINE__, 1, "C:\\..", "C:\\", ""},
    {__LINE__, 1, "\\\\server\\share\\..\\x", "\\\\server\\share\\x\\", "//server/x/"},
    {__LINE__, 1, "\\\\server\\..", "\\\\server\\..\\", "//"},
    // A drive without a separator is relative to that drive's own folder;
    // alone it names that folder, and a separator would make it the root.
    {__LINE__, 1, "Y:", "Y:", "Y:/"},
    {__LINE__, 1, "Y:.", "Y:", "Y:./"},
    {__LINE__, 1, "Y:sub\\..", "Y:", ""},
    {__LINE__, 1, "y:././", "y:", "y:./"},  // found by fuzz_paths: normalised again it became the root
    {__LINE__, 1, "Y:\\", "Y:\\"},
    {__LINE__, 0, "Y:\\", "Y:"},  // mode 0 still drops the separator
    {__LINE__, 0, "Y:", "Y:"},
    {__LINE__, 1, "C:..\\x", "C:..\\x\\"},
    {__LINE__, 1, "C:x\\..\\..\\y", "C:..\\y\\", "../y/"},
    {__LINE__, 1, "C:.\\x", "C:x\\", "C:./x/"},
    // A name with a colon that comes to stand first does not become a drive.
    {__LINE__, 1, ".\\e:x", ".\\e:x\\", "e:x/"},
    {__LINE__, 1, "a\\..\\e:.\\y", ".\\e:.\\y\\", "e:./y/"},
};

// Normalises a copy of path in a buffer with room for exactly one more character.
std::string Normalized(const std::string& path, int32_t mode, const PathSyntax& syntax,
                       const OsCodePage& page = CodePage1252()) {
    std::vector<char> buffer(path.begin(), path.end());
    buffer.resize(path.size() + 2, '\0');
    EXPECT_EQ(PathNormalizeWith(buffer.data(), mode, syntax, page), 1);
    return buffer.data();
}

std::string WithSlashes(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// A path of single bytes reads the same in a double-byte code page.
TEST(PathNormalize, WindowsSeparators) {
    for (const PathCase& c : kPathCases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line << ": [" << c.path << "] mode " << c.mode);
        EXPECT_EQ(Normalized(c.path, c.mode, kWindowsPathSyntax), c.normal);
        EXPECT_EQ(Normalized(c.path, c.mode, kWindowsPathSyntax, CodePage932()), c.normal);
        if (c.mode == 1) {
            EXPECT_EQ(Normalized(c.normal, 1, kWindowsPathSyntax), c.normal) << "normalised again";
        }
    }
}

// Under code page 932 the trail byte of a character may be 0x5C, '\\' by
// itself: it is part of its character, never a separator.
TEST(PathNormalize, TrailBytesOfCodePage932) {
    const char so[] = "\x83\x5C";     // katakana so
    const char table[] = "\x95\x5C";  // the kanji for a table
    const std::string s = so;
    const std::string t = table;
    const PathCase cases[] = {
        {__LINE__, 1, "C:\\dst" + s, "C:\\dst" + s + "\\"},
        {__LINE__, 0, "C:\\dst" + s + "\\", "C:\\dst" + s},
        {__LINE__, 0, "C:\\dst" + s, "C:\\dst" + s},
        {__LINE__, 1, "C:/dst" + s + "/x", "C:\\dst" + s + "\\x\\"},
        {__LINE__, 1, "C:\\a" + s + "\\..\\b", "C:\\b\\"},
        {__LINE__, 1, "C:\\" + t + "\\.\\x", "C:\\" + t + "\\x\\"},
        {__LINE__, 1, t + "\\..\\x", "x\\"},
        {__LINE__, 1, "a\\" + t + "\\..\\..\\x", "x\\"},
        {__LINE__, 1, "a" + s + "..\\b", "a" + s + "..\\b\\"},  // no ".." stands after the trail byte
        {__LINE__, 1, "C:\\x" + s + ".\\y", "C:\\x" + s + ".\\y\\"},
        {__LINE__, 1, "\\\\srv" + s + "\\share\\..\\x", "\\\\srv" + s + "\\share\\x\\"},
        {__LINE__, 1, "C:\\a\x83", "C:\\a\x83"},  // a separator would be the lead byte's trail
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line << " mode " << c.mode);
        EXPECT_EQ(Normalized(c.path, c.mode, kWindowsPathSyntax, CodePage932()), c.normal);
    }
}

TEST(PathNormalize, LastCharacterOfCodePage932) {
    const OsCodePage page = CodePage932();
    const char text[] = "a\x83\x5C";
    EXPECT_EQ(StrLastChar(text, page), text + 1);
    EXPECT_EQ(StrLastChar(text, CodePage1252()), text + 2);
    EXPECT_EQ(StrLastChar("", page)[0], '\0');
    const char cut[] = "a\x83";  // a lead byte with nothing after it counts by itself
    EXPECT_EQ(StrLastChar(cut, page), cut + 1);
}

TEST(PathNormalize, PosixSeparators) {
    for (const PathCase& c : kPathCases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line << ": [" << c.path << "] mode " << c.mode);
        const std::string normal = c.posix != nullptr ? c.posix : WithSlashes(c.normal);
        EXPECT_EQ(Normalized(WithSlashes(c.path), c.mode, kPosixPathSyntax), normal);
        if (c.mode == 1) {
            EXPECT_EQ(Normalized(normal, 1, kPosixPathSyntax), normal) << "normalised again";
        }
    }
}

TEST(PathNormalize, BackslashIsAnOrdinaryCharacterOnPosix) {
    EXPECT_EQ(Normalized("a\\.\\b", 1, kPosixPathSyntax), "a\\.\\b/");
    EXPECT_EQ(Normalized("dir\\", 0, kPosixPathSyntax), "dir\\");
    EXPECT_EQ(Normalized("a\\..\\b/../c", 1, kPosixPathSyntax), "c/");
}

TEST(PathNormalize, EndsInSeparator) {
    const std::string separator(1, kOsPathSeparator);
    EXPECT_EQ(PathEndsInSeparator(""), 0);
    EXPECT_EQ(PathEndsInSeparator(("a" + separator).c_str()), 1);
    EXPECT_EQ(PathEndsInSeparator(("a" + separator + "b").c_str()), 0);
}

TEST(PathNormalize, UsesThisPlatformsRules) {
    char path[16] = "C:/a/b/..";
    EXPECT_EQ(PathNormalize(path, 1), 1);
    EXPECT_STREQ(path, BuiltForWindows() ? "C:\\a\\" : "C:/a/");
    char drive[16] = "C:/../x";
    EXPECT_EQ(PathNormalize(drive, 1), 1);
    EXPECT_STREQ(drive, BuiltForWindows() ? "C:\\x\\" : "x/") << "a drive is a root on Windows only";
}

CHILD_SCENARIO(StrCopyNullSource) {
    StartTestChannel();
    char buffer[4];
    StrCopyN(buffer, nullptr, sizeof buffer);
}

TEST(StringsFatal, MissingPointer) { ExpectFatal(RunChild("StrCopyNullSource"), "Pointer is NULL\n", "quarnel-str"); }

}  // namespace
