// The print engine's working parts, for the engine itself and its tests:
// the output record of one call and the steps that fill it.
#pragma once

#include <cstdint>

#include "text.h"

// Flag bits of the current directive.
inline constexpr uint32_t kSinkNegative = 0x01;
inline constexpr uint32_t kSinkRightJustify = 0x02;
inline constexpr uint32_t kSinkZeroFill = 0x04;
inline constexpr uint32_t kSinkCapital = 0x08;
inline constexpr uint32_t kSinkPlus = 0x10;
inline constexpr uint32_t kSinkGroup = 0x20;

// RenderNumber modes besides the radixes 2, 8, 10 and 16.
inline constexpr int32_t kRenderFixed1616 = 1616;
inline constexpr int32_t kRenderReal = 9999;

// The conversion buffer, and the length at which a text RenderNumber builds
// in it is a fatal stop, a margin short of the capacity. No conversion comes
// near the limit (the longest text, a 32-bit value in radix 2 with
// separators, has 42 characters): a text that reaches it is a fault.
inline constexpr int32_t kConversionCapacity = 60;
inline constexpr int32_t kRenderLimit = kConversionCapacity - 5;

// Output state of one formatting call and the field being emitted.
struct FormatSink {
    int32_t width;                         // field width; the byte count of a hex dump
    uint32_t flags;                        // kSink* bits of the current directive
    int32_t length;                        // characters (or 16-bit units) of the text still to emit
    int32_t zeros;                         // '0's between the sign and the text
    char* cursor;                          // next free byte of the caller's buffer
    char* end;                             // one past the caller's buffer
    int32_t count;                         // characters stored by this call
    char conversion[kConversionCapacity];  // numbers are built from its end backwards
    const char* text;                      // first character of the converted text
    bool held;                             // a write holds the cursor; a second one is a fault
};

// Stores one character when there is room: 1, else 0 (nothing stored).
int32_t SinkPut(FormatSink* sink, char character);

// Emits sign, pads, zeros, length characters of text and trailing pads;
// wide reads text as 16-bit units. 0 at the first character that does not fit.
int32_t SinkEmitField(FormatSink* sink, const char* text, int32_t wide);

// Renders a 64-bit integer (isSigned says how its bits read) or, for mode
// kRenderReal, the real, into the conversion buffer; adds its characters to
// length and points text at them. Returns 1.
int32_t RenderNumber(FormatSink* sink, uint64_t value, bool isSigned, double real, int32_t mode, int32_t precision);
