// The /MATCH pattern against file names, with the code pages of test data.
#include <gtest/gtest.h>

#include <string>

#include "codepages.h"
#include "quarnel/os/os.h"
#include "rotaline/name_match.h"

namespace {

TEST(NameMatches, WildcardsAgainstTheWholeName) {
    struct Case {
        int line;
        const char* pattern;
        const char* name;
        int32_t exact;   // letter case as written
        int32_t folded;  // letters of the code page folded
    };
    const Case cases[] = {
        {__LINE__, "*.log", "app.log", 1, 1},
        {__LINE__, "*.log", "app.log.1", 0, 0},  // the whole name
        {__LINE__, "*.log", ".log", 1, 1},
        {__LINE__, "*.log", "app.LOG", 0, 1},
        {__LINE__, "app?.log", "app1.log", 1, 1},
        {__LINE__, "app?.log", "app.log", 0, 0},  // '?' is exactly one character
        {__LINE__, "app?.log", "app12.log", 0, 0},
        {__LINE__, "a*b*c", "aXbYbZc", 1, 1},
        {__LINE__, "a*b*c", "aXbYcZ", 0, 0},
        {__LINE__, "*", "", 1, 1},
        {__LINE__, "?", "", 0, 0},
        {__LINE__, "", "", 1, 1},
        {__LINE__, "", "x", 0, 0},
        {__LINE__, "**x**", "x", 1, 1},
        {__LINE__, "*.*", "README", 1, 1},  // as on Windows, also a name without a dot
        {__LINE__, "*.*", ".profile", 1, 1},
        {__LINE__, "*.*x", "README", 0, 0},
        {__LINE__, ".*", ".profile", 1, 1},
        {__LINE__, ".*", "profile", 0, 0},
        {__LINE__, "report", "report", 1, 1},
        {__LINE__, "report", "REPORT", 0, 1},
        {__LINE__, "report", "report ", 0, 0},
        {__LINE__, "\xE9t\xE9.txt", "\xC9T\xC9.TXT", 0, 1},  // 1252's own capitals
    };
    const OsCodePage page = CodePage1252();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line << ": [" << c.pattern << "] [" << c.name << "]");
        EXPECT_EQ(NameMatches(c.pattern, c.name, page, false), c.exact);
        EXPECT_EQ(NameMatches(c.pattern, c.name, page, true), c.folded);
    }
}

// Under code page 932 a double-byte character is one character for '?', and
// its trail byte is never a letter to fold nor a wildcard.
TEST(NameMatches, DoubleByteCharactersAreWhole) {
    struct Case {
        int line;
        std::string pattern;
        std::string name;
        int32_t matches;
    };
    const std::string table = "\x95\x5C";     // 表, its trail byte '\'
    const std::string katakana = "\x83\x5C";  // ソ
    const std::string wideA = "\x82\x60";     // full-width A: trail byte '`'
    const std::string wideLowerA = "\x82\x81";
    const Case cases[] = {
        {__LINE__, "?.log", table + ".log", 1},
        {__LINE__, "??.log", table + ".log", 0},
        {__LINE__, "*" + katakana, "dst" + katakana, 1},
        {__LINE__, "?" + katakana, "a" + katakana, 1},
        {__LINE__, "\x95*", table, 0},  // the lead byte takes the '*' for its trail byte
        {__LINE__, "\x95*", "\x95*", 1},
        {__LINE__, wideA, wideLowerA, 0},  // double-byte characters compare exactly
        {__LINE__, "*A",
         "x\x82"
         "a",
         0},  // a trail byte 'a' is no letter
    };
    const OsCodePage page = CodePage932();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line);
        EXPECT_EQ(NameMatches(c.pattern.c_str(), c.name.c_str(), page, true), c.matches);
    }
}

// Where names are UTF-8 (POSIX, and code page 65001), '?' and '*' take
// whole UTF-8 sequences, and a byte of no valid sequence is one character.
TEST(NameMatches, Utf8SequencesAreWhole) {
    struct Case {
        int line;
        std::string pattern;
        std::string name;
        int32_t matches;
    };
    const std::string eAcute = "\xC3\xA9";            // 2 bytes
    const std::string euro = "\xE2\x82\xAC";          // 3 bytes
    const std::string grinning = "\xF0\x9F\x98\x80";  // 4 bytes
    const Case cases[] = {
        {__LINE__, "?.log", eAcute + ".log", 1},
        {__LINE__, "??.log", eAcute + ".log", 0},
        {__LINE__, "?", euro, 1},
        {__LINE__, "?", grinning, 1},
        {__LINE__, "a?b", "a" + grinning + "b", 1},
        {__LINE__, "*\xA9.log", eAcute + ".log", 0},  // '*' never stops inside a character
        {__LINE__, "*" + eAcute, "x" + eAcute, 1},
        {__LINE__, eAcute + "*", eAcute + "t" + eAcute, 1},
        // Bytes of no valid sequence: one character each.
        {__LINE__, "?.log", "\xC3.log", 1},    // a lead byte with nothing after it
        {__LINE__, "??.log", "\xC3(.log", 1},  // a lead byte before a byte it does not take
        {__LINE__, "??", "\xC0\xAF", 1},       // an over-long form of '/'
        {__LINE__, "?", "\xC0\xAF", 0},
        {__LINE__, "???", "\xED\xA0\x80", 1},       // a surrogate
        {__LINE__, "????", "\xF4\x90\x80\x80", 1},  // above U+10FFFF
        {__LINE__, "??", "\xA9\xA9", 1},            // trail bytes alone
        {__LINE__, "?", "\xE2\x82", 0},             // a sequence cut short: two characters
    };
    for (const uint32_t number : {0u, 65001u}) {
        const OsCodePage page = {number, {}, {}, nullptr};  // letter case counts here
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "code page " << number << ", line " << c.line);
            EXPECT_EQ(NameMatches(c.pattern.c_str(), c.name.c_str(), page, false), c.matches);
        }
    }
    // Code page 1252 has a character per byte.
    EXPECT_EQ(NameMatches("??.log", (eAcute + ".log").c_str(), CodePage1252(), false), 1);
}

TEST(PatternHoldsSeparator, OnlyThePlatformsSeparators) {
    const OsCodePage page = CodePage932();
    EXPECT_EQ(PatternHoldsSeparator("*.log", page), 0);
    EXPECT_EQ(PatternHoldsSeparator("logs/*.log", page), 1);
    EXPECT_EQ(PatternHoldsSeparator("logs\\*.log", page), kOsPathSeparator == '\\' ? 1 : 0);
    EXPECT_EQ(PatternHoldsSeparator("\x95\x5C*.log", page), 0) << "a trail byte 0x5C is no separator";
}

}  // namespace
