// Option values on any text: StrToInt64 gives what a plain reading of its
// rules gives (a 0x run of hexadecimal digits, or a run of digits and signs
// read with one optional sign, wrapping modulo 2^64). Texts whose run would
// reach 70 characters are left out: they end the program by design.
#include <cstdint>
#include <string>

#include "fuzz.h"
#include "quarnel/strings.h"

namespace {

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsDecimalRunCharacter(char c) { return (c >= '0' && c <= '9') || c == '+' || c == '-'; }
uint64_t DigitValue(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

// The run StrToInt64 reads, and its value.
bool Expected(const std::string& text, uint64_t* value) {
    *value = 0;
    if (text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0) {
        std::size_t end = 2;
        while (end < text.size() && IsHexDigit(text[end])) ++end;
        if (end - 2 >= 70) return false;
        for (std::size_t i = 2; i < end; ++i) *value = *value * 16 + DigitValue(text[i]);
        return true;
    }
    std::size_t end = 0;
    while (end < text.size() && IsDecimalRunCharacter(text[end])) ++end;
    if (end >= 70) return false;
    std::size_t at = 0;
    const bool negative = end > 0 && text[0] == '-';
    if (end > 0 && (text[0] == '-' || text[0] == '+')) at = 1;
    for (; at < end && text[at] >= '0' && text[at] <= '9'; ++at) *value = *value * 10 + DigitValue(text[at]);
    if (negative) *value = 0 - *value;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzStartQuietly();
    const std::string text = FuzzText(data, size);
    uint64_t expected = 0;
    if (!Expected(text, &expected)) return 0;
    if (static_cast<uint64_t>(StrToInt64(text.c_str())) != expected) std::abort();
    return 0;
}
