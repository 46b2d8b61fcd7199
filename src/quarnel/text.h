// The print engine: Quarnel formats all of its text here, never with the
// runtime's printf family.
//
// TextFormat(buffer, capacity, format, values...) writes at most capacity - 1
// characters and a terminator, and returns the number of characters stored
// before the terminator. Output that does not fit is cut and reported through
// the channel (DiagLine); a capacity below 1 leaves the buffer untouched and
// is reported too. A missing buffer or format is a fatal stop.
//
// Directive grammar (a tab in the format expands to blanks up to the next
// multiple of four characters of this call's output, or four at a multiple):
//
//   directive  := '%' '%'
//              |  '%' flags width? precision? conversion
//   flags      := '#'? '-'? '+'? '\''? '0'?      (this order, each at most once)
//                 '#' alternate form, '-' left-justify, '+' sign on positive
//                 values, '\'' ',' between groups of three digits, '0' zero fill
//   width      := '*' | digits                    ('*' takes a 32-bit value)
//   precision  := '.' ('*' | digits)?             ('.' alone is 0, negative is none)
//   conversion := c s S unicode Unicode           character and texts
//              |  d i l ll I64d I64u I64x         signed decimal (I64x hexadecimal)
//              |  u U o O x X p b a f             unsigned, radix 2, 16.16, real
//              |  ipv4 hex hEX Hex HEX            dotted quad, hex dump of width bytes
//              |  any other character             printed as itself
//
// Multi-letter conversions must follow exactly, case included; otherwise the
// first letter alone is the conversion ("%ld" is "l" then the text "d"; "%h"
// and "%I" print their letter). A format that ends inside a directive ends
// the output there.
//
// Arguments. The values are packed into TextArg records, so a conversion can
// never read memory the caller did not pass. Each conversion takes the next
// argument and reads it as its own kind:
//   32-bit integer conversions (c d i l u U o O x X b a, and '*'): integers
//       keep their low 32 bits; a real is cut toward zero and held inside the
//       32-bit range (NaN is 0); a pointer gives its address.
//   64-bit conversions (ll I64d I64u I64x): 32-bit integers widen by their own
//       signedness; reals as above in the 64-bit range; a pointer its address.
//   "p": a pointer-sized value; 32-bit integers widen with zeros (8 digits at
//       least, more when the address needs them).
//   "f": integers convert to their value; a pointer gives its address.
//   8-bit texts (s S) and byte conversions (ipv4 hex): any pointer counts as
//       the text or bytes; a value that is not a pointer prints "NULL".
//   16-bit texts (unicode Unicode): a 16-bit text or an untyped pointer; an
//       8-bit text or any value that is not a pointer prints "NULL", since an
//       8-bit text read in 16-bit units could run past its terminator.
//   A missing argument counts as 0, or as a missing pointer.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <type_traits>

// --- Argument packs -------------------------------------------------------

enum class TextArgKind : uint8_t { Int32, UInt32, Int64, UInt64, Real, Text8, Text16, Pointer };

struct TextArg {
    TextArgKind kind;
    uint64_t bits = 0;              // integers, widened by their own signedness
    double real = 0.0;              // Real
    const void* pointer = nullptr;  // Text8, Text16, Pointer

    template <std::integral T>
    TextArg(T value) : kind(IntegerKind<T>()), bits(Widen(value)) {}
    TextArg(double value) : kind(TextArgKind::Real), real(value) {}
    TextArg(float value) : kind(TextArgKind::Real), real(value) {}
    TextArg(const char* text) : kind(TextArgKind::Text8), pointer(text) {}
    TextArg(const uint16_t* text) : kind(TextArgKind::Text16), pointer(text) {}
    TextArg(const char16_t* text) : kind(TextArgKind::Text16), pointer(text) {}
    TextArg(std::nullptr_t) : kind(TextArgKind::Pointer) {}
    template <class T>
    TextArg(const T* any) : kind(TextArgKind::Pointer), pointer(any) {}

  private:
    template <class T>
    static constexpr TextArgKind IntegerKind() {
        if constexpr (sizeof(T) > 4) return std::is_signed_v<T> ? TextArgKind::Int64 : TextArgKind::UInt64;
        return std::is_signed_v<T> ? TextArgKind::Int32 : TextArgKind::UInt32;
    }
    template <class T>
    static constexpr uint64_t Widen(T value) {
        if constexpr (std::is_signed_v<T>) return static_cast<uint64_t>(static_cast<int64_t>(value));
        return static_cast<uint64_t>(value);
    }
};

// A view of the packed values of one call.
struct TextArgList {
    const TextArg* items = nullptr;
    int32_t count = 0;
};

// Packs the values of a call; lives for the full expression that uses it.
template <class... Values>
struct TextArgPack {
    TextArg items[sizeof...(Values) + 1];  // one spare keeps the array non-empty
    explicit TextArgPack(const Values&... values) : items{TextArg(values)..., TextArg(0)} {}
    TextArgList List() const { return {items, static_cast<int32_t>(sizeof...(Values))}; }
};

// --- Formatting -----------------------------------------------------------

int32_t TextFormatV(char* buffer, int32_t capacity, const char* format, TextArgList args);

template <class... Values>
int32_t TextFormat(char* buffer, int32_t capacity, const char* format, const Values&... values) {
    return TextFormatV(buffer, capacity, format, TextArgPack<Values...>(values...).List());
}
