// The print engine: conversions, flags, widths, tab stops, capacities, and
// how packed arguments of every kind are read.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "capture.h"
#include "channel.h"
#include "child.h"
#include "fatal.h"
#include "platform.h"
#include "quarnel/diag.h"
#include "quarnel/text.h"
#include "quarnel/text_internal.h"

using namespace std::string_literals;

namespace {

const char kNonAscii[] =
    "ab\x7f"
    "cd";
const uint16_t kAbc16[] = {'A', 'b', 'c', 0};
const unsigned char kQuadA[] = {192, 168, 0, 1};
const unsigned char kQuadB[] = {10, 100, 5, 250};
const unsigned char kDeadBeef[] = {0xDE, 0xAD, 0xBE, 0xEF};
const char* const kNoText = nullptr;
const void* const kAddress16 = reinterpret_cast<const void*>(uintptr_t{16});
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

uint32_t Fixed1616(uint32_t integer, uint32_t fractionBits) { return (integer << 16) | fractionBits; }

struct FormatCase {
    int line;
    const char* format;
    std::vector<TextArg> args;
    std::string expected;
};

std::string Format(const char* format, const std::vector<TextArg>& args, int32_t capacity = 256) {
    std::vector<char> buffer(static_cast<std::size_t>(capacity) + 1, '\x55');
    const int32_t stored =
        TextFormatV(buffer.data(), capacity, format, {args.data(), static_cast<int32_t>(args.size())});
    EXPECT_EQ(buffer[static_cast<std::size_t>(stored)], '\0') << "terminator right after the stored text";
    return std::string(buffer.data(), static_cast<std::size_t>(stored));
}

void CheckCases(const std::vector<FormatCase>& cases) {
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line << ": " << c.format);
        EXPECT_EQ(Format(c.format, c.args), c.expected);
    }
}

