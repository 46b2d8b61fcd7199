#include "check.h"

#include <initializer_list>

#include "tags.h"

namespace {

int32_t LineOf(const std::source_location& where) { return static_cast<int32_t>(where.line()); }

// The text of a tag that is one of the library's own; any other word of a
// wrong object need not point to anything readable.
const char* TagText(const char* tag) {
    for (const char* known : {kFileTag, kPoolTag}) {
        if (tag == known) return known;
    }
    return "unknown";
}

}  // namespace

void CheckPointerFailed(const char* module, std::source_location where) {
    CheckFail(module, LineOf(where), "Pointer is NULL\n");
}

void CheckTagFailed(const void* object, const char* tag, const char* expected, std::source_location where) {
    CheckFail(expected, LineOf(where), "Struct mismatch pointer (0x%p:%s != %s)\n", object, TagText(tag), expected);
}
