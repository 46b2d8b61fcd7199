// The rules for names the Windows command interpreter is given: plain text
// rules, checked on every platform.
#include <gtest/gtest.h>

#include <string>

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
        EXPECT_EQ(WindowsNameAddressable(c.name), c.addressable);
    }
}

TEST(WindowsNames, ExpansionCharactersBecomeWildcards) {
    EXPECT_EQ(WindowsHoldsExpansion("C:\\logs\\"), 0);
    EXPECT_EQ(WindowsHoldsExpansion("C:\\100%\\"), 1);
    EXPECT_EQ(WindowsHoldsExpansion("C:\\wow!\\"), 1);
    char name[16];
    WindowsCommandName("%PATH%!x!.log", name, sizeof name);
    EXPECT_STREQ(name, "?PATH??x?.log");
    WindowsCommandName("abcdef", name, 4);
    EXPECT_STREQ(name, "abc");
}

TEST(WindowsNames, OrderFoldsAsciiLettersOnly) {
    EXPECT_EQ(WindowsNameOrder("A.LOG", "a.log"), 0);
    EXPECT_LT(WindowsNameOrder("a.log", "b.log"), 0);
    EXPECT_GT(WindowsNameOrder("ab", "a"), 0);
    EXPECT_NE(WindowsNameOrder("\xC9.log", "\xE9.log"), 0);
    EXPECT_LT(WindowsNameOrder("z", "\xE9"), 0);  // bytes above 127 order as unsigned
}

}  // namespace
