// Command-line fields on any text: every field the count promises can be
// located inside the text and read, terminated, within any capacity; the one
// after the last cannot. And a line built from arguments gives back every
// argument the quoting says it carries.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

#include "fuzz.h"
#include "quarnel/cmdline_internal.h"

namespace {

void CheckFields(const std::string& text, int32_t capacity) {
    int32_t count = 0;
    CmdFieldCount(text.c_str(), &count);
    if (count < 1) std::abort();
    const char* begin = text.c_str();
    for (int32_t index = 0; index <= count && index < 64; ++index) {
        const char* first = nullptr;
        const char* last = nullptr;
        const int32_t exists = CmdFieldLocate(begin, index, nullptr, &first, &last);
        if (exists != (index < count ? 1 : 0)) std::abort();
        if (first < begin || first > begin + text.size() + 1 || last < begin - 1 || last > begin + text.size()) {
            std::abort();
        }
        GuardedBuffer field(capacity);
        if (CmdFieldGet(begin, index, field.Data(), capacity) != exists) std::abort();
        field.CheckGuards();
        if (field.TerminatedLength() > static_cast<std::size_t>(capacity - 1)) std::abort();
    }
}

// The arguments are the pieces of text between bytes of value 1.
void CheckRoundTrip(const std::string& text) {
    std::vector<std::string> arguments = {"program"};
    for (std::size_t from = 0, to; from <= text.size() && arguments.size() < 16; from = to + 1) {
        to = std::min(text.find('\x01', from), text.size());
        arguments.push_back(text.substr(from, to - from));
    }
    std::string line;
    std::vector<int32_t> carried;
    for (const std::string& argument : arguments) {
        if (!line.empty()) line += ' ';
        carried.push_back(CmdQuoteArgument(&line, argument.c_str()));
    }
    std::vector<char> field(line.size() + 2);
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        if (!carried[index]) return;  // a lost argument may shift the rest
        CmdFieldGet(line.c_str(), static_cast<int32_t>(index), field.data(), static_cast<int32_t>(field.size()));
        if (arguments[index] != field.data()) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzStartQuietly();
    FuzzedDataProvider input(data, size);
    const int32_t capacity = input.ConsumeIntegralInRange<int32_t>(1, 160);
    const std::string text = FuzzText(data + size - input.remaining_bytes(), input.remaining_bytes());
    CheckFields(text, capacity);
    CheckRoundTrip(text);
    return 0;
}
