#include "windows_names.h"

#include <cstring>
#include <initializer_list>

#include "quarnel/check.h"
#include "quarnel/strings.h"

namespace {

const char kModule[] = "windows_names";

bool IsForbidden(char c) {
    const auto code = static_cast<unsigned char>(c);
    return code < 32 || std::strchr("<>:\"/\\|?*", c) != nullptr;
}

bool IsExpanded(char c) { return c == '%' || c == '!'; }

// The single-byte character at c that test holds for; a double-byte
// character is none of the characters the rules look for.
bool SingleByteIs(const char* c, const OsCodePage& page, bool (*test)(char)) {
    return StrCharSize(c, page) == 1 && test(*c);
}

// A device digit: 1 to 9, or a superscript one, two or three (as the code
// page writes them, in one or two bytes), which Windows takes for digits too.
bool IsDeviceDigit(const char* c, const char* end, const OsCodePage& page) {
    const std::ptrdiff_t size = end - c;
    if (size != StrCharSize(c, page)) return false;  // one character, whole
    if (size == 1 && *c >= '1' && *c <= '9') return true;
    for (const char* digit : page.superscripts) {
        if (digit[0] != '\0' && std::strlen(digit) == static_cast<std::size_t>(size) &&
            std::memcmp(c, digit, static_cast<std::size_t>(size)) == 0) {
            return true;
        }
    }
    return false;
}

bool StemIs(const char* stem, std::size_t length, const char* word) {
    if (std::strlen(word) != length) return false;
    for (std::size_t i = 0; i < length; ++i) {
        if (StrFoldLetter(stem[i]) != word[i]) return false;
    }
    return true;
}

// The stem is the name before its first '.', without trailing blanks (no
// trail byte has the value of a blank). A device's stem is ASCII but for the
// digit of COM and LPT.
bool IsDeviceName(const char* name, const OsCodePage& page) {
    const char* end = name;
    while (*end != '\0' && *end != '.') end += StrCharSize(end, page);
    while (end > name && end[-1] == ' ') --end;
    const auto length = static_cast<std::size_t>(end - name);
    for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
        if (StemIs(name, length, device)) return true;
    }
    return length > 3 && (StemIs(name, 3, "COM") || StemIs(name, 3, "LPT")) && IsDeviceDigit(name + 3, end, page);
}

}  // namespace

int32_t WindowsNameAddressable(const char* name, const OsCodePage& page) {
    CheckPointer(name, kModule);
    if (name[0] == '\0') return 0;
    const char last = *StrLastChar(name, page);
    if (last == '.' || last == ' ') return 0;
    for (const char* c = name; *c != '\0'; c += StrCharSize(c, page)) {
        if (SingleByteIs(c, page, IsForbidden)) return 0;
    }
    return IsDeviceName(name, page) ? 0 : 1;
}

int32_t WindowsHoldsExpansion(const char* text, const OsCodePage& page) {
    CheckPointer(text, kModule);
    for (const char* c = text; *c != '\0'; c += StrCharSize(c, page)) {
        if (SingleByteIs(c, page, IsExpanded)) return 1;
    }
    return 0;
}

int32_t WindowsCommandName(const char* name, char* buffer, int32_t capacity, const OsCodePage& page) {
    CheckPointer(name, kModule);
    CheckPointer(buffer, kModule);
    if (capacity < 1) return 1;
    int32_t length = 0;
    for (const char* c = name; *c != '\0';) {
        const int32_t size = StrCharSize(c, page);
        if (length + size > capacity - 1) break;
        const bool expanded = SingleByteIs(c, page, IsExpanded);
        for (int32_t i = 0; i < size; ++i) buffer[length++] = *c++;
        if (expanded) buffer[length - 1] = '?';
    }
    buffer[length] = '\0';
    return 1;
}

int32_t WindowsNameOrder(const char* first, const char* second, const OsCodePage& page) {
    CheckPointer(first, kModule);
    CheckPointer(second, kModule);
    return page.compareNoCase(first, StrLength(first), second, StrLength(second));
}
