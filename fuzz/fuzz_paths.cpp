// Path normalisation under both platforms' rules, with and without lead
// bytes, on any path: the result stays inside the buffer and terminated,
// grows by at most the one separator of mode 1, and in mode 1 normalising it
// again changes nothing.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <string>

#include "fuzz.h"
#include "quarnel/strings.h"
#include "quarnel/strings_internal.h"

namespace {

// No lead bytes, and the lead bytes of code page 932, whose trail bytes take
// the values of '\\' and the letters too.
const OsCodePage& SingleBytePage() {
    static const OsCodePage page = {};
    return page;
}

const OsCodePage& DoubleBytePage() {
    static const OsCodePage page = [] {
        OsCodePage leads = {};
        for (int byte = 0x81; byte <= 0xFC; ++byte) leads.lead[byte] = byte <= 0x9F || byte >= 0xE0 ? 1 : 0;
        return leads;
    }();
    return page;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzStartQuietly();
    FuzzedDataProvider input(data, size);
    const PathSyntax& syntax = input.ConsumeBool() ? kWindowsPathSyntax : kPosixPathSyntax;
    const OsCodePage& page = input.ConsumeBool() ? DoubleBytePage() : SingleBytePage();
    const int32_t mode = input.ConsumeBool() ? 1 : 0;
    std::string path = FuzzText(data + size - input.remaining_bytes(), input.remaining_bytes());
    if (path.size() > 318) path.resize(318);
    GuardedBuffer buffer(static_cast<int32_t>(path.size()) + 2);
    std::memcpy(buffer.Data(), path.c_str(), path.size() + 1);
    PathNormalizeWith(buffer.Data(), mode, syntax, page);
    buffer.CheckGuards();
    const std::size_t length = buffer.TerminatedLength();
    if (length > path.size() + 1) std::abort();
    std::string again(buffer.Data(), length);
    const std::string once = again;
    again.resize(again.size() + 2, '\0');
    PathNormalizeWith(again.data(), mode, syntax, page);
    if (mode == 1 && std::string(again.c_str()) != once) {  // mode 0 drops one separator per call
        std::fprintf(stderr, "[%s] -> [%s] -> [%s]\n", path.c_str(), once.c_str(), again.c_str());
        std::abort();
    }
    return 0;
}
