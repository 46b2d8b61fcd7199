#include "name_match.h"

#include "quarnel/check.h"
#include "quarnel/strings.h"

namespace {

const char kModule[] = "name_match";

// Names are UTF-8 where the system has no code page of its own (POSIX,
// number 0) or where the code page is UTF-8 (Windows' 65001), whatever the
// locale says.
constexpr uint32_t kNoCodePage = 0;
constexpr uint32_t kUtf8CodePage = 65001;

// The bytes of the character at text (0 at the terminator).
int32_t CharSize(const char* text, const OsCodePage& page) {
    if (page.number != kNoCodePage && page.number != kUtf8CodePage) return StrCharSize(text, page);
    // A byte that begins no valid UTF-8 sequence is a character of its own.
    const int32_t size = StrUtf8Size(text);
    return size < 0 ? 1 : size;
}

// Whether the characters at a and b (of sizeA and sizeB bytes) are one;
// without regard to case, as the code page folds letters (a double-byte
// character may be a letter too).
bool SameCharacter(const char* a, int32_t sizeA, const char* b, int32_t sizeB, const OsCodePage& page,
                   bool ignoreCase) {
    if (ignoreCase) return page.compareNoCase(a, sizeA, b, sizeB) == 0;
    if (sizeA != sizeB) return false;
    for (int32_t i = 0; i < sizeA; ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

// The classic walk with one star to go back to: on a mismatch the last '*'
// takes one more character of the name, so no position is tried twice.
bool Matches(const char* pattern, const char* name, const OsCodePage& page, bool ignoreCase) {
    const char* afterStar = nullptr;  // the pattern after the last '*' seen
    const char* starTakes = nullptr;  // where the name stood when that '*' was reached
    while (*name != '\0') {
        const int32_t nameSize = CharSize(name, page);
        const int32_t patternSize = CharSize(pattern, page);
        if (patternSize == 1 && *pattern == '*') {
            afterStar = ++pattern;
            starTakes = name;
        } else if (patternSize != 0 && ((patternSize == 1 && *pattern == '?') ||
                                        SameCharacter(pattern, patternSize, name, nameSize, page, ignoreCase))) {
            pattern += patternSize;
            name += nameSize;
        } else if (afterStar != nullptr) {
            pattern = afterStar;
            starTakes += CharSize(starTakes, page);
            name = starTakes;
        } else {
            return false;
        }
    }
    while (*pattern == '*') ++pattern;
    return *pattern == '\0';
}

}  // namespace

int32_t NameMatches(const char* pattern, const char* name, const OsCodePage& page, bool ignoreCase) {
    CheckPointer(pattern, kModule);
    CheckPointer(name, kModule);
    if (pattern[0] == '*' && pattern[1] == '.' && pattern[2] == '*' && pattern[3] == '\0') return 1;
    return Matches(pattern, name, page, ignoreCase) ? 1 : 0;
}

int32_t PatternHoldsSeparator(const char* pattern, const OsCodePage& page) {
    CheckPointer(pattern, kModule);
    for (const char* c = pattern; *c != '\0'; c += StrCharSize(c, page)) {
        if (StrCharSize(c, page) == 1 &&
            (*c == kOsPathSeparator || (kOsForeignSeparator != '\0' && *c == kOsForeignSeparator))) {
            return 1;
        }
    }
    return 0;
}
