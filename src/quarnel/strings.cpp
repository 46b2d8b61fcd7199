#include "strings.h"

#include <cstddef>
#include <cstring>

#include "check.h"
#include "os/os.h"
#include "strings_internal.h"

namespace {

const char kModule[] = "quarnel-str";

// The longest run of number characters StrToInt64 accepts.
constexpr int32_t kLongestNumberRun = 69;

bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

// The digit's value, or -1 for a character that is no hexadecimal digit.
int32_t HexDigitValue(char c) {
    const char upper = StrFoldLetter(c);
    if (IsDecimalDigit(upper)) return upper - '0';
    if (upper >= 'A' && upper <= 'F') return upper - 'A' + 10;
    return -1;
}

bool IsHexRunCharacter(char c) { return HexDigitValue(c) >= 0; }

bool IsDecimalRunCharacter(char c) { return IsDecimalDigit(c) || c == '+' || c == '-'; }

bool StartsWithHexMark(const char* text) { return text[0] == '0' && (text[1] == 'x' || text[1] == 'X'); }

// Copies the longest run of from that belongs into run (room for the longest
// accepted run and a terminator) and returns its length.
int32_t TakeNumberRun(const char* from, bool (*belongs)(char), char* run) {
    int32_t length = 0;
    for (; belongs(from[length]); ++length) {
        if (length == kLongestNumberRun) {
            CheckFail(kModule, __LINE__, "Input AtoI string too large (%s)\n", from);
        }
        run[length] = from[length];
    }
    run[length] = '\0';
    return length;
}

bool IsAsciiLetter(char c) { return StrFoldLetter(c) >= 'A' && StrFoldLetter(c) <= 'Z'; }

// "\\server\share\": a path that stops short of it is root all through.
int32_t ShareRootLength(const char* path, char separator, const OsCodePage& page) {
    int32_t length = 2;
    for (int32_t part = 0; part < 2; ++part) {
        while (path[length] != '\0' && path[length] != separator) length += StrCharSize(path + length, page);
        if (path[length] == '\0') return length;
        ++length;
    }
    return length;
}

// The part of a path that no ".." removes: a leading separator, or a drive
// ("C:" or "C:\") or a share where the syntax has them.
int32_t RootLength(const char* path, const PathSyntax& syntax, const OsCodePage& page) {
    const char separator = syntax.separator;
    if (syntax.driveRoots) {
        if (IsAsciiLetter(path[0]) && path[1] == ':') return path[2] == separator ? 3 : 2;
        if (path[0] == separator && path[1] == separator) return ShareRootLength(path, separator, page);
    }
    return path[0] == separator ? 1 : 0;
}

// "C:" alone names that drive's current folder, and "C:\" its root: a
// separator would make it another folder.
bool IsBareDrive(const char* path, const PathSyntax& syntax) {
    return syntax.driveRoots && IsAsciiLetter(path[0]) && path[1] == ':' && path[2] == '\0';
}

bool IsDots(const char* component, std::ptrdiff_t length, std::ptrdiff_t dots) {
    if (length != dots) return false;
    for (std::ptrdiff_t i = 0; i < length; ++i) {
        if (component[i] != '.') return false;
    }
    return true;
}

// Where the last component of the result base..out begins; out is base or
// follows a separator. Read forwards: going back, a trail byte cannot be told
// from a separator.
char* LastComponent(char* base, char* out, char separator, const OsCodePage& page) {
    char* start = base;
    for (char* c = base; c < out - 1; c += StrCharSize(c, page)) {
        if (*c == separator) start = c + 1;
    }
    return start;
}

// One pass from left to right that builds the result over the path itself,
// one component at a time; the result never grows faster than the reading.
void RemoveDotSegments(char* path, const PathSyntax& syntax, const OsCodePage& page) {
    const char separator = syntax.separator;
    const int32_t rootLength = RootLength(path, syntax, page);
    char* const base = path + rootLength;
    const bool absolute = rootLength > 0 && path[rootLength - 1] == separator;
    char* out = base;
    const char* in = base;
    while (*in != '\0') {
        const char* end = in;
        while (*end != '\0' && *end != separator) end += StrCharSize(end, page);
        const std::ptrdiff_t length = end - in;
        const bool followed = *end == separator;
        if (followed && IsDots(in, length, 1)) {
            in = end + 1;
            continue;
        }
        if (followed && IsDots(in, length, 2)) {
            char* last = out > base ? LastComponent(base, out, separator, page) : nullptr;
            // A ".." kept before (nothing to drop) is not dropped by the next one.
            if (last != nullptr && !IsDots(last, out - 1 - last, 2)) {
                out = last;
                in = end + 1;
                continue;
            }
            if (last == nullptr && absolute) {
                in = end + 1;
                continue;
            }
        }
        while (in < end) *out++ = *in++;
        if (followed) *out++ = *in++;
    }
    *out = '\0';
    // A name like "e:x" that has come to stand first would read as a drive:
    // a "." goes before it. The components dropped in front of it made room.
    if (rootLength == 0 && syntax.driveRoots && IsAsciiLetter(path[0]) && path[1] == ':') {
        std::memmove(path + 2, path, static_cast<std::size_t>(out - path) + 1);
        path[0] = '.';
        path[1] = separator;
    }
}

constexpr PathSyntax kPlatformPathSyntax = {kOsPathSeparator, kOsForeignSeparator, kOsDriveRoots};

}  // namespace

