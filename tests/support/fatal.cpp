#include "fatal.h"

#include <gtest/gtest.h>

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
