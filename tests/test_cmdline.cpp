// Reading the raw command line: switch words and fields.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "channel.h"
#include "child.h"
#include "fatal.h"
#include "guarded.h"
#include "quarnel/cmdline_internal.h"
#include "quarnel/diag.h"
#include "quarnel/os/os.h"

namespace {

constexpr int32_t kFieldCapacity = 150;

// Field index of text as CmdFieldGet gives it; "<none>" when it does not
// exist (and the buffer must then be empty).
std::string Field(const char* text, int32_t index) {
    char buffer[kFieldCapacity];
    std::memset(buffer, '#', sizeof buffer);
    const int32_t found = CmdFieldGet(text, index, buffer, sizeof buffer);
    if (found == 1) return buffer;
    EXPECT_EQ(found, 0);
    EXPECT_STREQ(buffer, "") << "a missing field leaves the buffer empty";
    return "<none>";
}

int32_t Count(const char* text) {
    int32_t count = -1;
    EXPECT_EQ(CmdFieldCount(text, &count), 1);
    return count;
}

// Checks that text splits into exactly these fields.
void ExpectFields(const std::string& text, const std::vector<std::string>& fields) {
    const int32_t count = static_cast<int32_t>(fields.size());
    EXPECT_EQ(Count(text.c_str()), count);
    for (int32_t i = 0; i < count; ++i) EXPECT_EQ(Field(text.c_str(), i), fields[i]) << "field " << i;
    EXPECT_EQ(Field(text.c_str(), count), "<none>");
}

// found: under the Windows rule, where '-' or '/' may stand anywhere; posix:
// where only a '-' that begins its field counts.
struct SwitchCase {
    int line;
    const char* text;
    int32_t found;
    int32_t posix;
};

const SwitchCase kSwitchCases[] = {
    {__LINE__, "prog -Debug", 1, 1},
    {__LINE__, "prog x/debug y", 1, 0},
    {__LINE__, "prog /DEBUG /Test", 1, 0},  // a folder at the root on POSIX
    {__LINE__, "prog /Source c:/debug", 1, 0},
    {__LINE__, "prog /Source /var/log/debug", 1, 0},
    {__LINE__, "prog /Source \"/var/My Logs/debug\"", 0, 0},
    {__LINE__, "prog \"/debug\"", 0, 0},  // the closing quote follows the word
    {__LINE__, "prog \"/debug", 1, 0},
    {__LINE__, "prog \"-debug", 1, 1},
    {__LINE__, "prog x\"/debug", 1, 0},  // this quote opens no field
    {__LINE__, "prog\t-debug", 1, 1},
    {__LINE__, "prog --debug", 1, 0},
    {__LINE__, "prog -debugger", 0, 0},
    {__LINE__, "prog debug", 0, 0},
    {__LINE__, "debug -x", 0, 0},
    {__LINE__, "prog -debug\t/Test", 0, 0},
    {__LINE__, "prog -debugger -debug", 1, 1},
    {__LINE__, "prog /x/debug -debug", 1, 1},
    {__LINE__, "-debug", 1, 1},
    {__LINE__, "/debug", 1, 0},
    {__LINE__, "", 0, 0},
};

TEST(CmdHasSwitch, CountsOnlyAfterDashOrSlashAndBeforeASpaceOrTheEnd) {
    for (const SwitchCase& c : kSwitchCases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line << ": " << c.text);
        EXPECT_EQ(CmdHasSwitchWith(c.text, "debug", false), c.found);
    }
}

TEST(CmdHasSwitch, OnPosixADashBeginsItsField) {
    for (const SwitchCase& c : kSwitchCases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line << ": " << c.text);
        EXPECT_EQ(CmdHasSwitchWith(c.text, "debug", true), c.posix);
    }
}

TEST(CmdHasSwitch, FollowsThisPlatformsRule) {
    for (const SwitchCase& c : kSwitchCases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line << ": " << c.text);
        EXPECT_EQ(CmdHasSwitch(c.text, "debug"), kOsSwitchBeginsField ? c.posix : c.found);
    }
}

TEST(CmdIsSwitchField, TheWholeFieldIsAMarkAndTheWord) {
    struct Case {
        int line;
        const char* field;
        int32_t windows;
        int32_t posix;
    };
    const Case cases[] = {
        {__LINE__, "-debug", 1, 1},  {__LINE__, "-DeBuG", 1, 1},  {__LINE__, "/debug", 1, 0},
        {__LINE__, "--debug", 0, 0}, {__LINE__, "-debugx", 0, 0}, {__LINE__, "x-debug", 0, 0},
        {__LINE__, "debug", 0, 0},   {__LINE__, "-", 0, 0},       {__LINE__, "", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line << ": " << c.field);
        EXPECT_EQ(CmdIsSwitchField(c.field, "debug"), kOsSwitchBeginsField ? c.posix : c.windows);
    }
}