int32_t StrLength(const char* text) {
    CheckPointer(text, kModule);
    int32_t length = 0;
    while (text[length] != '\0') ++length;
    return length;
}

int32_t StrCopy(char* destination, const char* source) {
    CheckPointer(destination, kModule);
    CheckPointer(source, kModule);
    while ((*destination++ = *source++) != '\0') {
    }
    return 1;
}

int32_t StrCopyN(char* destination, const char* source, int32_t capacity) {
    CheckPointer(destination, kModule);
    CheckPointer(source, kModule);
    if (capacity < 1) return 0;
    // The C library measures and moves many bytes at a time; the measure
    // reads no further than the characters that fit.
    const std::size_t length = strnlen(source, static_cast<std::size_t>(capacity - 1));
    std::memmove(destination, source, length);
    destination[length] = '\0';
    return source[length] == '\0' ? 1 : 0;
}

int32_t StrAppend(char* destination, const char* source) {
    CheckPointer(destination, kModule);
    CheckPointer(source, kModule);
    return StrCopy(destination + StrLength(destination), source);
}

int32_t StrEqualNoCase(const char* first, const char* second) {
    CheckPointer(first, kModule);
    CheckPointer(second, kModule);
    for (; StrFoldLetter(*first) == StrFoldLetter(*second); ++first, ++second) {
        if (*first == '\0') return 1;
    }
    return 0;
}

int32_t StrPrefixNoCase(const char* text, const char* prefix) {
    CheckPointer(text, kModule);
    CheckPointer(prefix, kModule);
    for (; *prefix != '\0'; ++text, ++prefix) {
        if (StrFoldLetter(*text) != StrFoldLetter(*prefix)) return 0;
    }
    return 1;
}

int32_t StrFindNoCase(const char* text, const char* pattern, const char** found) {
    CheckPointer(text, kModule);
    CheckPointer(pattern, kModule);
    CheckPointer(found, kModule);
    for (const char* place = text; *place != '\0'; ++place) {
        if (StrPrefixNoCase(place, pattern)) {
            *found = place;
            return 1;
        }
    }
    *found = nullptr;
    return 0;
}

int64_t StrToInt64(const char* text) {
    if (text == nullptr) return 0;
    char prepared[2 + kLongestNumberRun + 1] = "0x";
    const bool hex = StartsWithHexMark(text);
    const int32_t length = hex ? TakeNumberRun(text + 2, IsHexRunCharacter, prepared + 2)
                               : TakeNumberRun(text, IsDecimalRunCharacter, prepared);
    if (length == 0) return 0;
    int64_t value = 0;
    StrParseInt64(prepared, &value);
    return value;
}

int64_t StrToInt(const char* text) { return StrToInt64(text); }

int32_t StrToInt32Checked(const char* text, int32_t* value) {
    CheckPointer(text, kModule);
    CheckPointer(value, kModule);
    StrToInt64(text);  // a run too long is the fatal stop here as wherever a number is read
    const char* digits = text + (text[0] == '+' || text[0] == '-' ? 1 : 0);
    // The sign may stand before "0x" as well ("-0x10"), never after it ("0x-2").
    const bool hex = StartsWithHexMark(digits);
    if (hex) digits += 2;
    bool (*const isDigit)(char) = hex ? IsHexRunCharacter : IsDecimalDigit;
    int32_t count = 0;
    int32_t significant = 0;
    for (; isDigit(digits[count]); ++count) {
        if (significant > 0 || digits[count] != '0') ++significant;
    }
    // With more digits than any 32-bit value has, the 64-bit reading may have
    // wrapped back into range.
    const int32_t widest = hex ? 8 : 10;
    if (count == 0 || digits[count] != '\0' || significant > widest) return 0;
    int64_t number = 0;
    StrParseInt64(text, &number);
    if (number < INT32_MIN || number > INT32_MAX) return 0;
    *value = static_cast<int32_t>(number);
    return 1;
}

