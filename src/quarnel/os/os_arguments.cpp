// Quoting of command-line arguments, the same on every platform (see os.h).
#include <cstring>

#include "os.h"

namespace {

bool IsFieldBlank(char c) {
    const auto code = static_cast<unsigned char>(c);
    return code >= 1 && code <= 32;
}

}  // namespace

int32_t OsQuoteArgument(std::string& line, const char* argument) {
    const std::size_t length = std::strlen(argument);
    bool hasBlank = false;
    for (std::size_t i = 0; i < length; ++i) hasBlank = hasBlank || IsFieldBlank(argument[i]);
    if (hasBlank) line += '"';
    for (std::size_t i = 0; i < length; ++i) {
        if (argument[i] == '"') line += '"';
        line += argument[i];
    }
    if (hasBlank) line += '"';
    if (length == 0) line += "\"\"";
    return length > 0 && !IsFieldBlank(argument[length - 1]) ? 1 : 0;
}