TEST(DiagSwitches, EachWordAddsItsBits) {
    struct Case {
        const char* line;
        uint32_t flags;
    };
    const Case cases[] = {
        {"p -debug", 0x0006},       {"p -perthread", 0x0108},
        {"p -unique", 0x004e},      {"p -window", 0x0001},
        {"p -cachewrites", 0x8000}, {"p -timestamp", 0x0020},
        {"p -append", 0x0008},      {"p -externalprint", 0x0400},
        {"p /Count 3", 0x0000},     {"p -debug -TIMESTAMP -window", 0x0027},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        uint32_t flags = 0xFFFFFFFF;
        EXPECT_EQ(DiagSwitches(&flags, c.line), 1);
        EXPECT_EQ(flags, c.flags);
    }
}

TEST(CmdField, SplitsAtBlanksAndGroupsByQuotes) {
    struct Case {
        int line;
        std::string text;
        std::vector<std::string> fields;
    };
    const Case cases[] = {
        {__LINE__, "", {""}},
        {__LINE__, "   ", {""}},
        {__LINE__, "  prog x", {"prog", "x"}},
        {__LINE__, "a \"b c\" d", {"a", "b c", "d"}},
        {__LINE__, "a \"b \"\"c\"\" d\" e", {"a", "b \"c\" d", "e"}},
        // The opening quote stays, the closing quote ends the field.
        {__LINE__, "abc\"def ghi\"jkl", {"abc\"def ghi", "jkl"}},
        {__LINE__, "\"abc\"def", {"abc", "def"}},
        {__LINE__, "a \"abc \"", {"a", "abc"}},
        {__LINE__, "a \"abc", {"a", "abc"}},
        {__LINE__, "a \" abc\"", {"a", " abc"}},
        {__LINE__, "a \"\"", {"a", "\""}},
        {__LINE__, "a \"", {"a", ""}},
        {__LINE__, "x ab\"\"cd y", {"x", "ab\"cd", "y"}},
        {__LINE__, "a\tb", {"a", "b"}},
        {__LINE__,
         "a\x01"
         "b\x1f",
         {"a", "b"}},
        {__LINE__, "a b \t ", {"a", "b"}},
        // Bytes from 0x80 up are field characters, also last in a field or in quotes.
        {__LINE__,
         "C:\\Gr\xfc\xdf"
         "e\\\xe4 \xa0x \"\xff \xff\"",
         {"C:\\Gr\xfc\xdf"
          "e\\\xe4",
          "\xa0x", "\xff \xff"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line << ": [" << c.text << "]");
        ExpectFields(c.text, c.fields);
    }
}

TEST(CmdField, LocateGivesInclusiveStretches) {
    const char text[] = "a \"abc \" x";
    const char* first = nullptr;
    const char* last = nullptr;
    int32_t count = 0;
    EXPECT_EQ(CmdFieldLocate(text, 1, &count, &first, &last), 1);
    EXPECT_EQ(first, text + 3);
    EXPECT_EQ(last, text + 5);
    EXPECT_EQ(count, 3) << "the scan stops where the next field begins";

    const char open[] = "a \"";
    EXPECT_EQ(CmdFieldLocate(open, 1, nullptr, &first, &last), 1);
    EXPECT_EQ(first, open + 3);
    EXPECT_EQ(last, open + 2) << "an empty field's last lies before its first";

    EXPECT_EQ(CmdFieldLocate(open, 2, &count, &first, &last), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(last + 1, first);

    const char empty[] = "";
    EXPECT_EQ(CmdFieldLocate(empty, 0, &count, &first, &last), 1);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(first, empty + 1);
    EXPECT_EQ(last, empty);
    EXPECT_EQ(CmdFieldLocate(empty, -1, &count, &first, &last), 0);
}

TEST(CmdField, CopyCutsToTheCapacityCountingADoubledQuoteAsTwo) {
    struct Case {
        int32_t capacity;
        const char* stored;  // null: nothing written
    };
    const Case cases[] = {
        {-1, nullptr}, {0, nullptr}, {1, ""},      {2, "a"},      {3, "ab"},
        {4, "ab\""},   {5, "ab\""},  {6, "ab\"c"}, {7, "ab\"cd"}, {8, "ab\"cd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "capacity " << c.capacity);
        char buffer[16];
        FillWithGuards(buffer);
        EXPECT_EQ(CmdFieldGet("x ab\"\"cd y", 1, buffer, c.capacity), 1);
        ExpectStoredWithin(buffer, c.capacity, c.stored);
    }
}

TEST(CmdField, CountingStopsOnceField10000IsReached) {
    std::string text = "prog";
    for (int32_t i = 1; i < 20000; ++i) {
        text += ' ' + std::to_string(i);
        if (i == 9999) {
            EXPECT_EQ(Count(text.c_str()), 10000);
        } else if (i == 10000) {
            EXPECT_EQ(Count(text.c_str()), 10001);
        }
    }
    EXPECT_EQ(Count(text.c_str()), 10001);
    EXPECT_EQ(Field(text.c_str(), 15000), "15000") << "fields past the count can still be read";
}

// The line as the program reads it beside the line as it was typed (where
// the system best-fitted a character, the typed line holds a stand-in there):
// the first field after the program name that differs, whole.
TEST(CmdFirstFieldApart, FindsTheFirstFieldThatDiffers) {
    const std::string cut(200, 'x');
    struct Row {
        int line;
        std::string read;
        std::string typed;
        int32_t field;
    };
    const Row rows[] = {
        {__LINE__, "prog /Source logs", "prog /Source logs", 0},
        {__LINE__, "prog /Source logO /Delete", "prog /Source log\x7F /Delete", 2},
        {__LINE__, "progO /Test", "prog\x7F /Test", 0},  // the program name is not read
        {__LINE__, "prog \"\"a b\"\"",
         "prog \"\x7F"
         "a b\x7F\"",
         1},  // a quote that was not typed splits elsewhere
        {__LINE__, "prog /Test a b", "prog /Test \"a b\"", 2},
        {__LINE__, "prog /Test", "prog /Test /Delete", 2},
        {__LINE__, "prog /Test x", "prog /Test", 2},
        {__LINE__, "prog /Source " + cut + "a", "prog /Source " + cut + "b", 2},  // longer than any field buffer
        {__LINE__, "prog \"a\"\"b\"", "prog a\"b", 0},                            // the same field, quoted otherwise
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "line " << row.line);
        EXPECT_EQ(CmdFirstFieldApart(row.read.c_str(), row.typed.c_str()), row.field);
    }
}

// Arguments that CmdQuoteArgument must carry through the field rules unchanged.
const char* const kTrickyArguments[] = {
    "plain",
    "two words",
    " leading blank",
    "\"start",
    "mid\"dle",
    "end\"",
    "\"",
    "\"\"",
    "\"\"\"",
    "\"quoted words\"",
    "a \"",
    "\" \"",
    "\"\" x",
    "x \"\"",
    "a\"\" b",
    "tab\tinside",
    "\x01control",
    "\xe4\xf6\xfc",
    "caf\xc3\xa9 au lait",
    "\xa0",
    "C:\\Program Files\\x\\",
    "\"a b \"",
};
// Arguments it cannot carry: it says so.
const char* const kLossyArguments[] = {"", "trailing ", "tab\t", " "};

TEST(CmdQuoteArgument, FieldsGiveEveryArgumentBack) {
    std::vector<std::string> all = {"C:\\Program Files\\rotaline.exe"};
    std::string line;
    EXPECT_EQ(CmdQuoteArgument(&line, all[0].c_str()), 1);
    for (const char* argument : kTrickyArguments) {
        line += ' ';
        EXPECT_EQ(CmdQuoteArgument(&line, argument), 1) << "[" << argument << "]";
        all.push_back(argument);
    }
    SCOPED_TRACE(line);
    ExpectFields(line, all);
}

TEST(CmdQuoteArgument, EveryPairOfArgumentsComesBackApart) {
    for (const char* first : kTrickyArguments) {
        for (const char* second : kTrickyArguments) {
            std::string line = "prog ";
            CmdQuoteArgument(&line, first);
            line += ' ';
            CmdQuoteArgument(&line, second);
            SCOPED_TRACE(line);
            ExpectFields(line, {"prog", first, second});
        }
    }
}

TEST(CmdQuoteArgument, ReportsTheArgumentsItCannotCarry) {
    for (const char* argument : kLossyArguments) {
        SCOPED_TRACE(testing::Message() << "[" << argument << "]");
        std::string line = "prog ";
        EXPECT_EQ(CmdQuoteArgument(&line, argument), 0);
        line += " after";
        EXPECT_EQ(Count(line.c_str()), 3) << "a lost argument still takes one field";
        EXPECT_EQ(Field(line.c_str(), 2), "after");
    }
}

CHILD_SCENARIO(FieldGetNullText) {
    StartTestChannel();
    char buffer[8];
    CmdFieldGet(nullptr, 0, buffer, sizeof buffer);
}

TEST(CmdFieldFatal, MissingText) { ExpectFatal(RunChild("FieldGetNullText"), "Pointer is NULL\n", "quarnel"); }

CHILD_SCENARIO(SwitchNullWord) {
    StartTestChannel();
    CmdHasSwitch("prog -debug", nullptr);
}

TEST(CmdHasSwitchFatal, MissingWord) { ExpectFatal(RunChild("SwitchNullWord"), "Pointer is NULL\n", "quarnel"); }

}  // namespace