int32_t StrParseInt64(const char* text, int64_t* value) {
    CheckPointer(text, kModule);
    CheckPointer(value, kModule);
    const bool negative = *text == '-';
    if (*text == '-' || *text == '+') ++text;
    // Unsigned arithmetic wraps modulo 2^64 where signed overflow would be
    // undefined; the conversion back to signed is modular too (C++20).
    uint64_t magnitude = 0;
    if (StartsWithHexMark(text)) {
        for (text += 2; IsHexRunCharacter(*text); ++text) {
            magnitude = magnitude * 16 + static_cast<uint64_t>(HexDigitValue(*text));
        }
    } else {
        for (; IsDecimalDigit(*text); ++text) magnitude = magnitude * 10 + static_cast<uint64_t>(*text - '0');
    }
    *value = static_cast<int64_t>(negative ? 0 - magnitude : magnitude);
    return *text == '\0' ? 1 : 0;
}

namespace {

// The bytes a UTF-8 lead byte may take after it: how many, and the range of
// the first (the later ones are 0x80 to 0xBF).
struct Utf8Lead {
    uint8_t from, to;  // the lead bytes of this row
    int32_t size;
    uint8_t secondFrom, secondTo;
};

constexpr Utf8Lead kUtf8Leads[] = {
    {0xC2, 0xDF, 2, 0x80, 0xBF}, {0xE0, 0xE0, 3, 0xA0, 0xBF}, {0xE1, 0xEC, 3, 0x80, 0xBF}, {0xED, 0xED, 3, 0x80, 0x9F},
    {0xEE, 0xEF, 3, 0x80, 0xBF}, {0xF0, 0xF0, 4, 0x90, 0xBF}, {0xF1, 0xF3, 4, 0x80, 0xBF}, {0xF4, 0xF4, 4, 0x80, 0x8F},
};

bool Within(char c, uint8_t from, uint8_t to) {
    const auto byte = static_cast<uint8_t>(c);
    return byte >= from && byte <= to;
}

}  // namespace

int32_t StrUtf8Size(const char* text) {
    CheckPointer(text, kModule);
    if (text[0] == '\0') return 0;
    if (Within(text[0], 0x01, 0x7F)) return 1;
    for (const Utf8Lead& lead : kUtf8Leads) {
        if (!Within(text[0], lead.from, lead.to)) continue;
        if (!Within(text[1], lead.secondFrom, lead.secondTo)) return -1;
        for (int32_t i = 2; i < lead.size; ++i) {
            if (!Within(text[i], 0x80, 0xBF)) return -1;
        }
        return lead.size;
    }
    return -1;
}

const char* StrLastChar(const char* text, const OsCodePage& page) {
    CheckPointer(text, kModule);
    const char* last = text;
    for (const char* c = text; *c != '\0'; c += StrCharSize(c, page)) last = c;
    return last;
}

int32_t PathNormalizeWith(char* path, int32_t mode, const PathSyntax& syntax, const OsCodePage& page) {
    CheckPointer(path, kModule);
    if (path[0] == '\0') return 1;
    const char separator = syntax.separator;
    char* last = path;  // where the last character begins
    for (char* c = path; *c != '\0'; c += StrCharSize(c, page)) {
        if (syntax.foreign != '\0' && *c == syntax.foreign) *c = separator;
        last = c;
    }
    char* const end = last + StrCharSize(last, page);
    // A lead byte that ends the path would take a separator after it for its
    // trail byte: such a path ends inside a character and gets none.
    const bool endsInsideCharacter = page.lead[static_cast<unsigned char>(*last)] != 0 && end - last == 1;
    if (mode == kPathEndWithSeparator && *last != separator && !endsInsideCharacter && !IsBareDrive(path, syntax)) {
        end[0] = separator;
        end[1] = '\0';
    } else if (mode != kPathEndWithSeparator && *last == separator) {
        *last = '\0';
    }
    RemoveDotSegments(path, syntax, page);
    return 1;
}

int32_t PathNormalize(char* path, int32_t mode) {
    return PathNormalizeWith(path, mode, kPlatformPathSyntax, *OsAnsiCodePage());
}

int32_t PathEndsInSeparator(const char* path) {
    CheckPointer(path, kModule);
    return path[0] != '\0' && *StrLastChar(path, *OsAnsiCodePage()) == kOsPathSeparator ? 1 : 0;
}
