// A text of the system (a name, a folder, a message) in UTF-8, for the
// formats that must be UTF-8: the /JSON lines and the metrics file. Windows
// writes its texts in the ANSI code page, which converts; POSIX names are
// bytes, and a byte that begins no valid UTF-8 sequence (a name made in
// another encoding) becomes U+FFFD. Where the form is not exact, a format
// gives the bytes beside it, so that nothing is lost.
#pragma once

#include <cstdint>

#include "quarnel/diag.h"

// Room for the form of any text the channel can print: three bytes for each
// byte (a double-byte character of an ANSI code page, or a U+FFFD).
inline constexpr int32_t kUtf8FormCapacity = 3 * kDiagTextCapacity;

struct Utf8Form {
    char text[kUtf8FormCapacity];
    int32_t exact;  // 1: text is what the system's text says; 0: something in it was replaced
};

// The form of text, into form; returns form->exact. A text of more than
// kDiagTextCapacity - 1 bytes is cut there first (and is not exact).
int32_t Utf8FormOf(const char* text, Utf8Form* form);
