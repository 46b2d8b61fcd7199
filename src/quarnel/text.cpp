#include "text.h"

#include <array>
#include <cmath>
#include <cstring>
#include <iterator>

#include "check.h"
#include "diag.h"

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

char Capitalised(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Each of these returns false at the first character that does not fit.
bool PutText(FormatSink* sink, const char* text) {
    for (; *text != '\0'; ++text) {
        if (!SinkPut(sink, *text)) return false;
    }
    return true;
}

bool PutRepeated(FormatSink* sink, char c, int64_t times) {
    for (int64_t i = 0; i < times; ++i) {
        if (!SinkPut(sink, c)) return false;
    }
    return true;
}

bool PutCharacters(FormatSink* sink, const char* text, int32_t length, bool capital) {
    for (int32_t i = 0; i < length; ++i) {
        if (!SinkPut(sink, capital ? Capitalised(text[i]) : text[i])) return false;
    }
    return true;
}

bool PutUnits(FormatSink* sink, const char* text, int32_t length, bool capital) {
    for (int32_t i = 0; i < length; ++i) {
        const auto c = static_cast<char>(LowByteOfUnit(text, i));
        if (!SinkPut(sink, capital ? Capitalised(c) : c)) return false;
    }
    return true;
}

void PutTab(FormatSink* sink) {
    const int32_t blanks = 4 - sink->count % 4;
    PutRepeated(sink, ' ', blanks);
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
    if (zeroFill && hasSign && !SinkPut(sink, sign)) return false;
    if (rightJustify && !PutRepeated(sink, zeroFill ? '0' : ' ', pads)) return false;
    if (!zeroFill && hasSign && !SinkPut(sink, sign)) return false;
    if (!PutRepeated(sink, '0', sink->zeros)) return false;
    const bool fits =
        wide ? PutUnits(sink, text, sink->length, capital) : PutCharacters(sink, text, sink->length, capital);
    if (!fits) return false;
    return rightJustify || PutRepeated(sink, ' ', pads);
}

// --- Number rendering ---------------------------------------------------------

const char kLowerDigits[] = "0123456789abcdef";

// Builds a text from the end of the conversion buffer backwards. Characters
// beyond the buffer's start are counted but not stored, so an over-long text
// is caught by its count without writing outside the buffer.
struct BackwardText {
    FormatSink* sink;
    char* place;
    int32_t built = 0;

    explicit BackwardText(FormatSink* s) : sink(s), place(s->conversion + kConversionCapacity) {}

    void Prepend(char c) {
        ++built;
        if (place > sink->conversion) *--place = c;
    }

    void PrependDigits(uint64_t value, int32_t digits) {
        for (int32_t i = 0; i < digits; ++i) {
            Prepend(static_cast<char>('0' + value % 10));
            value /= 10;
        }
    }

    // The radix is a constant so that the divisions become multiplications
    // and shifts; a division by a variable costs more than the rest of a digit.
    template <uint32_t kRadix>
    void PrependInRadix(uint64_t value, bool grouped) {
        int32_t digits = 0;
        do {
            if (grouped && digits > 0 && digits % 3 == 0) Prepend(',');
            Prepend(kLowerDigits[value % kRadix]);
            value /= kRadix;
            ++digits;
        } while (value != 0);
    }

    void PrependInteger(uint64_t value, int32_t radix, bool grouped) {
        switch (radix) {
            case 2:
                return PrependInRadix<2>(value, grouped);
            case 8:
                return PrependInRadix<8>(value, grouped);
            case 16:
                return PrependInRadix<16>(value, grouped);
            default:
                return PrependInRadix<10>(value, grouped);
        }
    }
};

void SetFixedText(FormatSink* sink, const char* text) {
    const auto length = static_cast<int32_t>(std::strlen(text));
    std::memcpy(sink->conversion, text, static_cast<std::size_t>(length));
    sink->length += length;
    sink->text = sink->conversion;
}

// The integer part of a real, held inside the unsigned 64-bit range: reals of
// 2^64 and more show 18446744073709551615, which keeps every real's text well
// inside the conversion buffer.
uint64_t IntegerPart(double integer) {
    constexpr double kTwoTo64 = 18446744073709551616.0;
    return integer >= kTwoTo64 ? UINT64_MAX : static_cast<uint64_t>(integer);
}

// Renders the fraction of a non-negative, finite real; returns its integer part.
uint64_t RenderRealFraction(BackwardText& out, double real, int32_t precision) {
    if (precision == 0) return IntegerPart(std::floor(real + 0.5));
    double integer = std::floor(real);
    const double scale = std::pow(10.0, precision);
    double fraction = std::floor((real - integer) * scale + 0.5);
    if (fraction >= scale) {
        integer += 1.0;
        fraction -= scale;
    }
    out.PrependDigits(static_cast<uint64_t>(fraction), precision);
    out.Prepend('.');
    return IntegerPart(integer);
}

// RenderNumber without its check: the engine renders into its own sink.
void Render(FormatSink* sink, uint64_t value, bool isSigned, double real, int32_t mode, int32_t precision) {
    sink->conversion[0] = '\0';
    sink->text = sink->conversion;
    if (isSigned && static_cast<int64_t>(value) < 0) {
        sink->flags |= kSinkNegative;
        value = 0 - value;
    }
    if (real < 0.0) {
        sink->flags |= kSinkNegative;
        real = -real;
    }
    BackwardText out(sink);
    int32_t radix = mode;
    if (mode == kRenderReal) {
        if (!std::isfinite(real)) {
            SetFixedText(sink, std::isnan(real) ? "1.#QNAN0" : "1.#INF00");
            return;
        }
        precision = precision < 0 ? 6 : (precision > 9 ? 9 : precision);
        value = RenderRealFraction(out, real, precision);
        radix = 10;
    } else if (mode == kRenderFixed1616) {
        out.PrependDigits(((value & 0xFFFF) * 1000000) >> 16, 6);
        out.Prepend('.');
        value = (value >> 16) & 0xFFFF;
        radix = 10;
    }
    out.PrependInteger(value, radix, (sink->flags & kSinkGroup) != 0);
    if (out.built >= kRenderLimit) {
        CheckFail(kModule, __LINE__, "Value exceeds buffer size (%d > %d)\n", out.built, kRenderLimit);
    }
    sink->length += out.built;
    sink->text = out.place;
}

// --- Conversions ----------------------------------------------------------------

// The state of one directive besides what its sink holds.
struct Directive {
    int32_t precision = -1;  // -1 when the directive gives none
    bool alternate = false;  // the '#' flag
};

// A precision of 0 prints nothing at all for a number whose text begins with 0.
bool EmitNumber(FormatSink* sink, int32_t precision, uint64_t value, bool isSigned, int32_t mode) {
    Render(sink, value, isSigned, 0.0, mode, 0);
    if (precision >= 0 && precision > sink->length) sink->zeros = precision - sink->length;
    if (precision == 0 && sink->text[0] == '0') return true;
    return EmitField(sink, sink->text, false);
}

// At least eight digits whatever the precision, in capitals.
bool EmitAddress(FormatSink* sink, uint64_t value, int32_t mode) {
    constexpr int32_t kAddressDigits = 8;
    sink->flags |= kSinkCapital;
    return EmitNumber(sink, kAddressDigits, value, false, mode);
}

bool EmitReal(FormatSink* sink, int32_t precision, double real) {
    Render(sink, 0, false, real, kRenderReal, precision);
    return EmitField(sink, sink->text, false);
}

bool EmitCharacter(FormatSink* sink, uint64_t value) {
    sink->conversion[0] = static_cast<char>(value & 0xFF);
    sink->length = 1;
    sink->text = sink->conversion;
    return EmitField(sink, sink->text, false);
}

// A text ends at its terminator or at the byte 0x7F, which '#' reports.
bool EmitText(FormatSink* sink, const Directive& directive, const char* text, bool wide) {
    if (text == nullptr) return PutText(sink, "NULL");
    int32_t length = 0;
    auto unitAt = [&](int32_t i) { return wide ? LowByteOfUnit(text, i) : static_cast<unsigned char>(text[i]); };
    while (unitAt(length) != 0 && unitAt(length) != 0x7F) ++length;
    if (directive.alternate && unitAt(length) == 0x7F) return PutText(sink, "NONASCII");
    if (directive.precision >= 0 && directive.precision < length) length = directive.precision;
    sink->length = length;
    return EmitField(sink, text, wide);
}

bool EmitDottedQuad(FormatSink* sink, int32_t precision, const char* bytes) {
    if (bytes == nullptr) return PutText(sink, "NULL");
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
    return EmitField(sink, sink->text, false);
}

// Width bytes, straight through SinkPut; a capital first letter gives A to F.
bool EmitHexDump(FormatSink* sink, const char* bytes) {
    if (bytes == nullptr) return PutText(sink, "NULL");
    const char* digits = (sink->flags & kSinkCapital) ? "0123456789ABCDEF" : kLowerDigits;
    for (int32_t i = 0; i < sink->width; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (!SinkPut(sink, digits[byte >> 4]) || !SinkPut(sink, digits[byte & 0x0F])) return false;
    }
    return true;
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

struct Conversion {
    const char* word;    // as written after the flags, case included
    Reads reads;         // how the argument is read
    Shape shape;         // what is made of it
    int32_t mode;        // radix or RenderNumber mode of a number
    uint32_t clears;     // flags that play no part in the field
    const char* prefix;  // put with '#' at once, before the field and its pads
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

// The number of letters of word when they follow at place in full, else 0.
int32_t Spelled(const char* place, const char* word) {
    int32_t letters = 0;
    for (; word[letters] != '\0'; ++letters) {
        if (place[letters] != word[letters]) return 0;
    }
    return letters;
}

// The conversion written at rest; rest is moved past its letters.
const Conversion& Recognise(const char*& rest) {
    const uint8_t first = kFirstRow[static_cast<unsigned char>(*rest)];
    for (int32_t row = first; first != kNoRow; ++row) {
        if (const int32_t letters = Spelled(rest, kConversions[row].word)) {
            rest += letters;
            return kConversions[row];
        }
    }
    ++rest;
    return kItself;
}

bool IsSigned(Reads reads) { return reads == Reads::Signed32 || reads == Reads::Signed64; }

// Clears the flags, puts the '#' prefix, takes the argument and emits it.
bool RunConversion(const Conversion& conversion, char letter, FormatSink* sink, const Directive& directive,
                   ArgCursor& args) {
    sink->flags &= ~conversion.clears;
    if (directive.alternate && conversion.prefix != nullptr && !PutText(sink, conversion.prefix)) return false;
    const Reads reads = conversion.reads;
    const TextArg* arg = reads == Reads::Nothing ? nullptr : args.Take();
    switch (conversion.shape) {
        case Shape::Number:
            return EmitNumber(sink, directive.precision, IntegerOf(arg, reads), IsSigned(reads), conversion.mode);
        case Shape::Address:
            return EmitAddress(sink, IntegerOf(arg, reads), conversion.mode);
        case Shape::Real:
            return EmitReal(sink, directive.precision, RealOf(arg));
        case Shape::Character:
            return EmitCharacter(sink, IntegerOf(arg, reads));
        case Shape::Text:
            return EmitText(sink, directive, TextOf(arg, reads), reads == Reads::Text16);
        case Shape::DottedQuad:
            return EmitDottedQuad(sink, directive.precision, TextOf(arg, reads));
        case Shape::HexDump:
            return EmitHexDump(sink, TextOf(arg, reads));
        case Shape::Itself:
            return SinkPut(sink, letter) != 0;
    }
    return true;
}

// --- Directives -------------------------------------------------------------

// Moves rest past c when it stands there.
bool Skip(const char*& rest, char c) {
    if (*rest != c) return false;
    ++rest;
    return true;
}

// Reads a run of decimal digits, held inside the 32-bit range.
int32_t ReadDigits(const char*& rest) {
    int64_t value = 0;
    for (; *rest >= '0' && *rest <= '9'; ++rest) {
        value = value * 10 + (*rest - '0');
        if (value > INT32_MAX) value = INT32_MAX;
    }
    return static_cast<int32_t>(value);
}

// A width or precision: '*' takes a 32-bit argument, else digits, else 0.
int32_t ReadCount(const char*& rest, ArgCursor& args) {
    if (Skip(rest, '*')) return static_cast<int32_t>(IntegerOf(args.Take(), Reads::Signed32));
    return ReadDigits(rest);
}

// Flags come in this order, each at most once; one out of order is the
// conversion character.
void ReadFlags(const char*& rest, FormatSink* sink, Directive& directive) {
    if (Skip(rest, '#')) directive.alternate = true;
    if (Skip(rest, '-')) sink->flags &= ~kSinkRightJustify;
    if (Skip(rest, '+')) sink->flags |= kSinkPlus;
    if (Skip(rest, '\'')) sink->flags |= kSinkGroup;
    if (Skip(rest, '0')) sink->flags |= kSinkZeroFill;
}

// Runs the directive whose '%' stands just before rest and moves rest past
// it, or to the terminator when the format ends inside it. False when its
// field did not fit.
bool RunDirective(const char*& rest, FormatSink* sink, ArgCursor& args) {
    sink->flags = kDirectiveFlagsReset;
    sink->width = 0;
    sink->length = 0;
    sink->zeros = 0;
    if (Skip(rest, '%')) {
        SinkPut(sink, '%');
        return true;
    }
    Directive directive;
    ReadFlags(rest, sink, directive);
    sink->width = ReadCount(rest, args);
    if (Skip(rest, '.')) {
        directive.precision = ReadCount(rest, args);
        if (directive.precision < 0) directive.precision = -1;
    }
    const char letter = *rest;
    if (letter == '\0') return true;
    if (letter >= 'A' && letter <= 'Z') sink->flags |= kSinkCapital;
    return RunConversion(Recognise(rest), letter, sink, directive, args);
}

// Walks the whole format; false when a field did not fit, which ends it.
bool WalkFormat(const char* rest, FormatSink* sink, ArgCursor& args) {
    while (*rest != '\0') {
        const char c = *rest++;
        if (c == '%') {
            if (!RunDirective(rest, sink, args)) return false;
        } else if (c == '\t') {
            PutTab(sink);
        } else {
            SinkPut(sink, c);
        }
    }
    return true;
}

void Report(const char* report, const char* format) {
    DiagLine(report);
    DiagLine(format);
}

}  // namespace

int32_t SinkPut(FormatSink* sink, char character) {
    if (sink->cursor >= sink->end) return 0;
    *sink->cursor++ = character;
    ++sink->count;
    return 1;
}

int32_t SinkEmitField(FormatSink* sink, const char* text, int32_t wide) {
    CheckPointer(text, kModule);
    return EmitField(sink, text, wide != 0) ? 1 : 0;
}

int32_t RenderNumber(FormatSink* sink, uint64_t value, bool isSigned, double real, int32_t mode, int32_t precision) {
    CheckPointer(sink, kModule);
    Render(sink, value, isSigned, real, mode, precision);
    return 1;
}

int32_t TextFormatV(char* buffer, int32_t capacity, const char* format, TextArgList args) {
    CheckPointer(buffer, kModule);
    CheckPointer(format, kModule);
    FormatSink sink{};
    if (capacity < 1) {
        Report(kTooSmallReport, format);
        return 0;
    }
    sink.cursor = buffer;
    sink.end = buffer + capacity;
    ArgCursor argCursor{args};
    const bool fitted = WalkFormat(format, &sink, argCursor);
    // Both mean that the output needed at least capacity characters: the
    // last one stored gives way to the terminator.
    const bool overran = !fitted || sink.cursor == sink.end;
    if (overran) {
        --sink.cursor;
        --sink.count;
    }
    SinkPut(&sink, '\0');
    if (overran) Report(kOverrunReport, format);
    return sink.count - 1;
}
