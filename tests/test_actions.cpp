// The rules for names the Windows command interpreter is given: plain text
// rules, checked on every platform.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "codepages.h"
#include "rotaline/windows_names.h"

namespace {

struct NameCase {
    int line;
    const char* name;
    int32_t addressable;
};

TEST(WindowsNames, WhichNamesTheCallsAddressExactly) {
    const NameCase cases[] = {
        {__LINE__, "a.log", 1},
        {__LINE__, "a b & c (1) ^ ; , = .log", 1},
        {__LINE__, "%PATH%!x!.log", 1},  // made safe by the command name, not refused
        {__LINE__, ".hidden", 1},
        {__LINE__, "\xE9.log", 1},  // a character of the code page
        {__LINE__, "", 0},
        {__LINE__, "dot.", 0},
        {__LINE__, "blank ", 0},
        {__LINE__, "what?.log", 0},  // also how the listing shows a character it lost
        {__LINE__, "star*.log", 0},
        {__LINE__, "a:b", 0},
        {__LINE__, "a\"b", 0},
        {__LINE__, "a<b>c", 0},
        {__LINE__, "a|b", 0},
        {__LINE__, "a/b", 0},
        {__LINE__, "a\\b", 0},
        {__LINE__, "tab\there", 0},
        {__LINE__, "unit\x1Fseparator", 0},  // the last of the control characters
        {__LINE__, "delete\x7F.log", 1},     // not a control character to Windows
        {__LINE__, "CON", 0},
        {__LINE__, "con.txt", 0},
        {__LINE__, "Nul.tar.gz", 0},
        {__LINE__, "AUX .log", 0},  // blanks before the extension do not help
        {__LINE__, "prn", 0},
        {__LINE__, "COM1", 0},
        {__LINE__, "lpt9.log", 0},
        {__LINE__, "COM\xB9.log", 0},  // superscript one
        {__LINE__, "CONIN$", 0},
        {__LINE__, "conout$.txt", 0},
        {__LINE__, "COM0", 1},
        {__LINE__, "COM10", 1},
        {__LINE__, "LPT", 1},
        {__LINE__, "CONSOLE.log", 1},
        {__LINE__, "xcon.txt", 1},
        {__LINE__, "a.con", 1},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line << " [" << c.name << "]");
        EXPECT_EQ(WindowsNameAddressable(c.name, CodePage1252()), c.addressable);
    }
}

// The digit of COM and LPT may be a superscript one, two or three: the
// bytes 0xB9, 0xB2 and 0xB3 are those only in code page 1252 (in 932 they are
// half-width katakana, in 1251 the numero sign and Ukrainian letters), and
// code page 949 writes them in two bytes.
TEST(WindowsNames, SuperscriptDigitsOfDevicesPerCodePage) {
    OsCodePage page1251 = CodePage1252();
    page1251.number = 1251;
    for (char* digit : page1251.superscripts) digit[0] = '\0';
    OsCodePage page949 = CodePage1252();
    page949.number = 949;
    for (int byte = 0x81; byte <= 0xFE; ++byte) page949.lead[byte] = 1;
    const char* const superscripts949[] = {"\xA9\xF6", "\xA9\xF7", "\xA9\xF8"};
    for (int digit = 0; digit < 3; ++digit) std::strcpy(page949.superscripts[digit], superscripts949[digit]);
    struct DeviceCase {
        int line;
        const OsCodePage page;
        const char* name;
        int32_t addressable;
    };
    const DeviceCase cases[] = {
        {__LINE__, CodePage1252(), "COM\xB9.log", 0},
        {__LINE__, CodePage1252(), "lpt\xB2", 0},
        {__LINE__, CodePage1252(), "COM\xB3 .txt", 0},
        {__LINE__, CodePage1252(), "COM\xB4.log", 1},  // an acute accent
        {__LINE__, CodePage1252(), "COM\xB9\xB9.log", 1},
        {__LINE__, CodePage932(), "COM\xB9.log", 1},  // katakana ke
        {__LINE__, CodePage932(), "LPT\xB2", 1},
        {__LINE__, CodePage932(), "COM\x83\x41", 1},
        {__LINE__, page1251, "COM\xB9.log", 1},  // the numero sign
        {__LINE__, page1251, "COM\xB3", 1},
        {__LINE__, page1251, "COM3", 0},
        {__LINE__, page949, "COM\xA9\xF6.log", 0},
        {__LINE__, page949, "lpt\xA9\xF8", 0},
        {__LINE__, page949, "COM\xA9\xF5.log", 1},
        {__LINE__, page949, "COM\xA9\xF6\xA9\xF6", 1},
        {__LINE__, page949, "COM\xB9.log", 1},
    };
    for (const DeviceCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line);
        EXPECT_EQ(WindowsNameAddressable(c.name, c.page), c.addressable);
    }
}

