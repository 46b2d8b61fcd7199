// The text helpers: lengths, bounded copies and letter-case-blind comparison.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "child.h"
#include "fatal.h"
#include "quarnel/diag.h"
#include "quarnel/strings.h"

namespace {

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
        {"hello", 6, 1, "hello"}, {"hello", 5, 0, "hell"}, {"hello", 1, 0, ""},
        {"", 1, 1, ""},           {"hello", 0, 0, nullptr}, {"hello", -1, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.source << " in " << c.capacity);
        char buffer[8];
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(StrCopyN(buffer, c.source, c.capacity), c.result);
        if (c.stored == nullptr) {
            EXPECT_EQ(buffer[0], '#') << "nothing written without room for a terminator";
        } else {
            EXPECT_STREQ(buffer, c.stored);
            EXPECT_EQ(buffer[c.capacity], '#') << "nothing written past the capacity";
        }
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
        {"MoveOld", "moveold", 1, 1}, {"MoveOld", "Move", 0, 1}, {"Move", "MoveOld", 0, 0},
        {"abc", "", 0, 1},            {"", "", 1, 1},            {"[", "{", 0, 0},
        {"\xc4", "\xe4", 0, 0},       {"a@", "A`", 0, 0},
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

CHILD_SCENARIO(StrCopyNullSource) {
    DiagStartup("debug.log", kDiagConsole | kDiagNoNotice);
    char buffer[4];
    StrCopyN(buffer, nullptr, sizeof buffer);
}

TEST(StringsFatal, MissingPointer) {
    ExpectFatal(RunChild("StrCopyNullSource"), "Pointer is NULL\n", "quarnel-str");
}

}  // namespace