TEST(TextFormat, ConversionsFlagsAndWidths) {
    CheckCases({
        {__LINE__, "%'d", {1234567}, "1,234,567"},
        {__LINE__, "%'I64d", {int64_t{-1234567890123}}, "-1,234,567,890,123"},
        {__LINE__, "%'.2f", {1234567.891}, "1,234,567.89"},
        {__LINE__, "%'a", {Fixed1616(12345, 0)}, "12,345.000000"},
        {__LINE__, "%'u", {123u}, "123"},
        {__LINE__, "%I64u", {UINT64_MAX}, "18446744073709551615"},
        {__LINE__, "%I64x", {int64_t{255}}, "FF"},
        {__LINE__, "%I64x", {int64_t{-2}}, "-2"},
        {__LINE__, "%I64X", {}, "I64X"},
        {__LINE__, "%ld", {7}, "7d"},
        {__LINE__, "%lld", {int64_t{5}}, "5d"},
        {__LINE__, "%hd", {}, "hd"},
        {__LINE__, "%q", {}, "q"},
        {__LINE__, "%5%", {}, "%"},
        {__LINE__, "%+-d", {}, "-d"},
        {__LINE__, "%#6x", {255u}, "0x    ff"},
        {__LINE__, "%#04x", {5u}, "0x0005"},
        {__LINE__, "%#o", {0u}, "00"},
        {__LINE__, "%#x", {0u}, "0x0"},
        {__LINE__, "%#X", {255u}, "0xFF"},
        {__LINE__, "%05d", {-42}, "-0042"},
        {__LINE__, "%-05d", {42}, "42   "},
        {__LINE__, "%.3d", {-5}, "-005"},
        {__LINE__, "%08.3d", {5}, "00000005"},
        {__LINE__, "%+u", {5u}, "5"},
        {__LINE__, "%+d", {5}, "+5"},
        {__LINE__, "%05c", {65}, "    A"},
        {__LINE__, "%.0d", {0}, ""},
        {__LINE__, "%5.0d", {0}, ""},
        {__LINE__, "%.0d", {7}, "7"},
        {__LINE__, "%.0a", {Fixed1616(0, 0x8000)}, ""},
        {__LINE__, "%3.0s", {"text"}, "   "},
        {__LINE__, "%p", {0x1234u}, "00001234"},
        {__LINE__, "%.4p", {0x1234u}, "00001234"},
        {__LINE__, "%#p", {0xABCu}, "0x00000ABC"},
        {__LINE__, "%s", {kNoText}, "NULL"},
        {__LINE__, "%10s", {kNoText}, "NULL"},
        {__LINE__, "%s", {kNonAscii}, "ab"},
        {__LINE__, "%#s", {kNonAscii}, "NONASCII"},
        {__LINE__, "%S", {"abc"}, "ABC"},
        {__LINE__, "%Unicode", {kAbc16}, "ABC"},
        {__LINE__, "%.2unicode", {kAbc16}, "Ab"},
        {__LINE__, "%c", {0x141}, "A"},
        {__LINE__, "%ipv4", {kQuadA}, "192.168.0.1"},
        {__LINE__, "%16ipv4", {kQuadA}, "     192.168.0.1"},
        {__LINE__, "%.5ipv4", {kQuadA}, "192.1"},
        {__LINE__, "%ipv4", {kQuadB}, "10.100.5.250"},
        {__LINE__, "%4hex", {kDeadBeef}, "deadbeef"},
        {__LINE__, "%4HEX", {kDeadBeef}, "DEADBEEF"},
        {__LINE__, "%hex", {kDeadBeef}, ""},
        {__LINE__, "%*hex", {3, kDeadBeef}, "deadbe"},
        {__LINE__, "a\tb", {}, "a   b"},
        {__LINE__, "\tc", {}, "    c"},
        {__LINE__, "ab\n\tc", {}, "ab\n c"},
        {__LINE__, "%f", {3.14159265}, "3.141593"},
        {__LINE__, "%.2f", {0.999}, "1.00"},
        {__LINE__, "%.0f", {2.5}, "3"},
        {__LINE__, "%.12f", {1.0}, "1.000000000"},
        {__LINE__, "%5.1f", {-2.25}, " -2.3"},
        {__LINE__, "%08.2f", {-1.5}, "-0001.50"},
        {__LINE__, "%f", {-0.0}, "0.000000"},
        {__LINE__, "%f", {kNaN}, "1.#QNAN0"},
        {__LINE__, "%f", {-kInfinity}, "-1.#INF00"},
        {__LINE__, "%+f", {kInfinity}, "+1.#INF00"},
        {__LINE__, "%a", {Fixed1616(1, 0x8000)}, "1.500000"},
        {__LINE__, "%a", {Fixed1616(0, 1)}, "0.000015"},
        {__LINE__, "%a", {Fixed1616(65535, 1)}, "65535.000015"},
        {__LINE__, "%+a", {Fixed1616(1, 0x8000)}, "+1.500000"},
    });
}

