#include "fatal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

std::string FatalText(const std::string& message, const std::string& module, int line) {
    return "\n\nABORT: " + message + "       (" + module + "/" + std::to_string(line) + ")\n";
}

namespace {

// The line number of the last location the output names for module, or -1.
int PrintedLine(const std::string& out, const std::string& module) {
    const std::string marker = "       (" + module + "/";
    const std::size_t at = out.rfind(marker);
    if (at == std::string::npos) return -1;
    return std::atoi(out.c_str() + at + marker.size());
}

}  // namespace

void ExpectFatalAt(const ChildResult& child, const std::string& message, const std::string& module, int line,
                   const std::string& before) {
    EXPECT_EQ(child.status, 1);
    EXPECT_EQ(child.out, before + FatalText(message, module, line));
}

void ExpectFatal(const ChildResult& child, const std::string& message, const std::string& module,
                 const std::string& before) {
    const int line = PrintedLine(child.out, module);
    EXPECT_GT(line, 0) << "no location of module " << module << " in:\n" << child.out;
    ExpectFatalAt(child, message, module, line, before);
}

void ReportAddress(const void* address) {
    std::fprintf(stderr, "address=%llu\n", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(address)));
    std::fflush(stderr);
}

std::string AddressText(uintptr_t address) {
    std::string digits;
    for (; address != 0; address >>= 4) digits.insert(digits.begin(), "0123456789ABCDEF"[address & 0xF]);
    return std::string(digits.size() < 8 ? 8 - digits.size() : 0, '0') + digits;
}

std::string ReportedAddressText(const ChildResult& child) {
    const std::size_t at = child.err.find("address=");
    if (at == std::string::npos) return "(no address reported)";
    return AddressText(static_cast<uintptr_t>(std::strtoull(child.err.c_str() + at + 8, nullptr, 10)));
}
