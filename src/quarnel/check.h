// The checks every operation makes before it does anything: its pointer
// arguments one by one in parameter order, then the type tag of a tagged
// object. A failed check is a fatal stop that names the checking module and
// the line of the check.
//
// The checks, the channel and the print engine call one another, and that is
// meant: the channel formats every text through the engine; the engine and
// the checks report through the channel (an overrun through DiagLine, a failed
// check through DiagLocate and DiagFatal), often while the channel already
// holds its lock for the text being formatted. The one process lock admits
// the thread that holds it, so the circle cannot block; and the engine's
// reports are ready texts, which the channel writes without formatting, so
// the circle ends there.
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

// The stops of the two checks below, out of line: every operation makes the
// checks, on every record of a scan, so each check is one comparison where
// it is made.
[[noreturn]] void CheckPointerFailed(const char* module, std::source_location where);
[[noreturn]] void CheckTagFailed(const void* object, const char* tag, const char* expected, std::source_location where);

// Stops with "Pointer is NULL\n" when pointer is null.
inline void CheckPointer(const void* pointer, const char* module,
                         std::source_location where = std::source_location::current()) {
    if (pointer == nullptr) [[unlikely]]
        CheckPointerFailed(module, where);
}

// Stops with "Struct mismatch pointer (0x%p:%s != %s)\n" unless the object's
// tag is the expected one. Tags are module names compared by address, and the
// expected tag's module is the one that checks. The message shows the wrong
// tag's text only when it is one of the library's tags (tags.h), "unknown"
// otherwise: the first word of a wrong object may point anywhere.
inline void CheckTag(const void* object, const char* tag, const char* expected,
                     std::source_location where = std::source_location::current()) {
    if (tag != expected) [[unlikely]]
        CheckTagFailed(object, tag, expected, where);
}

// The check of a tagged object (one whose first field is `tag`): the object,
// then its tag, both in the name of module, which owns the tag.
template <class Tagged>
void CheckTagged(const Tagged* object, const char* module,
                 std::source_location where = std::source_location::current()) {
    CheckPointer(object, module, where);
    CheckTag(object, object->tag, module, where);
}