TEST(TextFormat, MoreConversionsAndDirectives) {
    CheckCases({
        {__LINE__, "%%|%i|%l|%U|%O|%X|%b", {-3, -4, 5u, 8u, 0xBEEFu, 5u}, "%|-3|-4|5|10|BEEF|101"},
        {__LINE__, "%'b", {0xFFFFFFFFu}, "11,111,111,111,111,111,111,111,111,111,111"},
        {__LINE__, "%'x|%'o|%'I64x", {0x12345678u, 4096u, int64_t{0xABCDEF0123}}, "12,345,678|10,000|A,BCD,EF0,123"},
        {__LINE__, "%hEX|%Hex", {kDeadBeef, kDeadBeef}, "|"},
        {__LINE__, "%2hEX|%2Hex", {kDeadBeef, kDeadBeef}, "dead|DEAD"},
        {__LINE__, "%hEx", {}, "hEx"},
        {__LINE__, "%Ipv4", {}, "Ipv4"},
        {__LINE__, "%*d|%-*d|%.*d", {5, 42, 4, 7, 3, 9}, "   42|7   |009"},
        {__LINE__, "%*d", {-5, 42}, "42"},
        {__LINE__, "%.*d", {-1, 0}, "0"},
        {__LINE__, "%.d", {0}, ""},
        {__LINE__, "%#5o", {8u}, "0   10"},
        {__LINE__, "%-6s|", {"ab"}, "ab    |"},
        {__LINE__, "%-#s", {"ab"}, "#s"},  // flags out of order: '#' is the conversion
        {__LINE__, "%.1s", {"\x80\xff"}, "\x80"},
        {__LINE__, "%'.0f", {1234.5}, "1,235"},
        {__LINE__, "%.9f", {0.1234567891}, "0.123456789"},
        // Reals are computed in double precision, so these round up: in the
        // x87 unit's 80 bits the sum with 0.5 is exact and floor takes it down.
        {__LINE__, "%.0f", {0.49999999999999994}, "1"},
        {__LINE__, "%.0f", {4503599627370497.0}, "4503599627370498"},
        {__LINE__, "%.0f", {-4503599627370497.0}, "-4503599627370498"},
        {__LINE__, "%f", {1e300}, "18446744073709551615.000000"},
        {__LINE__, "%00d", {7}, "7"},
        {__LINE__, "%+ d", {5}, " d"},  // a blank is no flag: it is printed as itself
        {__LINE__, "%#-+'05d", {-1234}, "-1,234"},
        {__LINE__, "%d", {INT32_MIN}, "-2147483648"},
        {__LINE__, "%I64d", {INT64_MIN}, "-9223372036854775808"},
    });
}

// Each conversion reads the next argument as its own kind; nothing it reads
// was not passed.
// The '#' form of every conversion: only the octal, hexadecimal and address
// conversions put a prefix before their field.
TEST(TextFormat, EveryConversionsAlternateForm) {
    CheckCases({
        {__LINE__, "%#c", {42u}, "*"},
        {__LINE__, "%#s", {"ab"}, "ab"},
        {__LINE__, "%#S", {"ab"}, "AB"},
        {__LINE__, "%#unicode", {static_cast<const void*>(kAbc16)}, "Abc"},
        {__LINE__, "%#u", {42u}, "42"},
        {__LINE__, "%#Unicode", {static_cast<const void*>(kAbc16)}, "ABC"},
        {__LINE__, "%#U", {42u}, "42"},
        {__LINE__, "%#d", {42}, "42"},
        {__LINE__, "%#ipv4", {kQuadA}, "192.168.0.1"},
        {__LINE__, "%#i", {42}, "42"},
        {__LINE__, "%#ll", {int64_t{42}}, "42"},
        {__LINE__, "%#l", {42}, "42"},
        {__LINE__, "%#I64d", {int64_t{42}}, "42"},
        {__LINE__, "%#I64u", {uint64_t{42}}, "42"},
        {__LINE__, "%#I64x", {int64_t{42}}, "2A"},
        {__LINE__, "%#I", {}, "I"},
        {__LINE__, "%#o", {42u}, "052"},
        {__LINE__, "%#O", {42u}, "052"},
        {__LINE__, "%#x", {42u}, "0x2a"},
        {__LINE__, "%#X", {42u}, "0x2A"},
        {__LINE__, "%#p", {kAddress16}, "0x00000010"},
        {__LINE__, "%#b", {42u}, "101010"},
        {__LINE__, "%#a", {Fixed1616(1, 0x8000)}, "1.500000"},
        {__LINE__, "%#f", {2.5}, "2.500000"},
        {__LINE__, "%#4hex", {kDeadBeef}, "deadbeef"},
        {__LINE__, "%#4hEX", {kDeadBeef}, "deadbeef"},
        {__LINE__, "%#h", {}, "h"},
        {__LINE__, "%#4Hex", {kDeadBeef}, "DEADBEEF"},
        {__LINE__, "%#4HEX", {kDeadBeef}, "DEADBEEF"},
        {__LINE__, "%#H", {}, "H"},
    });
}

