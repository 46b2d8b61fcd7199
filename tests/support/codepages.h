// Code pages as test data, so that the byte rules of the Windows build are
// checked on every platform with the characters of a real code page. Their
// letter fold covers the single-byte letters (the Windows build folds
// double-byte letters too, through the system: see test_os_win32.cpp).
#pragma once

#include <cstdint>
#include <string>

#include "quarnel/os/os.h"

namespace codepages {

inline bool NoLead(unsigned char) { return false; }

inline bool Lead932(unsigned char byte) { return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC); }

inline unsigned char AsciiCapital(unsigned char byte) {
    return byte >= 'a' && byte <= 'z' ? static_cast<unsigned char>(byte - 0x20) : byte;
}

// The capitals of code page 1252's letters as Windows gives them (a with
// grave to thorn, less the division sign; s, z and oe with their hacek or
// ligature; y with diaeresis).
inline unsigned char Capital1252(unsigned char byte) {
    if (byte >= 0xE0 && byte <= 0xFE && byte != 0xF7) return static_cast<unsigned char>(byte - 0x20);
    switch (byte) {
        case 0x9A:
            return 0x8A;
        case 0x9C:
            return 0x8C;
        case 0x9E:
            return 0x8E;
        case 0xFF:
            return 0x9F;
        default:
            return AsciiCapital(byte);
    }
}

// One key per character: a single-byte character's capital, or a
// double-byte character's two bytes (above every single byte).
inline int32_t NextKey(const char* text, int32_t length, int32_t* at, bool (*lead)(unsigned char),
                       unsigned char (*capital)(unsigned char)) {
    const auto byte = static_cast<unsigned char>(text[*at]);
    if (lead(byte) && *at + 1 < length) {
        const auto trail = static_cast<unsigned char>(text[*at + 1]);
        *at += 2;
        return 0x10000 + byte * 0x100 + trail;
    }
    *at += 1;
    return capital(byte);
}

inline int32_t CompareFolded(const char* first, int32_t firstLength, const char* second, int32_t secondLength,
                             bool (*lead)(unsigned char), unsigned char (*capital)(unsigned char)) {
    int32_t i = 0;
    int32_t j = 0;
    while (i < firstLength && j < secondLength) {
        const int32_t a = NextKey(first, firstLength, &i, lead, capital);
        const int32_t b = NextKey(second, secondLength, &j, lead, capital);
        if (a != b) return a < b ? -1 : 1;
    }
    return (i < firstLength) - (j < secondLength);
}

}  // namespace codepages

// 1252, Western European: one byte per character, with the superscript digits
// 0xB9, 0xB2 and 0xB3.
inline OsCodePage CodePage1252() {
    OsCodePage page = {1252, {}, {"\xB9", "\xB2", "\xB3"}, nullptr};
    page.compareNoCase = [](const char* first, int32_t firstLength, const char* second, int32_t secondLength) {
        return codepages::CompareFolded(first, firstLength, second, secondLength, codepages::NoLead,
                                        codepages::Capital1252);
    };
    return page;
}

// 932, Japanese (Shift JIS): lead bytes 0x81 to 0x9F and 0xE0 to 0xFC, trail
// bytes 0x40 to 0xFC, among them '\' (0x5C), '|' (0x7C) and the letters. Its
// single bytes are ASCII and the half-width katakana (0xB9 is ke), and it
// has no superscript digits.
inline OsCodePage CodePage932() {
    OsCodePage page = {932, {}, {}, nullptr};
    for (int byte = 0; byte < 256; ++byte) page.lead[byte] = codepages::Lead932(static_cast<unsigned char>(byte));
    page.compareNoCase = [](const char* first, int32_t firstLength, const char* second, int32_t secondLength) {
        return codepages::CompareFolded(first, firstLength, second, secondLength, codepages::Lead932,
                                        codepages::AsciiCapital);
    };
    return page;
}

// Empty when this process runs in ANSI code page wanted; otherwise why a
// test of that code page cannot run here, to skip with. Such a test runs
// under the ctest entry of its code page, which starts Wine in the locale of
// that code page and sets ROTALINE_CODE_PAGE to its number; where that entry
// finds another code page (its locale is missing) and ROTALINE_LOCALE_TESTS
// is "required", as in CI, the test also fails with the reason.
std::string CodePageSkipReason(uint32_t wanted);
