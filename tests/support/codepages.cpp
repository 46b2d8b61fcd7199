#include "codepages.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

bool LocaleTestsRequired() {
    const char* required = std::getenv("ROTALINE_LOCALE_TESTS");
    return required != nullptr && std::strcmp(required, "required") == 0;
}

// The code page that this process's ctest entry is for; 0 for none.
uint32_t EntryCodePage() {
    const char* number = std::getenv("ROTALINE_CODE_PAGE");
    return number != nullptr ? static_cast<uint32_t>(std::strtoul(number, nullptr, 10)) : 0;
}

}  // namespace

std::string CodePageSkipReason(uint32_t wanted) {
    const uint32_t number = OsAnsiCodePage()->number;
    if (number == wanted) return "";
    const std::string found = "the ANSI code page is " + std::to_string(number) + ", not " + std::to_string(wanted);
    if (EntryCodePage() != wanted) {
        return found + "; this test runs under the ctest entry of code page " + std::to_string(wanted);
    }
    const std::string reason = found +
                               " although this entry starts Wine in its locale: the locale is missing "
                               "(bash tools/prerequisites windows makes it)";
    if (LocaleTestsRequired()) ADD_FAILURE() << "a test of code page " << wanted << " must run here: " << reason;
    return reason;
}