TEST(TextFormat, ArgumentsOfAnotherKind) {
    CheckCases({
        {__LINE__, "%d", {int64_t{0x100000005}}, "5"},
        {__LINE__, "%u", {-1}, "4294967295"},
        {__LINE__, "%I64d", {-1}, "-1"},
        {__LINE__, "%I64u", {0xFFFFFFFFu}, "4294967295"},
        {__LINE__, "%d|%d|%d", {3.9, -3.9, 1e20}, "3|-3|2147483647"},
        {__LINE__, "%d", {-1e20}, "-2147483648"},
        // 64-bit and pointer-sized conversions hold reals in the 64-bit range.
        {__LINE__, "%I64d|%I64d|%I64d|%I64u", {2.9, -1e30, kNaN, 1e30}, "2|-9223372036854775808|0|9223372036854775807"},
        {__LINE__, "%p|%p", {3.5, -1}, "00000003|FFFFFFFF"},  // -1 as 32 bits, widened with zeros
        {__LINE__, "%p", {int64_t{0x1234}}, "00001234"},
        {__LINE__, "%f|%f|%f", {int64_t{-5}, uint64_t{7}, kAddress16}, "-5.000000|7.000000|16.000000"},
        {__LINE__, "%d", {kNaN}, "0"},
        {__LINE__, "%f|%f", {2, 3u}, "2.000000|3.000000"},
        {__LINE__, "%s", {42}, "NULL"},
        {__LINE__, "%unicode", {"Abc"}, "NULL"},
        {__LINE__, "%unicode", {static_cast<const void*>(kAbc16)}, "Abc"},
        {__LINE__, "%s", {static_cast<const void*>("plain")}, "plain"},
        {__LINE__, "%ipv4|%4hex", {7, 8}, "NULL|NULL"},
        {__LINE__, "%d %s %c|%f %p", {}, "0 NULL \0|0.000000 00000000"s},
    });
}

TEST(TextFormat, PointerIsPointerSizedWithEightDigitsAtLeast) {
    const auto address = static_cast<uintptr_t>(sizeof(void*) == 8 ? 0x12345678ABull : 0x1234ABu);
    const std::string expected = sizeof(void*) == 8 ? "12345678AB" : "001234AB";
    EXPECT_EQ(Format("%p", {reinterpret_cast<const void*>(address)}), expected);
}

TEST(TextFormat, WindowsBuildIs32Bit) {
    if (!BuiltForWindows()) GTEST_SKIP() << "the POSIX build is the machine's own width";
    EXPECT_EQ(sizeof(void*), 4u);
    EXPECT_EQ(Format("%p", {reinterpret_cast<const void*>(uintptr_t{0xABC})}), "00000ABC");
}

// The sink's own steps, called directly as the channel and the tests may.
FormatSink SinkOver(char* buffer, int32_t capacity) {
    FormatSink sink{};
    sink.cursor = buffer;
    sink.end = buffer + capacity;
    return sink;
}

TEST(FormatSinkSteps, SinkPutStoresWhileThereIsRoom) {
    char buffer[3] = {'#', '#', '#'};
    FormatSink sink = SinkOver(buffer, 2);
    EXPECT_EQ(SinkPut(&sink, 'a'), 1);
    EXPECT_EQ(SinkPut(&sink, 'b'), 1);
    EXPECT_EQ(SinkPut(&sink, 'c'), 0);
    EXPECT_EQ(std::string(buffer, 3), "ab#");
    EXPECT_EQ(sink.count, 2);
    EXPECT_EQ(sink.cursor, sink.end);
}

TEST(FormatSinkSteps, SinkEmitFieldPutsPadsSignZerosAndText) {
    struct FieldCase {
        int line;
        uint32_t flags;
        int32_t width;
        int32_t zeros;
        std::string expected;
    };
    const FieldCase cases[] = {
        {__LINE__, kSinkRightJustify | kSinkNegative, 6, 1, "  -012"},
        {__LINE__, kSinkRightJustify | kSinkNegative | kSinkZeroFill, 6, 1, "-00012"},
        {__LINE__, kSinkPlus, 6, 0, "+12   "},
        {__LINE__, kSinkRightJustify | kSinkCapital, 0, 0, "12"},
    };
    for (const FieldCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line);
        char buffer[16] = {};
        FormatSink sink = SinkOver(buffer, sizeof buffer);
        sink.flags = c.flags;
        sink.width = c.width;
        sink.zeros = c.zeros;
        sink.length = 2;
        EXPECT_EQ(SinkEmitField(&sink, "12", 0), 1);
        EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(sink.count)), c.expected);
    }
}

