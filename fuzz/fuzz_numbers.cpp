// Option values on any text: StrToInt64 gives what a plain reading of its
// rules gives (a 0x run of hexadecimal digits, or a run of digits and signs
// read with one optional sign, wrapping modulo 2^64), and StrToInt32Checked
// takes exactly a whole number (an optional sign, then decimal digits or 0x
// and hexadecimal digits) in the signed 32-bit range. Texts whose run would
// reach 70 characters are left out: they end the program by design.
#include <algorithm>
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

// The whole text as one number in the signed 32-bit range, read without
// wrapping; false for anything else.
bool ExpectedChecked(const std::string& text, int32_t* value) {
    std::size_t at = text[0] == '+' || text[0] == '-' ? 1 : 0;
    const bool negative = text[0] == '-';
    const bool hex = text.compare(at, 2, "0x") == 0 || text.compare(at, 2, "0X") == 0;
    if (hex) at += 2;
    const std::size_t first = at;
    uint64_t magnitude = 0;
    for (; at < text.size() && (hex ? IsHexDigit(text[at]) : text[at] >= '0' && text[at] <= '9'); ++at) {
        magnitude = std::min<uint64_t>(magnitude * (hex ? 16 : 10) + DigitValue(text[at]), uint64_t{1} << 32);
    }
    if (at == first || at != text.size()) return false;
    const int64_t number = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    if (number < INT32_MIN || number > INT32_MAX) return false;
    *value = static_cast<int32_t>(number);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzStartQuietly();
    const std::string text = FuzzText(data, size);
    uint64_t expected = 0;
    if (!Expected(text, &expected)) return 0;
    if (static_cast<uint64_t>(StrToInt64(text.c_str())) != expected) std::abort();
    int32_t value = 7;
    int32_t wanted = 7;
    const int32_t taken = StrToInt32Checked(text.c_str(), &value);
    if (taken != (ExpectedChecked(text, &wanted) ? 1 : 0) || value != wanted) std::abort();
    return 0;
}
