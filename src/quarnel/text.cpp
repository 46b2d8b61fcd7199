#include "text.h"

#include <cmath>
#include <cstring>

#include "check.h"
#include "diag.h"

namespace {

const char kModule[] = "quarnel-str";

const char kOverrunReport[] = "\n\nERROR: The next string overran the print buffer!\nLINE: ";
const char kTooSmallReport[] = "\n\nERROR: The next string too small to contain anything!\nLINE: ";

constexpr uint32_t kDirectiveFlagsReset = kSinkRightJustify;

// --- Reading the packed arguments ------------------------------------------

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

struct ArgCursor {
    TextArgList list;
    int32_t next = 0;

    const TextArg* Take() { return next < list.count ? &list.items[next++] : nullptr; }

    uint32_t Bits32() {
        const TextArg* arg = Take();
        if (arg == nullptr) return 0;
        if (IsPointerKind(arg->kind)) return static_cast<uint32_t>(AddressOf(*arg));
        if (arg->kind == TextArgKind::Real) return static_cast<uint32_t>(RealToInt32(arg->real));
        return static_cast<uint32_t>(arg->bits);
    }

    int32_t Int32() { return static_cast<int32_t>(Bits32()); }

    uint64_t Bits64() {
        const TextArg* arg = Take();
        if (arg == nullptr) return 0;
        if (IsPointerKind(arg->kind)) return AddressOf(*arg);
        if (arg->kind == TextArgKind::Real) return static_cast<uint64_t>(RealToInt64(arg->real));
        return arg->bits;
    }

    // Pointer-sized: 32-bit integers widen with zeros, wider ones are cut.
    uint64_t PointerBits() {
        const TextArg* arg = Take();
        if (arg == nullptr) return 0;
        if (IsPointerKind(arg->kind)) return AddressOf(*arg);
        if (arg->kind == TextArgKind::Real) return static_cast<uintptr_t>(RealToInt64(arg->real));
        if (arg->kind == TextArgKind::Int32 || arg->kind == TextArgKind::UInt32)
            return static_cast<uint32_t>(arg->bits);
        return static_cast<uintptr_t>(arg->bits);
    }