TEST(FormatSinkSteps, SinkEmitFieldStopsAtTheFirstCharacterThatDoesNotFit) {
    char buffer[4] = {'#', '#', '#', '#'};
    FormatSink sink = SinkOver(buffer, 3);
    sink.flags = kSinkRightJustify;
    sink.width = 5;
    sink.length = 2;
    EXPECT_EQ(SinkEmitField(&sink, "ab", 0), 0);
    EXPECT_EQ(std::string(buffer, 4), "   #");
    EXPECT_EQ(sink.count, 3);
}

// A negative real marks the sink negative, whatever the mode.
TEST(FormatSinkSteps, RenderNumberTakesTheSignOfAReal) {
    FormatSink sink{};
    EXPECT_EQ(RenderNumber(&sink, 0, false, -2.25, kRenderReal, 1), 1);
    EXPECT_EQ(std::string(sink.text, static_cast<std::size_t>(sink.length)), "2.3");
    EXPECT_NE(sink.flags & kSinkNegative, 0u);
    FormatSink integer{};
    EXPECT_EQ(RenderNumber(&integer, 42, false, -1.0, 10, 0), 1);
    EXPECT_EQ(std::string(integer.text, static_cast<std::size_t>(integer.length)), "42");
    EXPECT_NE(integer.flags & kSinkNegative, 0u);
}

TEST(TextFormat, CharacterZeroIsStoredAndCounted) {
    char buffer[8];
    EXPECT_EQ(TextFormat(buffer, sizeof buffer, "a%cb", 0), 3);
    EXPECT_EQ(std::string(buffer, 4), std::string("a\0b\0", 4));
}

class TextFormatReports : public ChannelTest {};

const std::string kOverrun = "\n\nERROR: The next string overran the print buffer!\nLINE: ";
const std::string kTooSmall = "\n\nERROR: The next string too small to contain anything!\nLINE: ";

// Guard bytes after the capacity show that nothing is stored past it.
TEST_F(TextFormatReports, CapacityCutsAndReports) {
    struct CapacityCase {
        int32_t capacity;
        int32_t result;
        std::string stored;
        std::string report;
    };
    const CapacityCase cases[] = {
        {6, 5, "hello", ""},
        {5, 4, "hell", kOverrun + "hello"},
        {1, 0, "", kOverrun + "hello"},
        {0, 0, "", kTooSmall + "hello"},
        {-3, 0, "", kTooSmall + "hello"},
    };
    for (const CapacityCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "capacity " << c.capacity);
        char buffer[16];
        std::memset(buffer, '#', sizeof buffer);
        ConsoleCapture console;
        const int32_t result = TextFormat(buffer, c.capacity, "hello");
        EXPECT_EQ(console.Text(), c.report);
        EXPECT_EQ(result, c.result);
        const std::size_t written = c.capacity > 0 ? static_cast<std::size_t>(c.result) + 1 : 0;
        EXPECT_EQ(std::string(buffer, written), c.capacity > 0 ? c.stored + '\0' : "");
        EXPECT_EQ(std::string(buffer + written, sizeof buffer - written), std::string(sizeof buffer - written, '#'));
    }
}

// A dump goes straight through SinkPut, digit by digit: the fifth digit
// still fits, and gives way to the terminator.
TEST_F(TextFormatReports, HexDumpIsCutAtTheFirstDigitThatDoesNotFit) {
    char buffer[5];
    ConsoleCapture console;
    EXPECT_EQ(TextFormat(buffer, sizeof buffer, "%4hex!", kDeadBeef), 4);
    EXPECT_EQ(console.Text(), kOverrun + "%4hex!");
    EXPECT_STREQ(buffer, "dead");
}

