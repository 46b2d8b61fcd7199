// Text helpers on zero-terminated 8-bit text: lengths and bounded copies,
// letter-case-blind comparison, option values as 64-bit integers and folder
// paths in one normal form. "NoCase" compares the 26 ASCII letters without
// regard to case and every other byte exactly. A missing pointer is a fatal
// stop ("Pointer is NULL\n").
#pragma once

#include <cstdint>

#include "os/os.h"

int32_t StrLength(const char* text);

// Copies source and its terminator, without bound. Returns 1.
int32_t StrCopy(char* destination, const char* source);

// Copies at most capacity - 1 characters and always terminates inside the
// capacity. 1 when the whole text fit, 0 when it was cut (or capacity < 1,
// when nothing is written).
int32_t StrCopyN(char* destination, const char* source, int32_t capacity);

// Copies source and its terminator to the end of destination, without bound.
int32_t StrAppend(char* destination, const char* source);

// The letter fold of every NoCase comparison (and of the print engine's
// capital flag): a to z become A to Z, every other byte stays.
inline char StrFoldLetter(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

int32_t StrEqualNoCase(const char* first, const char* second);

// 1 when text begins with prefix; an empty prefix gives 1.
int32_t StrPrefixNoCase(const char* text, const char* prefix);

// Stores the first place of text where pattern is a prefix and returns 1;
// else stores null and returns 0. An empty text finds nothing.
int32_t StrFindNoCase(const char* text, const char* pattern, const char** found);

// --- Characters -------------------------------------------------------------
// A double-byte code page writes many characters as a lead byte and a trail
// byte, and the trail byte may have the value of a separator or a letter. A
// rule that looks for such a byte steps over whole characters with this.

// The bytes of the character at text: 2 for a lead byte with a byte after
// it, 0 at the terminator, else 1.
inline int32_t StrCharSize(const char* text, const OsCodePage& page) {
    if (text[0] == '\0') return 0;
    return page.lead[static_cast<unsigned char>(text[0])] != 0 && text[1] != '\0' ? 2 : 1;
}

// Where the last character of text begins; text itself when it is empty.
const char* StrLastChar(const char* text, const OsCodePage& page);

// The bytes of the valid UTF-8 sequence that begins text: shortest forms
// only, no surrogates, nothing above U+10FFFF. 0 at the terminator; -1 for a
// byte that begins no valid sequence.
int32_t StrUtf8Size(const char* text);

// --- Numbers --------------------------------------------------------------
// Arithmetic wraps around modulo 2^64 without a report.

// The value of the decimal or 0x-hexadecimal number at the start of text; 0
// for a null text or one that holds no number there. The decimal run is the
// longest one of digits and signs in any order ("12-3" gives 12, "--5" 0).
// A run of 70 characters or more is a fatal stop ("Input AtoI string too
// large (%s)\n"): 69 is the most that is accepted.
int64_t StrToInt64(const char* text);
int64_t StrToInt(const char* text);  // the same as StrToInt64

// 1 when the whole text is one number, an optional sign and then decimal
// digits or "0x" and hexadecimal digits ("-0x10" too, never "0x-2"), whose
// value, read without wrapping, lies in the signed 32-bit range; the value is
// then stored in value. Otherwise 0 with value untouched: also for a number
// followed by other text ("12abc", "1O", "7.5", "12-3"). A run too long is
// StrToInt64's fatal stop.
int32_t StrToInt32Checked(const char* text, int32_t* value);

// Parses an optional sign, then decimal digits or "0x" and hexadecimal
// digits, into value, stored in every case. 1 when the parse stopped at the
// terminator, 0 when at another character.
int32_t StrParseInt64(const char* text, int64_t* value);

// --- Paths ----------------------------------------------------------------

// Normalises a path in place with the platform's separator (kOsPathSeparator;
// on Windows every '/' becomes '\' first) and returns 1. Mode 1 makes it end
// with a separator (the buffer needs room for one more character), except a
// bare drive on Windows: "C:" names that drive's current folder and stays as
// it is ("C:." and "C:x\.." become "C:" too), so that normalising twice in
// mode 1 changes nothing. Any other mode removes one trailing separator.
// Then the components "." and ".." are resolved where they stand whole,
// followed by a separator: "." is dropped, ".." drops the component before
// it. A ".." never climbs above where the path starts: right after a root
// ("\", "/", on Windows also "C:\" and "\\server\share\") it is dropped, and
// with nothing before it to drop in a relative path it stays. A dot at the
// end of a name is part of the name, and a final ".." without a separator
// after it (mode 0) stays. An empty path stays empty. Characters are those
// of the ANSI code page (OsAnsiCodePage): the trail byte of a double-byte
// character is never a separator, and a path that ends inside a character (a
// lead byte with nothing after it, which no system call gives) gets no
// separator in mode 1, since it would be read as that character's trail byte.
int32_t PathNormalize(char* path, int32_t mode);

// PathNormalize's modes.
inline constexpr int32_t kPathEndWithSeparator = 1;
inline constexpr int32_t kPathDropSeparator = 0;

// 1 when the last character of path is the platform's separator, else 0.
int32_t PathEndsInSeparator(const char* path);
