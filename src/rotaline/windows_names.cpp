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

// The single-byte character at c that test holds for; a double-byte
// character is none of the characters the rules look for.
bool SingleByteIs(const char* c, const OsCodePage& page, bool (*test)(char)) {
    return StrCharSize(c, page) == 1 && test(*c);
}

// The superscript digits of the Windows code page count as digits of COM
// and LPT device names too.
bool IsDeviceDigit(char c) {
    const auto code = static_cast<unsigned char>(c);
    return (c >= '1' && c <= '9') || code == 0xB9 || code == 0xB2 || code == 0xB3;
}

// The stem is the name before its first '.', without trailing blanks. No
// device's stem holds a double-byte character.
bool IsDeviceName(const char* name, const OsCodePage& page) {
    std::size_t length = 0;
    for (; name[length] != '\0' && name[length] != '.'; ++length) {
        if (page.lead[static_cast<unsigned char>(name[length])] != 0) return false;
    }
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

// A name's bytes as they compare: the capital of each single-byte character,
// the bytes of a double-byte character as they are. The capitals are single
// bytes that lead nothing, so two names compare equal exactly when their
// characters do.
class FoldedName {
  public:
    FoldedName(const char* name, const OsCodePage& page) : at_(name), page_(page) {}

    unsigned char Next() {
        const auto byte = static_cast<unsigned char>(*at_);
        if (byte == 0) return 0;
        ++at_;
        if (inCharacter_) {
            inCharacter_ = false;
            return byte;
        }
        if (page_.lead[byte] != 0 && *at_ != '\0') {
            inCharacter_ = true;
            return byte;
        }
        return page_.upper[byte];
    }

  private:
    const char* at_;
    const OsCodePage& page_;
    bool inCharacter_ = false;  // the next byte is a trail byte
};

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
    FoldedName one(first, page);
    FoldedName other(second, page);
    for (;;) {
        const unsigned char a = one.Next();
        const unsigned char b = other.Next();
        if (a != b || a == 0) return a - b;
    }
}
