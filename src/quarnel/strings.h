// Text helpers on zero-terminated 8-bit text. "NoCase" compares the 26 ASCII
// letters without regard to case and every other byte exactly. A missing
// pointer is a fatal stop ("Pointer is NULL\n").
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

int32_t StrEqualNoCase(const char* first, const char* second);

// 1 when text begins with prefix; an empty prefix gives 1.
int32_t StrPrefixNoCase(const char* text, const char* prefix);

// Stores the first place of text where pattern is a prefix and returns 1;
// else stores null and returns 0. An empty text finds nothing.
int32_t StrFindNoCase(const char* text, const char* pattern, const char** found);