TEST_F(TextFormatReports, FieldThatDoesNotFitEndsTheFormatting) {
    char buffer[8];
    ConsoleCapture console;
    EXPECT_EQ(TextFormat(buffer, sizeof buffer, "ab%10dz", 5), 7);
    EXPECT_EQ(console.Text(), kOverrun + "ab%10dz");
    EXPECT_STREQ(buffer, "ab     ");
}

// Width digits are held inside the 32-bit range, and pads stop at the end of
// the buffer.
TEST_F(TextFormatReports, HugeWidthFillsTheBufferAndStops) {
    char buffer[16];
    ConsoleCapture console;
    EXPECT_EQ(TextFormat(buffer, sizeof buffer, "%99999999999d", 1), 15);
    EXPECT_EQ(std::string(buffer), std::string(15, ' '));
    EXPECT_EQ(console.Text(), kOverrun + "%99999999999d");
}

TEST_F(TextFormatReports, FormatEndingInsideADirectivePrintsWhatCameBefore) {
    for (const char* format : {"ab%", "ab%-", "ab%#+'0", "ab%12", "ab%*", "ab%.", "ab%5.3"}) {
        SCOPED_TRACE(format);
        char buffer[16];
        ConsoleCapture console;
        EXPECT_EQ(TextFormat(buffer, sizeof buffer, format, 4), 2);
        EXPECT_STREQ(buffer, "ab");
        EXPECT_EQ(console.Text(), "");
    }
}

TEST(TextFormat, TabStopsCountFromTheStartOfTheCall) {
    char buffer[32];
    TextFormat(buffer, sizeof buffer, "abcd\tx\n\ty");
    EXPECT_STREQ(buffer, "abcd    x\n  y");
}

CHILD_SCENARIO(TextNullBuffer) {
    StartTestChannel();
    TextFormat(nullptr, 4, "x");
}
CHILD_SCENARIO(TextNullFormat) {
    StartTestChannel();
    char buffer[4];
    TextFormat(buffer, sizeof buffer, nullptr);
}
CHILD_SCENARIO(TextNumberTooLong) {
    StartTestChannel();
    FormatSink sink{};
    sink.flags = kSinkGroup;
    RenderNumber(&sink, UINT64_MAX, false, 0.0, 2, 0);
}

CHILD_SCENARIO(TextNullFieldText) {
    StartTestChannel();
    FormatSink sink{};
    SinkEmitField(&sink, nullptr, 0);
}
CHILD_SCENARIO(TextSinkHeld) {
    StartTestChannel();
    char buffer[4];
    FormatSink sink = SinkOver(buffer, sizeof buffer);
    sink.held = true;  // as while a field is being written
    SinkPut(&sink, 'x');
}
CHILD_SCENARIO(TextNullSink) {
    StartTestChannel();
    RenderNumber(nullptr, 1, false, 0.0, 10, 0);
}

TEST(TextFormatFatal, MissingBufferOrFormat) {
    for (const char* scenario : {"TextNullBuffer", "TextNullFormat"}) {
        SCOPED_TRACE(scenario);
        ExpectFatal(RunChild(scenario), "Pointer is NULL\n", "quarnel-str");
    }
}

// The engine's own calls need no check; callers from outside still get one.
TEST(TextFormatFatal, MissingFieldTextOrSink) {
    for (const char* scenario : {"TextNullFieldText", "TextNullSink"}) {
        SCOPED_TRACE(scenario);
        ExpectFatal(RunChild(scenario), "Pointer is NULL\n", "quarnel-str");
    }
}

TEST(TextFormatFatal, SecondWriteToAHeldSink) {
    ExpectFatal(RunChild("TextSinkHeld"), "Format sink written while another write holds it\n", "quarnel-str");
}

TEST(TextFormatFatal, RenderedNumberBeyondTheConversionBuffer) {
    ExpectFatal(RunChild("TextNumberTooLong"), "Value exceeds buffer size (85 > 55)\n", "quarnel-str");
}

}  // namespace