    double Real() {
        const TextArg* arg = Take();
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

    const char* Text8() {
        const TextArg* arg = Take();
        return arg != nullptr && IsPointerKind(arg->kind) ? static_cast<const char*>(arg->pointer) : nullptr;
    }

    const char* Text16() {
        const TextArg* arg = Take();
        const bool wide = arg != nullptr && (arg->kind == TextArgKind::Text16 || arg->kind == TextArgKind::Pointer);
        return wide ? static_cast<const char*>(arg->pointer) : nullptr;
    }
};

// The low byte of 16-bit unit i of a text given as bytes.
unsigned char LowByteOfUnit(const char* text, int32_t i) {
    uint16_t unit;
    std::memcpy(&unit, text + 2 * static_cast<std::ptrdiff_t>(i), sizeof unit);
    return static_cast<unsigned char>(unit & 0xFF);
}

char Capitalised(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

int32_t PutText(FormatSink* sink, const char* text) {
    for (; *text != '\0'; ++text) {
        if (!SinkPut(sink, *text)) return 0;
    }
    return 1;
}

int32_t PutRepeated(FormatSink* sink, char c, int64_t times) {
    for (int64_t i = 0; i < times; ++i) {
        if (!SinkPut(sink, c)) return 0;
    }
    return 1;
}

void PutTab(FormatSink* sink) {
    const int32_t blanks = 4 - sink->count % 4;
    PutRepeated(sink, ' ', blanks);
}

// --- Number rendering ---------------------------------------------------------

// Builds a text from the end of the conversion buffer backwards. Characters
// beyond the buffer's start are counted but not stored, so an over-long text
// is caught by its count without writing outside the buffer.
struct BackwardText {
    FormatSink* sink;
    char* place;
    int32_t built = 0;

    explicit BackwardText(FormatSink* s) : sink(s), place(s->conversion + sizeof s->conversion) {}

    void Prepend(char c) {
        ++built;
        if (place > sink->conversion) *--place = c;
    }

    void PrependDigits(uint64_t value, int32_t digits) {
        for (int32_t i = 0; i < digits; ++i, value /= 10) Prepend(static_cast<char>('0' + value % 10));
    }

    void PrependInteger(uint64_t value, uint32_t radix, bool grouped) {
        int32_t digits = 0;
        do {
            if (grouped && digits > 0 && digits % 3 == 0) Prepend(',');
            Prepend("0123456789abcdef"[value % radix]);
            value /= radix;
            ++digits;
        } while (value != 0);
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

// Renders a non-negative, finite real; returns its integer part.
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

// --- Directives -------------------------------------------------------------

struct DirectiveState {
    int32_t precision = -1;
    bool alternate = false;
};

enum class Outcome { Fits, Failed };

Outcome FromPut(int32_t put) { return put ? Outcome::Fits : Outcome::Failed; }

Outcome EmitNumber(FormatSink* sink, const DirectiveState& d, uint64_t value, bool isSigned, int32_t mode) {
    RenderNumber(sink, value, isSigned, 0.0, mode, 0);
    if (d.precision >= 0 && d.precision > sink->length) sink->zeros = d.precision - sink->length;
    if (d.precision == 0 && sink->text[0] == '0') return Outcome::Fits;
    return FromPut(SinkEmitField(sink, sink->text, 0));
}

Outcome EmitText(FormatSink* sink, const DirectiveState& d, const char* text, bool wide) {
    if (text == nullptr) return FromPut(PutText(sink, "NULL"));
    int32_t length = 0;
    auto unitAt = [&](int32_t i) { return wide ? LowByteOfUnit(text, i) : static_cast<unsigned char>(text[i]); };
    while (unitAt(length) != 0 && unitAt(length) != 0x7F) ++length;
    if (d.alternate && unitAt(length) == 0x7F) return FromPut(PutText(sink, "NONASCII"));
    if (d.precision >= 0 && d.precision < length) length = d.precision;
    sink->length = length;
    return FromPut(SinkEmitField(sink, text, wide ? 1 : 0));
}

Outcome EmitDottedQuad(FormatSink* sink, const DirectiveState& d, const char* bytes) {
    if (bytes == nullptr) return FromPut(PutText(sink, "NULL"));
    int32_t length = 0;
    for (int i = 0; i < 4; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (i > 0) sink->conversion[length++] = '.';
        if (byte >= 100) sink->conversion[length++] = static_cast<char>('0' + byte / 100);
        if (byte >= 100 || (byte / 10) % 10 != 0)
            sink->conversion[length++] = static_cast<char>('0' + (byte / 10) % 10);
        sink->conversion[length++] = static_cast<char>('0' + byte % 10);
    }
    if (d.precision >= 0 && d.precision < length) length = d.precision;
    sink->length = length;
    sink->text = sink->conversion;
    return FromPut(SinkEmitField(sink, sink->text, 0));
}

Outcome EmitHexDump(FormatSink* sink, const char* bytes, bool capitalDigits) {
    if (bytes == nullptr) return FromPut(PutText(sink, "NULL"));
    const char* digits = capitalDigits ? "0123456789ABCDEF" : "0123456789abcdef";
    for (int32_t i = 0; i < sink->width; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (!SinkPut(sink, digits[byte >> 4]) || !SinkPut(sink, digits[byte & 0x0F])) return Outcome::Failed;
    }
    return Outcome::Fits;
}

bool Follows(const char* place, const char* letters) { return std::strncmp(place, letters, std::strlen(letters)) == 0; }

// Reads a run of decimal digits, held inside the 32-bit range.
int32_t ReadDigits(const char*& f) {
    int64_t value = 0;
    for (; *f >= '0' && *f <= '9'; ++f) {
        value = value * 10 + (*f - '0');
        if (value > INT32_MAX) value = INT32_MAX;
    }
    return static_cast<int32_t>(value);
}

void ReadFlags(const char*& f, FormatSink* sink, DirectiveState& d) {
    if (*f == '#') d.alternate = true, ++f;
    if (*f == '-') sink->flags &= ~kSinkRightJustify, ++f;
    if (*f == '+') sink->flags |= kSinkPlus, ++f;
    if (*f == '\'') sink->flags |= kSinkGroup, ++f;
    if (*f == '0') sink->flags |= kSinkZeroFill, ++f;
}

void ReadWidthAndPrecision(const char*& f, FormatSink* sink, DirectiveState& d, ArgCursor& args) {
    if (*f == '*') {
        sink->width = args.Int32();
        ++f;
    } else {
        sink->width = ReadDigits(f);
    }
    if (*f != '.') return;
    ++f;
    if (*f == '*') {
        d.precision = args.Int32();
        ++f;
    } else {
        d.precision = ReadDigits(f);
    }
    if (d.precision < 0) d.precision = -1;
}

// Puts the '#' prefix of a conversion, outside its field.
Outcome PutPrefix(FormatSink* sink, const DirectiveState& d, const char* prefix) {
    return d.alternate ? FromPut(PutText(sink, prefix)) : Outcome::Fits;
}

Outcome PutLetter(FormatSink* sink, char letter) { return FromPut(SinkPut(sink, letter)); }

// Runs one conversion; conversion points at its first letter and is moved past
// its last one.
Outcome Convert(const char*& conversion, FormatSink* sink, DirectiveState& d, ArgCursor& args) {
    const char letter = *conversion++;
    auto takeLetters = [&](const char* rest) {
        if (!Follows(conversion, rest)) return false;
        conversion += std::strlen(rest);
        return true;
    };
    constexpr uint32_t kNotTextFlags = kSinkZeroFill | kSinkPlus;
    switch (letter) {
        case 'c':
            sink->flags &= ~kNotTextFlags;
            sink->conversion[0] = static_cast<char>(args.Bits32() & 0xFF);
            sink->length = 1;
            sink->text = sink->conversion;
            return FromPut(SinkEmitField(sink, sink->text, 0));
        case 's':
        case 'S':
            sink->flags &= ~kNotTextFlags;
            return EmitText(sink, d, args.Text8(), false);
        case 'd':
            return EmitNumber(sink, d, static_cast<uint64_t>(static_cast<int64_t>(args.Int32())), true, 10);
        case 'i':
            if (takeLetters("pv4")) {
                sink->flags &= ~kNotTextFlags;
                return EmitDottedQuad(sink, d, args.Text8());
            }
            return EmitNumber(sink, d, static_cast<uint64_t>(static_cast<int64_t>(args.Int32())), true, 10);
        case 'l':
            if (takeLetters("l")) return EmitNumber(sink, d, args.Bits64(), true, 10);
            return EmitNumber(sink, d, static_cast<uint64_t>(static_cast<int64_t>(args.Int32())), true, 10);
        case 'I':
            if (takeLetters("64d")) return EmitNumber(sink, d, args.Bits64(), true, 10);
            if (takeLetters("64u")) return EmitNumber(sink, d, args.Bits64(), false, 10);
            if (takeLetters("64x")) return EmitNumber(sink, d, args.Bits64(), true, 16);
            return PutLetter(sink, letter);
        case 'u':
        case 'U':
            if (takeLetters("nicode")) {
                sink->flags &= ~kNotTextFlags;
                return EmitText(sink, d, args.Text16(), true);
            }
            sink->flags &= ~kSinkPlus;
            return EmitNumber(sink, d, args.Bits32(), false, 10);
        case 'o':
        case 'O':
            sink->flags &= ~kSinkPlus;
            if (PutPrefix(sink, d, "0") == Outcome::Failed) return Outcome::Failed;
            return EmitNumber(sink, d, args.Bits32(), false, 8);
        case 'x':
        case 'X':
            sink->flags &= ~kSinkPlus;
            if (PutPrefix(sink, d, "0x") == Outcome::Failed) return Outcome::Failed;
            return EmitNumber(sink, d, args.Bits32(), false, 16);
        case 'p':
            sink->flags = (sink->flags & ~kSinkPlus) | kSinkCapital;
            if (PutPrefix(sink, d, "0x") == Outcome::Failed) return Outcome::Failed;
            d.precision = 8;
            return EmitNumber(sink, d, args.PointerBits(), false, 16);
        case 'b':
            sink->flags &= ~kSinkPlus;
            return EmitNumber(sink, d, args.Bits32(), false, 2);
        case 'a':
            return EmitNumber(sink, d, args.Bits32(), false, kRenderFixed1616);
        case 'f':
            RenderNumber(sink, 0, false, args.Real(), kRenderReal, d.precision);
            return FromPut(SinkEmitField(sink, sink->text, 0));
        case 'h':
        case 'H':
            if (takeLetters("ex") || takeLetters("EX")) return EmitHexDump(sink, args.Text8(), letter == 'H');
            return PutLetter(sink, letter);
        default:
            return PutLetter(sink, letter);
    }
}

// Runs the directive whose '%' stands just before f. Returns the place after
// it; the terminator when the format ends inside the directive.
const char* RunDirective(const char* f, FormatSink* sink, ArgCursor& args, Outcome& outcome) {
    sink->flags = kDirectiveFlagsReset;
    sink->width = sink->length = sink->zeros = 0;
    DirectiveState d;
    if (*f == '%') {
        SinkPut(sink, '%');
        return f + 1;
    }
    ReadFlags(f, sink, d);
    ReadWidthAndPrecision(f, sink, d, args);
    if (*f == '\0') return f;
    if (*f >= 'A' && *f <= 'Z') sink->flags |= kSinkCapital;
    outcome = Convert(f, sink, d, args);
    return f;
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
    const bool signed_ = (sink->flags & (kSinkNegative | kSinkPlus)) != 0;
    const int64_t pads = int64_t{sink->width} - sink->length - sink->zeros - (signed_ ? 1 : 0);
    const bool zeroFill = (sink->flags & kSinkZeroFill) != 0;
    const char sign = (sink->flags & kSinkNegative) ? '-' : '+';
    if (zeroFill && signed_ && !SinkPut(sink, sign)) return 0;
    if ((sink->flags & kSinkRightJustify) && !PutRepeated(sink, zeroFill ? '0' : ' ', pads)) return 0;
    if (!zeroFill && signed_ && !SinkPut(sink, sign)) return 0;
    if (!PutRepeated(sink, '0', sink->zeros)) return 0;
    const bool capital = (sink->flags & kSinkCapital) != 0;
    for (int32_t i = 0; i < sink->length; ++i) {
        const char c = wide ? static_cast<char>(LowByteOfUnit(text, i)) : text[i];
        if (!SinkPut(sink, capital ? Capitalised(c) : c)) return 0;
    }
    if (!(sink->flags & kSinkRightJustify) && !PutRepeated(sink, ' ', pads)) return 0;
    return 1;
}

int32_t RenderNumber(FormatSink* sink, uint64_t value, bool isSigned, double real, int32_t mode, int32_t precision) {
    CheckPointer(sink, kModule);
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
    uint32_t radix = 10;
    if (mode == kRenderReal) {
        if (!std::isfinite(real)) {
            SetFixedText(sink, std::isnan(real) ? "1.#QNAN0" : "1.#INF00");
            return 1;
        }
        precision = precision < 0 ? 6 : (precision > 9 ? 9 : precision);
        value = RenderRealFraction(out, real, precision);
    } else if (mode == kRenderFixed1616) {
        out.PrependDigits(((value & 0xFFFF) * 1000000) >> 16, 6);
        out.Prepend('.');
        value = (value >> 16) & 0xFFFF;
    } else {
        radix = static_cast<uint32_t>(mode);
    }
    out.PrependInteger(value, radix, (sink->flags & kSinkGroup) != 0);
    if (out.built >= kRenderLimit) {
        CheckFail(kModule, __LINE__, "Value exceeds buffer size (%d > %d)\n", out.built, kRenderLimit);
    }
    sink->length += out.built;
    sink->text = out.place;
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
    ArgCursor cursor{args};
    Outcome outcome = Outcome::Fits;
    for (const char* f = format; *f != '\0' && outcome == Outcome::Fits;) {
        if (*f == '\t') {
            PutTab(&sink);
            ++f;
        } else if (*f == '%') {
            f = RunDirective(f + 1, &sink, cursor, outcome);
        } else {
            SinkPut(&sink, *f++);
        }
    }
    const bool overran = outcome == Outcome::Failed || sink.cursor == sink.end;
    if (overran) {
        --sink.cursor;
        --sink.count;
    }
    SinkPut(&sink, '\0');
    if (overran) Report(kOverrunReport, format);
    return sink.count - 1;
}
