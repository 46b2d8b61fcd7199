#include "strings.h"

#include "check.h"

namespace {

const char kModule[] = "quarnel-str";

char FoldLetter(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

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
    int32_t i = 0;
    for (; i < capacity - 1 && source[i] != '\0'; ++i) destination[i] = source[i];
    destination[i] = '\0';
    return source[i] == '\0' ? 1 : 0;
}

int32_t StrAppend(char* destination, const char* source) {
    CheckPointer(destination, kModule);
    CheckPointer(source, kModule);
    return StrCopy(destination + StrLength(destination), source);
}

int32_t StrEqualNoCase(const char* first, const char* second) {
    CheckPointer(first, kModule);
    CheckPointer(second, kModule);
    for (; FoldLetter(*first) == FoldLetter(*second); ++first, ++second) {
        if (*first == '\0') return 1;
    }
    return 0;
}

int32_t StrPrefixNoCase(const char* text, const char* prefix) {
    CheckPointer(text, kModule);
    CheckPointer(prefix, kModule);
    for (; *prefix != '\0'; ++text, ++prefix) {
        if (FoldLetter(*text) != FoldLetter(*prefix)) return 0;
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
