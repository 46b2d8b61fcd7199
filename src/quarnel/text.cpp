#include "text.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>

#include "check.h"
#include "diag.h"
#include "strings.h"
#include "text_internal.h"

namespace {

const char kModule[] = "quarnel-str";

const char kOverrunReport[] = "\n\nERROR: The next string overran the print buffer!\nLINE: ";
const char kTooSmallReport[] = "\n\nERROR: The next string too small to contain anything!\nLINE: ";

constexpr uint32_t kDirectiveFlagsReset = kSinkRightJustify;

// --- Reading the packed arguments ------------------------------------------

// How a conversion reads its argument.
enum class Reads : uint8_t {
    Nothing,       // takes no argument
    Signed32,      // the low 32 bits, widened with their sign
    Unsigned32,    // the low 32 bits, widened with zeros
    Signed64,      // all 64 bits, read as signed
    Unsigned64,    // all 64 bits
    PointerSized,  // 32-bit integers widen with zeros, wider values are cut
    Real,          // a double
    Text8,         // any pointer: 8-bit text or bytes
    Text16,        // a 16-bit text or an untyped pointer
};

bool IsPointerKind(TextArgKind kind) {
    return kind == TextArgKind::Text8 || kind == TextArgKind::Text16 || kind == TextArgKind::Pointer;
}

uint64_t AddressOf(const TextArg& arg) { return reinterpret_cast<uintptr_t>(arg.pointer); }

// A real read as an integer is cut toward zero and held inside the range.
int64_t RealToInt64(double real) {
    if (std::isnan(real)) return 0;
    if (real >= 9223372036854775808.0) return INT64_MAX;
    if (real <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(real);
}

int32_t RealToInt32(double real) {
    if (std::isnan(real)) return 0;
    if (real >= 2147483647.0) return INT32_MAX;
    if (real <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(real);
}

// All 64 bits of an argument: an address, a real held inside the 64-bit
// range, or the integer as its own signedness widened it.
uint64_t Whole64(const TextArg& arg) {
    if (IsPointerKind(arg.kind)) return AddressOf(arg);
    if (arg.kind == TextArgKind::Real) return static_cast<uint64_t>(RealToInt64(arg.real));
    return arg.bits;
}

// A real is held inside the 32-bit range; anything else keeps its low bits.
uint32_t Low32(const TextArg& arg) {
    if (arg.kind == TextArgKind::Real) return static_cast<uint32_t>(RealToInt32(arg.real));
    return static_cast<uint32_t>(Whole64(arg));
}

uint64_t PointerSized(const TextArg& arg) {
    if (arg.kind == TextArgKind::Int32 || arg.kind == TextArgKind::UInt32) return static_cast<uint32_t>(arg.bits);
    return static_cast<uintptr_t>(Whole64(arg));
}

// The argument as an integer conversion reads it; a missing one is 0.
uint64_t IntegerOf(const TextArg* arg, Reads reads) {
    if (arg == nullptr) return 0;
    switch (reads) {
        case Reads::Signed32:
            return static_cast<uint64_t>(int64_t{static_cast<int32_t>(Low32(*arg))});
        case Reads::Unsigned32:
            return Low32(*arg);
        case Reads::PointerSized:
            return PointerSized(*arg);
        default:
            return Whole64(*arg);
    }
}

double RealOf(const TextArg* arg) {
    if (arg == nullptr) return 0.0;
    switch (arg->kind) {
        case TextArgKind::Real:
            return arg->real;
        case TextArgKind::Int32:
            return static_cast<int32_t>(arg->bits);
        case TextArgKind::UInt32:
            return static_cast<uint32_t>(arg->bits);
        case TextArgKind::Int64:
            return static_cast<double>(static_cast<int64_t>(arg->bits));
        case TextArgKind::UInt64:
            return static_cast<double>(arg->bits);
        default:
            return static_cast<double>(AddressOf(*arg));
    }
}

// An 8-bit text takes any pointer. A 16-bit text refuses an 8-bit one, which
// read in 16-bit units could run past its terminator. Anything else is null.
const char* TextOf(const TextArg* arg, Reads reads) {
    if (arg == nullptr || !IsPointerKind(arg->kind)) return nullptr;
    if (reads == Reads::Text16 && arg->kind == TextArgKind::Text8) return nullptr;
    return static_cast<const char*>(arg->pointer);
}

struct ArgCursor {
    TextArgList list;
    int32_t next = 0;

    const TextArg* Take() { return next < list.count ? &list.items[next++] : nullptr; }
};

// --- Putting characters ------------------------------------------------------

// The low byte of 16-bit unit i of a text given as bytes.
unsigned char LowByteOfUnit(const char* text, int32_t i) {
    uint16_t unit;
    std::memcpy(&unit, text + 2 * static_cast<std::ptrdiff_t>(i), sizeof unit);
    return static_cast<unsigned char>(unit & 0xFF);
}

// Every character the engine stores goes through a Writer. A run of
// characters is cut to the room left before any of it is stored, so nothing
// goes past the buffer and the terminator always finds its place; each call
// returns false when its run did not fit in full.
//
// A Writer holds the sink's cursor for one field or one run of format text
// and hands it back, with the count, when it ends: held in the sink itself,
// the cursor would be read again after each character, since the compiler
// must assume that a character stored through it might have changed the
// sink. A second write to the sink while one holds it would store over the
// first one's characters, so it is a fatal stop.
class Writer {
  public:
    explicit Writer(FormatSink* sink) : sink_(sink), cursor_(sink->cursor), end_(sink->end) {
        if (sink->held) CheckFail(kModule, __LINE__, "Format sink written while another write holds it\n");
        sink->held = true;
    }
    ~Writer() {
        sink_->count += static_cast<int32_t>(cursor_ - sink_->cursor);
        sink_->cursor = cursor_;
        sink_->held = false;
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    bool Put(char c) {
        if (cursor_ >= end_) return false;
        *cursor_++ = c;
        return true;
    }

    bool Repeat(char c, int64_t times) {
        if (times <= 0) return true;
        const int64_t stored = Fitting(times);
        for (int64_t i = 0; i < stored; ++i) cursor_[i] = c;
        cursor_ += stored;
        return stored == times;
    }

    // Runs are short: a loop costs less here than a call of memcpy.
    bool Copy(const char* text, int64_t length) {
        const int64_t stored = Fitting(length);
        for (int64_t i = 0; i < stored; ++i) cursor_[i] = text[i];
        cursor_ += stored;
        return stored == length;
    }

    bool Text(const char* text) { return Copy(text, static_cast<int64_t>(std::strlen(text))); }

    // Letters a to z as A to Z; wide reads the low byte of each 16-bit unit.
    bool Characters(const char* text, int32_t length, bool capital, bool wide) {
        if (!capital && !wide) return Copy(text, length);
        const int64_t stored = Fitting(length);
        for (int64_t i = 0; i < stored; ++i) {
            const char c = wide ? static_cast<char>(LowByteOfUnit(text, static_cast<int32_t>(i))) : text[i];
            cursor_[i] = capital ? StrFoldLetter(c) : c;
        }
        cursor_ += stored;
        return stored == length;
    }

  private:
    // How much of a run of count characters fits, count being at least 0.
    int64_t Fitting(int64_t count) const {
        const int64_t room = end_ - cursor_;
        return count < room ? count : room;
    }

    FormatSink* sink_;
    char* cursor_;
    char* end_;
};

bool Put(FormatSink* sink, char c) { return Writer(sink).Put(c); }

bool PutText(FormatSink* sink, const char* text) { return Writer(sink).Text(text); }

void PutTab(FormatSink* sink) {
    const int32_t blanks = 4 - sink->count % 4;
    Writer(sink).Repeat(' ', blanks);
}

// SinkEmitField without its check: the engine's own texts are never null.
bool EmitField(FormatSink* sink, const char* text, bool wide) {
    const uint32_t flags = sink->flags;
    const bool hasSign = (flags & (kSinkNegative | kSinkPlus)) != 0;
    const int64_t pads = int64_t{sink->width} - sink->length - sink->zeros - (hasSign ? 1 : 0);
    const bool zeroFill = (flags & kSinkZeroFill) != 0;
    const bool rightJustify = (flags & kSinkRightJustify) != 0;
    const bool capital = (flags & kSinkCapital) != 0;
    const char sign = (flags & kSinkNegative) ? '-' : '+';
    const int32_t length = sink->length;
    const int32_t zeros = sink->zeros;
    Writer out(sink);
    if (hasSign && zeroFill && !out.Put(sign)) return false;
    if (rightJustify && !out.Repeat(zeroFill ? '0' : ' ', pads)) return false;
    if (hasSign && !zeroFill && !out.Put(sign)) return false;
    if (!out.Repeat('0', zeros)) return false;
    if (!out.Characters(text, length, capital, wide)) return false;
    return rightJustify || out.Repeat(' ', pads);
}

// --- Number rendering ---------------------------------------------------------

const char kLowerDigits[] = "0123456789abcdef";

// "00" to "99", so that decimal digits are written two per division.
constexpr std::array<char, 200> DigitPairs() {
    std::array<char, 200> pairs{};
    for (int32_t i = 0; i < 100; ++i) {
        pairs[2 * i] = static_cast<char>('0' + i / 10);
        pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}
constexpr std::array<char, 200> kDigitPairs = DigitPairs();

// The number of digits of value in radix 2, 8, 10 or 16; 0 has one.
int32_t DigitCount(uint64_t value, int32_t radix) {
    if (radix == 10) {
        int32_t digits = 1;
        for (uint64_t below = 10; value >= below; below *= 10) {
            if (++digits == 20) break;  // 10^20 is past the 64-bit range
        }
        return digits;
    }
    const int32_t bitsPerDigit = radix == 2 ? 1 : (radix == 8 ? 3 : 4);
    const int32_t bits = std::bit_width(value);
    return bits == 0 ? 1 : (bits + bitsPerDigit - 1) / bitsPerDigit;
}

// Each writer puts its digits backwards, the last one just before place, and
// returns the place of the first. The radix is a constant in each, so that
// no digit costs a division by a variable.
char* WriteDecimal(char* place, uint64_t value) {
    for (; value >= 100; value /= 100) {
        place -= 2;
        std::memcpy(place, &kDigitPairs[2 * (value % 100)], 2);
    }
    if (value < 10) {
        *--place = static_cast<char>('0' + value);
        return place;
    }
    place -= 2;
    std::memcpy(place, &kDigitPairs[2 * value], 2);
    return place;
}

template <int32_t kBitsPerDigit>
char* WriteBinaryRadix(char* place, uint64_t value) {
    do {
        *--place = kLowerDigits[value & ((1u << kBitsPerDigit) - 1)];
        value >>= kBitsPerDigit;
    } while (value != 0);
    return place;
}

template <uint32_t kRadix>
char* WriteGrouped(char* place, uint64_t value) {
    for (int32_t digits = 0;; ++digits) {
        if (digits > 0 && digits % 3 == 0) *--place = ',';
        *--place = kLowerDigits[value % kRadix];
        value /= kRadix;
        if (value == 0) return place;
    }
}

char* WriteInteger(char* place, uint64_t value, int32_t radix, bool grouped) {
    switch (radix) {
        case 2:
            return grouped ? WriteGrouped<2>(place, value) : WriteBinaryRadix<1>(place, value);
        case 8:
            return grouped ? WriteGrouped<8>(place, value) : WriteBinaryRadix<3>(place, value);
        case 16:
            return grouped ? WriteGrouped<16>(place, value) : WriteBinaryRadix<4>(place, value);
        default:
            return grouped ? WriteGrouped<10>(place, value) : WriteDecimal(place, value);
    }
}

// Exactly digits decimal digits, with leading zeros.
char* WriteFraction(char* place, uint64_t value, int32_t digits) {
    for (int32_t i = 0; i < digits; ++i) {
        *--place = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return place;
}

// A number as it is written: the integer part in its radix, then, when the
// fraction has digits, a '.' and the fraction with leading zeros.
struct NumberParts {
    uint64_t integer;
    int32_t radix;
    uint64_t fraction;
    int32_t fractionDigits;
};

// The integer part of a real, held inside the unsigned 64-bit range: reals of
// 2^64 and more show 18446744073709551615, which keeps every real's text well
// inside the conversion buffer.
uint64_t IntegerPart(double integer) {
    constexpr double kTwoTo64 = 18446744073709551616.0;
    return integer >= kTwoTo64 ? UINT64_MAX : static_cast<uint64_t>(integer);
}

// A non-negative, finite real, rounded to precision fraction digits (0 to 9).
NumberParts SplitReal(double real, int32_t precision) {
    if (precision == 0) return {IntegerPart(std::floor(real + 0.5)), 10, 0, 0};
    double integer = std::floor(real);
    const double scale = std::pow(10.0, precision);
    double fraction = std::floor((real - integer) * scale + 0.5);
    if (fraction >= scale) {
        integer += 1.0;
        fraction -= scale;
    }
    return {IntegerPart(integer), 10, static_cast<uint64_t>(fraction), precision};
}

// The fraction of a 16.16 value is cut, not rounded, to six digits.
NumberParts SplitFixed1616(uint64_t value) {
    return {(value >> 16) & 0xFFFF, 10, ((value & 0xFFFF) * 1000000) >> 16, 6};
}

void SetFixedText(FormatSink* sink, const char* text) {
    const auto length = static_cast<int32_t>(std::strlen(text));
    std::memcpy(sink->conversion, text, static_cast<std::size_t>(length));
    sink->length += length;
    sink->text = sink->conversion;
}

// Writes the parts into the conversion buffer, backwards from its end, adds
// their length to the sink's and points its text at them. The length is
// known before a character is written, so the limit is checked first and
// nothing is ever written outside the buffer.
void WriteNumber(FormatSink* sink, const NumberParts& parts) {
    const bool grouped = (sink->flags & kSinkGroup) != 0;
    const int32_t digits = DigitCount(parts.integer, parts.radix);
    const int32_t length =
        digits + (grouped ? (digits - 1) / 3 : 0) + (parts.fractionDigits > 0 ? parts.fractionDigits + 1 : 0);
    if (length >= kRenderLimit) {
        CheckFail(kModule, __LINE__, "Value exceeds buffer size (%d > %d)\n", length, kRenderLimit);
    }
    char* place = sink->conversion + kConversionCapacity;
    if (parts.fractionDigits > 0) {
        place = WriteFraction(place, parts.fraction, parts.fractionDigits);
        *--place = '.';
    }
    sink->text = WriteInteger(place, parts.integer, parts.radix, grouped);
    sink->length += length;
}

// Every rendering starts from an empty conversion buffer.
void ClearConversion(FormatSink* sink) {
    sink->conversion[0] = '\0';
    sink->text = sink->conversion;
}

// An integer in a radix or as 16.16 fixed point.
void RenderInteger(FormatSink* sink, uint64_t value, bool isSigned, int32_t mode) {
    ClearConversion(sink);
    if (isSigned && static_cast<int64_t>(value) < 0) {
        sink->flags |= kSinkNegative;
        value = 0 - value;
    }
    WriteNumber(sink, mode == kRenderFixed1616 ? SplitFixed1616(value) : NumberParts{value, mode, 0, 0});
}

// -0.0 and NaN are not below 0, so they get no '-'.
void RenderReal(FormatSink* sink, double real, int32_t precision) {
    ClearConversion(sink);
    if (real < 0.0) {
        sink->flags |= kSinkNegative;
        real = -real;
    }
    if (!std::isfinite(real)) return SetFixedText(sink, std::isnan(real) ? "1.#QNAN0" : "1.#INF00");
    WriteNumber(sink, SplitReal(real, precision < 0 ? 6 : (precision > 9 ? 9 : precision)));
}

// --- Conversions ----------------------------------------------------------------

// The state of one directive besides what its sink holds.
struct Directive {
    int32_t precision = -1;  // -1 when the directive gives none
    bool alternate = false;  // the '#' flag
};

// What is left to do after a conversion's own step: its field, in 8-bit or
// 16-bit text, or nothing, because the step put what there was to put
// straight through (or nothing at all) and it fitted, or did not.
enum class Next : uint8_t { Field, WideField, Fitted, Failed };

Next Straight(bool fits) { return fits ? Next::Fitted : Next::Failed; }

// A precision of 0 prints nothing at all for a number whose text begins with 0.
Next NumberField(FormatSink* sink, int32_t precision, uint64_t value, bool isSigned, int32_t mode) {
    RenderInteger(sink, value, isSigned, mode);
    if (precision >= 0 && precision > sink->length) sink->zeros = precision - sink->length;
    if (precision == 0 && sink->text[0] == '0') return Next::Fitted;
    return Next::Field;
}

// At least eight digits whatever the precision, in capitals.
Next AddressField(FormatSink* sink, uint64_t value, int32_t mode) {
    constexpr int32_t kAddressDigits = 8;
    sink->flags |= kSinkCapital;
    return NumberField(sink, kAddressDigits, value, false, mode);
}

Next RealField(FormatSink* sink, int32_t precision, double real) {
    RenderReal(sink, real, precision);
    return Next::Field;
}

Next CharacterField(FormatSink* sink, uint64_t value) {
    sink->conversion[0] = static_cast<char>(value & 0xFF);
    sink->length = 1;
    sink->text = sink->conversion;
    return Next::Field;
}

// The length of a text up to its terminator or its first byte 0x7F. Two
// searches for one byte each, which the C library runs many bytes at a time,
// cost less than one search for a set of stops (strcspn), which it must set
// up for any set on every call.
int32_t ScanText(const char* text) {
    const std::size_t length = std::strlen(text);
    const void* stop = std::memchr(text, 0x7F, length);
    return static_cast<int32_t>(stop != nullptr ? static_cast<const char*>(stop) - text : length);
}

int32_t ScanUnits(const char* text) {
    int32_t length = 0;
    while (LowByteOfUnit(text, length) != 0 && LowByteOfUnit(text, length) != 0x7F) ++length;
    return length;
}

// The caller's own text is the field; it ends at its terminator or at the
// byte 0x7F, which '#' reports.
Next TextField(FormatSink* sink, const Directive& directive, const char* text, bool wide) {
    if (text == nullptr) return Straight(PutText(sink, "NULL"));
    int32_t length = wide ? ScanUnits(text) : ScanText(text);
    const unsigned char stop = wide ? LowByteOfUnit(text, length) : static_cast<unsigned char>(text[length]);
    if (directive.alternate && stop == 0x7F) return Straight(PutText(sink, "NONASCII"));
    if (directive.precision >= 0 && directive.precision < length) length = directive.precision;
    sink->length = length;
    sink->text = text;
    return wide ? Next::WideField : Next::Field;
}

Next DottedQuadField(FormatSink* sink, int32_t precision, const char* bytes) {
    if (bytes == nullptr) return Straight(PutText(sink, "NULL"));
    int32_t length = 0;
    for (int i = 0; i < 4; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (i > 0) sink->conversion[length++] = '.';
        if (byte >= 100) sink->conversion[length++] = static_cast<char>('0' + byte / 100);
        if (byte >= 100 || (byte / 10) % 10 != 0)
            sink->conversion[length++] = static_cast<char>('0' + (byte / 10) % 10);
        sink->conversion[length++] = static_cast<char>('0' + byte % 10);
    }
    if (precision >= 0 && precision < length) length = precision;
    sink->length = length;
    sink->text = sink->conversion;
    return Next::Field;
}

// Two digits for each of width bytes, high half first, with no field; a
// capital first letter gives A to F.
Next HexDump(FormatSink* sink, const char* bytes) {
    if (bytes == nullptr) return Straight(PutText(sink, "NULL"));
    const char* digits = (sink->flags & kSinkCapital) ? "0123456789ABCDEF" : kLowerDigits;
    const int32_t count = sink->width;
    Writer out(sink);
    for (int32_t i = 0; i < count; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (!out.Put(digits[byte >> 4]) || !out.Put(digits[byte & 0x0F])) return Next::Failed;
    }
    return Next::Fitted;
}

// What a conversion makes of its argument.
enum class Shape : uint8_t {
    Number,      // rendered in the mode; the precision gives leading zeros
    Address,     // a number of eight capital digits at least
    Real,        // rendered with the precision as the count of fraction digits
    Character,   // the low byte, as a field of length 1
    Text,        // up to the terminator or 0x7F, cut to the precision
    DottedQuad,  // four bytes in decimal joined by '.', cut to the precision
    HexDump,     // two digits per byte for width bytes, no field
    Itself,      // the conversion's own letter, no field
};

constexpr int32_t LetterCount(const char* word) {
    int32_t letters = 0;
    while (word[letters] != '\0') ++letters;
    return letters;
}

struct Conversion {
    const char* word;    // as written after the flags, case included
    Reads reads;         // how the argument is read
    Shape shape;         // what is made of it
    int32_t mode;        // radix or RenderNumber mode of a number
    uint32_t clears;     // flags that play no part in the field
    const char* prefix;  // put with '#' at once, before the field and its pads
    int32_t letters = LetterCount(word);
};

constexpr uint32_t kSignAndZeroFill = kSinkPlus | kSinkZeroFill;

// Words that begin with the same letter stand together, longer words first,
// and end with that letter alone: when the letters after the first do not
// follow in full, the letter alone is the conversion and the rest is text.
// A character with no row prints as itself.
// clang-format off
constexpr Conversion kConversions[] = {
    // word     reads                 shape               mode              clears            prefix
    {"c",       Reads::Unsigned32,    Shape::Character,   0,                kSignAndZeroFill, nullptr},
    {"s",       Reads::Text8,         Shape::Text,        0,                kSignAndZeroFill, nullptr},
    {"S",       Reads::Text8,         Shape::Text,        0,                kSignAndZeroFill, nullptr},
    {"unicode", Reads::Text16,        Shape::Text,        0,                kSignAndZeroFill, nullptr},
    {"u",       Reads::Unsigned32,    Shape::Number,      10,               kSinkPlus,        nullptr},
    {"Unicode", Reads::Text16,        Shape::Text,        0,                kSignAndZeroFill, nullptr},
    {"U",       Reads::Unsigned32,    Shape::Number,      10,               kSinkPlus,        nullptr},
    {"d",       Reads::Signed32,      Shape::Number,      10,               0,                nullptr},
    {"ipv4",    Reads::Text8,         Shape::DottedQuad,  0,                kSignAndZeroFill, nullptr},
    {"i",       Reads::Signed32,      Shape::Number,      10,               0,                nullptr},
    {"ll",      Reads::Signed64,      Shape::Number,      10,               0,                nullptr},
    {"l",       Reads::Signed32,      Shape::Number,      10,               0,                nullptr},
    {"I64d",    Reads::Signed64,      Shape::Number,      10,               0,                nullptr},
    {"I64u",    Reads::Unsigned64,    Shape::Number,      10,               0,                nullptr},
    {"I64x",    Reads::Signed64,      Shape::Number,      16,               0,                nullptr},
    {"I",       Reads::Nothing,       Shape::Itself,      0,                0,                nullptr},
    {"o",       Reads::Unsigned32,    Shape::Number,      8,                kSinkPlus,        "0"},
    {"O",       Reads::Unsigned32,    Shape::Number,      8,                kSinkPlus,        "0"},
    {"x",       Reads::Unsigned32,    Shape::Number,      16,               kSinkPlus,        "0x"},
    {"X",       Reads::Unsigned32,    Shape::Number,      16,               kSinkPlus,        "0x"},
    {"p",       Reads::PointerSized,  Shape::Address,     16,               kSinkPlus,        "0x"},
    {"b",       Reads::Unsigned32,    Shape::Number,      2,                kSinkPlus,        nullptr},
    {"a",       Reads::Unsigned32,    Shape::Number,      kRenderFixed1616, 0,                nullptr},
    {"f",       Reads::Real,          Shape::Real,        kRenderReal,      0,                nullptr},
    {"hex",     Reads::Text8,         Shape::HexDump,     0,                0,                nullptr},
    {"hEX",     Reads::Text8,         Shape::HexDump,     0,                0,                nullptr},
    {"h",       Reads::Nothing,       Shape::Itself,      0,                0,                nullptr},
    {"Hex",     Reads::Text8,         Shape::HexDump,     0,                0,                nullptr},
    {"HEX",     Reads::Text8,         Shape::HexDump,     0,                0,                nullptr},
    {"H",       Reads::Nothing,       Shape::Itself,      0,                0,                nullptr},
};
// clang-format on

constexpr Conversion kItself = {"", Reads::Nothing, Shape::Itself, 0, 0, nullptr};

constexpr int32_t kConversionCount = static_cast<int32_t>(std::size(kConversions));
constexpr uint8_t kNoRow = 0xFF;
static_assert(kConversionCount < kNoRow);

// The first row of each letter's words, so that a directive looks at the few
// rows of its own letter only.
constexpr std::array<uint8_t, 256> FirstRowOfEachLetter() {
    std::array<uint8_t, 256> first{};
    first.fill(kNoRow);
    for (int32_t row = kConversionCount - 1; row >= 0; --row) {
        first[static_cast<unsigned char>(kConversions[row].word[0])] = static_cast<uint8_t>(row);
    }
    return first;
}
constexpr std::array<uint8_t, 256> kFirstRow = FirstRowOfEachLetter();

// Each letter's rows stand together and end with the letter alone.
constexpr bool EachLetterEndsWithItself() {
    for (int32_t row = 0; row < kConversionCount; ++row) {
        const char letter = kConversions[row].word[0];
        const bool lastOfLetter = row + 1 == kConversionCount || kConversions[row + 1].word[0] != letter;
        if (lastOfLetter && kConversions[row].word[1] != '\0') return false;
        if (kFirstRow[static_cast<unsigned char>(letter)] != row && kConversions[row - 1].word[0] != letter)
            return false;
    }
    return true;
}
static_assert(EachLetterEndsWithItself());

// Whether the letters after the first of a row's word follow at place.
bool Spelled(const char* place, const Conversion& conversion) {
    for (int32_t i = 1; i < conversion.letters; ++i) {
        if (place[i] != conversion.word[i]) return false;
    }
    return true;
}

// The conversion written at rest; rest is moved past its letters.
const Conversion& Recognise(const char*& rest) {
    const uint8_t first = kFirstRow[static_cast<unsigned char>(*rest)];
    for (int32_t row = first; first != kNoRow; ++row) {
        const Conversion& conversion = kConversions[row];
        if (conversion.letters == 1) {
            ++rest;  // as a branch, the place after does not wait for the row
            return conversion;
        }
        if (Spelled(rest, conversion)) {
            rest += conversion.letters;
            return conversion;
        }
    }
    ++rest;
    return kItself;
}

bool IsSigned(Reads reads) { return reads == Reads::Signed32 || reads == Reads::Signed64; }

// The conversion's own step for its shape.
Next Convert(const Conversion& conversion, char letter, FormatSink* sink, const Directive& directive,
             const TextArg* arg) {
    const Reads reads = conversion.reads;
    switch (conversion.shape) {
        case Shape::Number:
            return NumberField(sink, directive.precision, IntegerOf(arg, reads), IsSigned(reads), conversion.mode);
        case Shape::Address:
            return AddressField(sink, IntegerOf(arg, reads), conversion.mode);
        case Shape::Real:
            return RealField(sink, directive.precision, RealOf(arg));
        case Shape::Character:
            return CharacterField(sink, IntegerOf(arg, reads));
        case Shape::Text:
            return TextField(sink, directive, TextOf(arg, reads), reads == Reads::Text16);
        case Shape::DottedQuad:
            return DottedQuadField(sink, directive.precision, TextOf(arg, reads));
        case Shape::HexDump:
            return HexDump(sink, TextOf(arg, reads));
        case Shape::Itself:
            return Straight(Put(sink, letter));
    }
    return Next::Fitted;
}

// Clears the flags, puts the '#' prefix, takes the argument, runs the
// conversion's own step and emits the field it leaves.
bool RunConversion(const Conversion& conversion, char letter, FormatSink* sink, const Directive& directive,
                   ArgCursor& args) {
    sink->flags &= ~conversion.clears;
    if (directive.alternate && conversion.prefix != nullptr && !PutText(sink, conversion.prefix)) return false;
    const TextArg* arg = conversion.reads == Reads::Nothing ? nullptr : args.Take();
    const Next next = Convert(conversion, letter, sink, directive, arg);
    if (next == Next::Fitted || next == Next::Failed) return next == Next::Fitted;
    return EmitField(sink, sink->text, next == Next::WideField);
}

constexpr bool SameWord(const char* a, const char* b) {
    int32_t i = 0;
    while (a[i] != '\0' && a[i] == b[i]) ++i;
    return a[i] == b[i];
}

// The row of a word, found when the program is compiled.
constexpr int32_t RowOf(const char* word) {
    for (int32_t row = 0; row < kConversionCount; ++row) {
        if (SameWord(kConversions[row].word, word)) return row;
    }
    return kConversionCount;
}

constexpr int32_t kDecimalRow = RowOf("d");
constexpr int32_t kTextRow = RowOf("s");
static_assert(kFirstRow['d'] == kDecimalRow && kConversions[kDecimalRow].letters == 1);
static_assert(kFirstRow['s'] == kTextRow && kConversions[kTextRow].letters == 1);

// Nearly every format of the library and the tool is made of d and s. With
// their rows as constants, each of the two calls below becomes a copy of the
// conversion with the row's columns folded in, so the commonest lines skip
// the table's look-up; the rows are the ones Recognise finds.
bool Dispatch(const char*& at, char letter, FormatSink* sink, const Directive& directive, ArgCursor& args) {
    if (letter == 'd') {
        ++at;
        return RunConversion(kConversions[kDecimalRow], letter, sink, directive, args);
    }
    if (letter == 's') {
        ++at;
        return RunConversion(kConversions[kTextRow], letter, sink, directive, args);
    }
    return RunConversion(Recognise(at), letter, sink, directive, args);
}

// --- Directives -------------------------------------------------------------

// Moves at past c when it stands there.
bool Skip(const char*& at, char c) {
    if (*at != c) return false;
    ++at;
    return true;
}

// Reads a run of decimal digits, held inside the 32-bit range.
int32_t ReadDigits(const char*& at) {
    int64_t value = 0;
    for (; *at >= '0' && *at <= '9'; ++at) {
        value = value * 10 + (*at - '0');
        if (value > INT32_MAX) value = INT32_MAX;
    }
    return static_cast<int32_t>(value);
}

// A width or precision: '*' takes a 32-bit argument, else digits, else 0.
int32_t ReadCount(const char*& at, ArgCursor& args) {
    if (Skip(at, '*')) return static_cast<int32_t>(IntegerOf(args.Take(), Reads::Signed32));
    return ReadDigits(at);
}

// Flags come in this order, each at most once; one out of order is the
// conversion character.
void ReadFlags(const char*& at, FormatSink* sink, Directive& directive) {
    if (Skip(at, '#')) directive.alternate = true;
    if (Skip(at, '-')) sink->flags &= ~kSinkRightJustify;
    if (Skip(at, '+')) sink->flags |= kSinkPlus;
    if (Skip(at, '\'')) sink->flags |= kSinkGroup;
    if (Skip(at, '0')) sink->flags |= kSinkZeroFill;
}

// Every flag, width and precision begins with a character from '#' to '9';
// most directives have none, and go straight to their conversion.
bool MayHaveFlagsOrCounts(char c) { return c >= '#' && c <= '9'; }

bool IsFlag(char c) { return c == '#' || c == '-' || c == '+' || c == '\'' || c == '0'; }

void ReadFlagsAndCounts(const char*& at, FormatSink* sink, Directive& directive, ArgCursor& args) {
    if (IsFlag(*at)) ReadFlags(at, sink, directive);
    sink->width = ReadCount(at, args);
    if (Skip(at, '.')) {
        directive.precision = ReadCount(at, args);
        if (directive.precision < 0) directive.precision = -1;
    }
}

// Runs the directive that begins at at, just after its '%'. Returns the
// place after it, or the terminator when the format ends inside it; fits is
// false when its field did not fit.
const char* RunDirective(const char* at, FormatSink* sink, ArgCursor& args, bool& fits) {
    sink->flags = kDirectiveFlagsReset;
    sink->width = 0;
    sink->length = 0;
    sink->zeros = 0;
    if (Skip(at, '%')) {
        Put(sink, '%');
        return at;
    }
    Directive directive;
    if (MayHaveFlagsOrCounts(*at)) ReadFlagsAndCounts(at, sink, directive, args);
    const char letter = *at;
    if (letter == '\0') return at;
    if (letter >= 'A' && letter <= 'Z') sink->flags |= kSinkCapital;
    fits = Dispatch(at, letter, sink, directive, args);
    return at;
}

bool IsPlain(char c) { return c != '%' && c != '\t' && c != '\0'; }

// Walks the whole format; false when a field did not fit, which ends it.
// Plain characters that do not fit are dropped and the walk goes on.
bool WalkFormat(const char* rest, FormatSink* sink, ArgCursor& args) {
    bool fits = true;
    while (*rest != '\0' && fits) {
        if (*rest == '%') {
            rest = RunDirective(rest + 1, sink, args, fits);
        } else if (*rest == '\t') {
            PutTab(sink);
            ++rest;
        } else {
            const char* end = rest + 1;
            while (IsPlain(*end)) ++end;
            Writer(sink).Copy(rest, end - rest);
            rest = end;
        }
    }
    return fits;
}

void Report(const char* report, const char* format) {
    DiagLine(report);
    DiagLine(format);
}

}  // namespace

int32_t SinkPut(FormatSink* sink, char character) { return Put(sink, character) ? 1 : 0; }

int32_t SinkEmitField(FormatSink* sink, const char* text, int32_t wide) {
    CheckPointer(text, kModule);
    return EmitField(sink, text, wide != 0) ? 1 : 0;
}

int32_t RenderNumber(FormatSink* sink, uint64_t value, bool isSigned, double real, int32_t mode, int32_t precision) {
    CheckPointer(sink, kModule);
    if (mode == kRenderReal) {
        RenderReal(sink, real, precision);
    } else {
        RenderInteger(sink, value, isSigned, mode);
        if (real < 0.0) sink->flags |= kSinkNegative;  // the engine itself passes 0.0
    }
    return 1;
}

// The whole engine is inlined into this one call: its sink is then a local
// that no call outside can see, which lets the compiler keep the sink's
// fields in registers instead of storing and loading them around every step.
[[gnu::flatten]] int32_t TextFormatV(char* buffer, int32_t capacity, const char* format, TextArgList args) {
    CheckPointer(buffer, kModule);
    CheckPointer(format, kModule);
    if (capacity < 1) {
        Report(kTooSmallReport, format);
        return 0;
    }
    // Field by field: clearing the conversion buffer as well would cost more
    // than a short line, and no byte of it is read before it is written.
    FormatSink sink;
    sink.width = 0;
    sink.flags = 0;
    sink.length = 0;
    sink.zeros = 0;
    sink.cursor = buffer;
    sink.end = buffer + capacity;
    sink.count = 0;
    sink.conversion[0] = '\0';
    sink.text = sink.conversion;
    sink.held = false;
    ArgCursor argCursor{args};
    const bool fitted = WalkFormat(format, &sink, argCursor);
    // Both mean that the output needed at least capacity characters: the
    // last one stored gives way to the terminator.
    const bool overran = !fitted || sink.cursor == sink.end;
    if (overran) {
        --sink.cursor;
        --sink.count;
    }
    Put(&sink, '\0');
    if (overran) Report(kOverrunReport, format);
    return sink.count - 1;
}
