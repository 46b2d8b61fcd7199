// Code pages as test data, so that the byte rules of the Windows build are
// checked on every platform with the characters of a real code page.
#pragma once

#include "quarnel/os/os.h"

// 1252, Western European: one byte per character; the capitals of its
// accented letters as Windows gives them (a with grave to thorn, less the
// division sign; s, z and oe with their hacek or ligature; y with diaeresis).
inline OsCodePage CodePage1252() {
    OsCodePage page = {1252, {}, {}};
    for (int byte = 0; byte < 256; ++byte) {
        const bool accented = byte >= 0xE0 && byte <= 0xFE && byte != 0xF7;
        const bool lower = (byte >= 'a' && byte <= 'z') || accented;
        page.upper[byte] = static_cast<uint8_t>(lower ? byte - 0x20 : byte);
    }
    page.upper[0x9A] = 0x8A;
    page.upper[0x9C] = 0x8C;
    page.upper[0x9E] = 0x8E;
    page.upper[0xFF] = 0x9F;
    return page;
}

// 932, Japanese (Shift JIS): lead bytes 0x81 to 0x9F and 0xE0 to 0xFC, trail
// bytes 0x40 to 0xFC, among them '\' (0x5C), '|' (0x7C) and the letters. Its
// single bytes are ASCII and the half-width katakana, which have no capitals.
inline OsCodePage CodePage932() {
    OsCodePage page = {932, {}, {}};
    for (int byte = 0; byte < 256; ++byte) {
        page.lead[byte] = (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC) ? 1 : 0;
        page.upper[byte] = static_cast<uint8_t>(byte >= 'a' && byte <= 'z' ? byte - 0x20 : byte);
    }
    return page;
}
