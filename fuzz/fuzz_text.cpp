// The print engine on any format and any pack of arguments: nothing is
// stored past the capacity, and the text is always terminated inside it, at
// the count returned.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

#include "fuzz.h"
#include "quarnel/text.h"

namespace {

// Texts and bytes that pointer arguments point at: zero-filled well past
// anything a conversion may read.
constexpr std::size_t kPointedBytes = 1 << 16;
char pointed[kPointedBytes];
char16_t pointedWide[kPointedBytes / 2];

// A hex dump reads as many bytes as its width asks for: keep widths inside
// the pointed-at bytes.
bool WidthsStayInside(const std::string& format, const std::vector<TextArg>& args) {
    for (std::size_t i = 0, run = 0; i < format.size(); ++i) {
        run = (format[i] >= '0' && format[i] <= '9') ? run + 1 : 0;
        if (run > 4) return false;
    }
    for (const TextArg& arg : args) {
        if (arg.kind != TextArgKind::Text8 && arg.kind != TextArgKind::Text16 && arg.kind != TextArgKind::Pointer &&
            static_cast<int32_t>(arg.bits) > 30000) {
            return false;
        }
    }
    return true;
}

TextArg MakeArg(FuzzedDataProvider& input) {
    switch (input.ConsumeIntegralInRange<int>(0, 8)) {
        case 0:
            return TextArg(input.ConsumeIntegral<int32_t>());
        case 1:
            return TextArg(input.ConsumeIntegral<uint32_t>());
        case 2:
            return TextArg(input.ConsumeIntegral<int64_t>());
        case 3:
            return TextArg(input.ConsumeIntegral<uint64_t>());
        case 4:
            return TextArg(input.ConsumeFloatingPoint<double>());
        case 5:
            return TextArg(static_cast<const char*>(pointed));
        case 6:
            return TextArg(static_cast<const char16_t*>(pointedWide));
        case 7:
            return TextArg(static_cast<const void*>(pointed));
        default:
            return TextArg(nullptr);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzStartQuietly();
    FuzzedDataProvider input(data, size);
    const int32_t capacity = input.ConsumeIntegralInRange<int32_t>(-1, 200);
    const std::string text = input.ConsumeRandomLengthString(64);
    std::memcpy(pointed, text.c_str(), text.size() + 1);
    for (std::size_t i = 0; i <= text.size(); ++i) pointedWide[i] = static_cast<unsigned char>(text.c_str()[i]);
    std::vector<TextArg> args;
    for (int count = input.ConsumeIntegralInRange<int>(0, 8); count > 0; --count) args.push_back(MakeArg(input));
    const std::string format = FuzzText(data + size - input.remaining_bytes(), input.remaining_bytes());
    if (!WidthsStayInside(format, args)) return 0;

    GuardedBuffer buffer(capacity > 0 ? capacity : 0);
    const int32_t stored =
        TextFormatV(buffer.Data(), capacity, format.c_str(), {args.data(), static_cast<int32_t>(args.size())});
    buffer.CheckGuards();
    if (capacity < 1) {
        if (stored != 0) std::abort();
        return 0;
    }
    // A %c of the value 0 stores a terminator inside the text: the count, not
    // the first terminator, says where the text ends.
    if (stored < 0 || stored > capacity - 1 || buffer.Data()[stored] != '\0') std::abort();
    return 0;
}
