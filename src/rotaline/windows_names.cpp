#include "windows_names.h"

#include <cstring>
#include <initializer_list>

#include "quarnel/check.h"
#include "quarnel/strings.h"

namespace {

const char kModule[] = "winmain";

bool IsForbidden(char c) {
    const auto code = static_cast<unsigned char>(c);
    return code < 32 || std::strchr("<>:\"/\\|?*", c) != nullptr;
}

bool IsExpanded(char c) { return c == '%' || c == '!'; }

// The superscript digits of the Windows code page count as digits of COM
// and LPT device names too.
bool IsDeviceDigit(char c) {
    const auto code = static_cast<unsigned char>(c);
    return (c >= '1' && c <= '9') || code == 0xB9 || code == 0xB2 || code == 0xB3;
}

// The stem is the name before its first '.', without trailing blanks.
bool IsDeviceName(const char* name) {
    std::size_t length = std::strcspn(name, ".");
    while (length > 0 && name[length - 1] == ' ') --length;
    char stem[8] = {};
    if (length == 0 || length >= sizeof stem) return false;
    for (std::size_t i = 0; i < length; ++i) stem[i] = StrFoldLetter(name[i]);
    for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
        if (std::strcmp(stem, device) == 0) return true;
    }
    return length == 4 && (std::strncmp(stem, "COM", 3) == 0 || std::strncmp(stem, "LPT", 3) == 0) &&
           IsDeviceDigit(stem[3]);
}

}  // namespace

int32_t WindowsNameAddressable(const char* name) {
    CheckPointer(name, kModule);
    const int32_t length = StrLength(name);
    if (length == 0 || name[length - 1] == '.' || name[length - 1] == ' ') return 0;
    for (const char* c = name; *c != '\0'; ++c) {
        if (IsForbidden(*c)) return 0;
    }
    return IsDeviceName(name) ? 0 : 1;
}

int32_t WindowsHoldsExpansion(const char* text) {
    CheckPointer(text, kModule);
    for (const char* c = text; *c != '\0'; ++c) {
        if (IsExpanded(*c)) return 1;
    }
    return 0;
}

int32_t WindowsCommandName(const char* name, char* buffer, int32_t capacity) {
    CheckPointer(name, kModule);
    CheckPointer(buffer, kModule);
    if (capacity < 1) return 1;
    int32_t length = 0;
    for (; name[length] != '\0' && length < capacity - 1; ++length) {
        buffer[length] = IsExpanded(name[length]) ? '?' : name[length];
    }
    buffer[length] = '\0';
    return 1;
}

int32_t WindowsNameOrder(const char* first, const char* second) {
    CheckPointer(first, kModule);
    CheckPointer(second, kModule);
    for (; *first != '\0' && StrFoldLetter(*first) == StrFoldLetter(*second); ++first, ++second) {
    }
    return static_cast<unsigned char>(StrFoldLetter(*first)) - static_cast<unsigned char>(StrFoldLetter(*second));
}
