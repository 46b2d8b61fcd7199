// Reading the raw command line: switch words.
#include <gtest/gtest.h>

#include "child.h"
#include "fatal.h"
#include "quarnel/cmdline.h"
#include "quarnel/diag.h"

namespace {

TEST(CmdHasSwitch, CountsOnlyAfterDashOrSlashAndBeforeASpaceOrTheEnd) {
    struct Case {
        int line;
        const char* text;
        int32_t found;
    };
    const Case cases[] = {
        {__LINE__, "prog -Debug", 1},
        {__LINE__, "prog x/debug y", 1},
        {__LINE__, "prog /DEBUG /Test", 1},
        {__LINE__, "prog /Source c:/debug", 1},
        {__LINE__, "prog -debugger", 0},
        {__LINE__, "prog debug", 0},
        {__LINE__, "debug -x", 0},
        {__LINE__, "prog -debug\t/Test", 0},
        {__LINE__, "prog -debugger -debug", 1},
        {__LINE__, "-debug", 1},
        {__LINE__, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line << ": " << c.text);
        EXPECT_EQ(CmdHasSwitch(c.text, "debug"), c.found);
    }
}

TEST(DiagSwitches, EachWordAddsItsBits) {
    struct Case {
        const char* line;
        uint32_t flags;
    };
    const Case cases[] = {
        {"p -debug", 0x0006},     {"p -perthread", 0x0108},   {"p -unique", 0x004e},
        {"p -window", 0x0001},    {"p -cachewrites", 0x8000}, {"p -timestamp", 0x0020},
        {"p -append", 0x0008},    {"p -externalprint", 0x0400},
        {"p /Count 3", 0x0000},   {"p -debug /TIMESTAMP -window", 0x0027},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        uint32_t flags = 0xFFFFFFFF;
        EXPECT_EQ(DiagSwitches(&flags, c.line), 1);
        EXPECT_EQ(flags, c.flags);
    }
}

CHILD_SCENARIO(SwitchNullWord) {
    DiagStartup("debug.log", kDiagConsole | kDiagNoNotice);
    CmdHasSwitch("prog -debug", nullptr);
}

TEST(CmdHasSwitchFatal, MissingWord) { ExpectFatal(RunChild("SwitchNullWord"), "Pointer is NULL\n", "quarnel"); }

}  // namespace
