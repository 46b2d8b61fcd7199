#include "check.h"

namespace {

int32_t LineOf(const std::source_location& where) { return static_cast<int32_t>(where.line()); }

}  // namespace

void CheckPointer(const void* pointer, const char* module, std::source_location where) {
    if (pointer != nullptr) return;
    CheckFail(module, LineOf(where), "Pointer is NULL\n");
}

void CheckTag(const void* object, const char* tag, const char* expected, std::source_location where) {
    if (tag == expected) return;
    CheckFail(expected, LineOf(where), "Struct mismatch pointer (0x%p:%s != %s)\n", object, tag, expected);
}
