#include "cmdline.h"

#include "check.h"
#include "strings.h"

namespace {

const char kModule[] = "quarnel";

bool CountsAsSwitch(const char* text, const char* match, int32_t wordLength) {
    if (match == text) return false;
    const char before = match[-1];
    const char after = match[wordLength];
    return (before == '-' || before == '/') && (after == ' ' || after == '\0');
}

}  // namespace

int32_t CmdHasSwitch(const char* text, const char* word) {
    CheckPointer(text, kModule);
    CheckPointer(word, kModule);
    const int32_t wordLength = StrLength(word);
    const char* match = nullptr;
    for (const char* from = text; *from != '\0' && StrFindNoCase(from, word, &match); from = match + 1) {
        if (CountsAsSwitch(text, match, wordLength)) return 1;
    }
    return 0;
}
