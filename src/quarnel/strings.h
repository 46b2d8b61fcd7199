// Text helpers on zero-terminated 8-bit text: lengths and bounded copies,
// letter-case-blind comparison, option values as 64-bit integers and folder
// paths in one normal form. "NoCase" compares the 26 ASCII letters without
// regard to case and every other byte exactly. A missing pointer is a fatal
// stop ("Pointer is NULL\n").
#pragma once

#include <cstdint>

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

// --- Numbers --------------------------------------------------------------
// Arithmetic wraps around modulo 2^64 without a report.

// The value of the decimal or 0x-hexadecimal number at the start of text; 0
// for a null text or one that holds no number there. The decimal run is the
// longest one of digits and signs in any order ("12-3" gives 12, "--5" 0).
// A run of 70 characters or more is a fatal stop ("Input AtoI string too
// large (%s)\n"): 69 is the most that is accepted.
int64_t StrToInt64(const char* text);
int64_t StrToInt(const char* text);  // the same as StrToInt64

// 1 when the whole text is one number as StrToInt64 reads it (an optional
// sign and decimal digits, or "0x" and hexadecimal digits) whose value, read
// without wrapping, lies in the signed 32-bit range; the value is then stored
// in value. Otherwise 0 with value untouched: also for a number followed by
// other text ("12abc", "1O", "7.5", "12-3"). A run too long is StrToInt64's
// fatal stop.
int32_t StrToInt32Checked(const char* text, int32_t* value);

// Parses an optional sign, then decimal digits or "0x" and hexadecimal
// digits, into value, stored in every case. 1 when the parse stopped at the
// terminator, 0 when at another character.
int32_t StrParseInt64(const char* text, int64_t* value);

// --- Paths ----------------------------------------------------------------

// Normalises a path in place with the platform's separator (kOsPathSeparator;
// on Windows every '/' becomes '\' first) and returns 1. Mode 1 makes it end
// with a separator (the buffer needs room for one more character); any other
// mode removes one trailing separator. Then the components "." and ".." are
// resolved where they stand whole, followed by a separator: "." is dropped,
// ".." drops the component before it. A ".." never climbs above where the
// path starts: right after a root ("\", "/", on Windows also "C:\" and
// "\\server\share\") it is dropped, and with nothing before it to drop in a
// relative path it stays. A dot at the end of a name is part of the name, and
// a final ".." without a separator after it (mode 0) stays. An empty path
// stays empty.
int32_t PathNormalize(char* path, int32_t mode);
