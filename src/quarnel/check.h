// The checks every operation makes before it does anything: its pointer
// arguments one by one in parameter order, then the type tag of a tagged
// object. A failed check is a fatal stop that names the checking module and
// the line of the check.
#pragma once

#include <cstdint>
#include <source_location>

#include "diag.h"

// Stops at the module and line of a failed check with a formatted message.
template <class... Values>
[[noreturn]] void CheckFail(const char* module, int32_t line, const char* format, const Values&... values) {
    DiagLocate(module, line);
    DiagFatal(format, values...);
}

// Stops with "Pointer is NULL\n" when pointer is null.
void CheckPointer(const void* pointer, const char* module,
                  std::source_location where = std::source_location::current());

// Stops with "Struct mismatch pointer (0x%p:%s != %s)\n" unless the object's
// tag is the expected one. Tags are module names compared by address, and the
// expected tag's module is the one that checks. The message shows the wrong
// tag's text only when it is one of the library's tags (tags.h), "unknown"
// otherwise: the first word of a wrong object may point anywhere.
void CheckTag(const void* object, const char* tag, const char* expected,
              std::source_location where = std::source_location::current());