TEST(WindowsNames, ExpansionCharactersBecomeWildcards) {
    const OsCodePage page = CodePage1252();
    EXPECT_EQ(WindowsHoldsExpansion("C:\\logs\\", page), 0);
    EXPECT_EQ(WindowsHoldsExpansion("C:\\100%\\", page), 1);
    EXPECT_EQ(WindowsHoldsExpansion("C:\\wow!\\", page), 1);
    char name[16];
    WindowsCommandName("%PATH%!x!.log", name, sizeof name, page);
    EXPECT_STREQ(name, "?PATH??x?.log");
    WindowsCommandName("abcdef", name, 4, page);
    EXPECT_STREQ(name, "abc");
}

TEST(WindowsNames, OrderFoldsTheLettersOfTheCodePage) {
    const OsCodePage page = CodePage1252();
    EXPECT_EQ(WindowsNameOrder("A.LOG", "a.log", page), 0);
    EXPECT_EQ(WindowsNameOrder("\xC9T\xC9.txt", "\xE9t\xE9.txt", page), 0);  // ETE and ete with acute accents
    EXPECT_EQ(WindowsNameOrder("\x8A\x9F", "\x9A\xFF", page), 0);            // S with hacek, Y with diaeresis
    EXPECT_LT(WindowsNameOrder("a.log", "b.log", page), 0);
    EXPECT_GT(WindowsNameOrder("ab", "a", page), 0);
    EXPECT_NE(WindowsNameOrder("\xDF", "SS", page), 0);  // sharp s has no single capital
    EXPECT_LT(WindowsNameOrder("z", "\xE9", page), 0);   // bytes above 127 order as unsigned
}

// Under code page 932 a trail byte may have the value of '\\', '|' or a
// letter; it is part of its character, so none of the rules sees it alone.
TEST(WindowsNames, CodePage932ReadsWholeCharacters) {
    const OsCodePage page = CodePage932();
    const NameCase addressable[] = {
        {__LINE__, "\x83\x5C.log", 1},          // katakana so: trail byte 0x5C
        {__LINE__, "\x95\x5C\x83\x5C.txt", 1},  // the kanji for a table, then so
        {__LINE__, "\x83\x7C.log", 1},          // katakana po: trail byte '|'
        {__LINE__, "a\\\x83\x5C", 0},           // a separator of its own
        {__LINE__, "\x83\x5C|.log", 0},        {__LINE__, "\x83\x5C.", 0},
        {__LINE__, "CON.\x83\x5C", 0},         {__LINE__, "COM1.\x95\x5C", 0},
    };
    for (const NameCase& c : addressable) {
        SCOPED_TRACE(testing::Message() << "line " << c.line);
        EXPECT_EQ(WindowsNameAddressable(c.name, page), c.addressable);
    }
    char name[16];
    WindowsCommandName("%\x83\x5C!", name, sizeof name, page);
    EXPECT_STREQ(name, "?\x83\x5C?");
    WindowsCommandName("ab\x83\x5C", name, 4, page);  // the character does not fit whole
    EXPECT_STREQ(name, "ab");
    EXPECT_EQ(WindowsHoldsExpansion("C:\\\x83\x5C\\", page), 0);
    // Katakana a (0x83 0x41) and small tsu (0x83 0x61) end in the bytes of A and a:
    // they are not one name folded.
    EXPECT_NE(WindowsNameOrder("\x83\x41.log", "\x83\x61.log", page), 0);
    EXPECT_EQ(WindowsNameOrder("\x83\x41"
                               "a.log",
                               "\x83\x41"
                               "A.LOG",
                               page),
              0);
    EXPECT_LT(WindowsNameOrder("\x83\x41", "\x83\x42", page), 0);
}

}  // namespace
