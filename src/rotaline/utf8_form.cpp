#include "utf8_form.h"

#include <cstring>

#include "quarnel/check.h"
#include "quarnel/os/os.h"
#include "quarnel/strings.h"

namespace {

const char kModule[] = "utf8_form";

const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// Copies valid UTF-8 as it is and writes U+FFFD for each byte that begins no
// valid sequence. 1 when nothing was replaced.
int32_t CopyValid(const char* text, char* out) {
    int32_t exact = 1;
    while (*text != '\0') {
        const int32_t size = StrUtf8Size(text);
        if (size < 0) {
            std::memcpy(out, kReplacement, 3);
            out += 3;
            ++text;
            exact = 0;
            continue;
        }
        std::memcpy(out, text, static_cast<std::size_t>(size));
        out += size;
        text += size;
    }
    *out = '\0';
    return exact;
}

}  // namespace

int32_t Utf8FormOf(const char* text, Utf8Form* form) {
    CheckPointer(text, kModule);
    CheckPointer(form, kModule);
    char cut[kDiagTextCapacity];
    const int32_t whole = StrCopyN(cut, text, kDiagTextCapacity);
    // Either form has at most kDiagTextCapacity - 1 characters of up to three
    // bytes each, and the system's converted form is valid UTF-8 already.
    char converted[kUtf8FormCapacity];
    const int32_t convertedExactly = OsTextToUtf8(cut, converted, kUtf8FormCapacity);
    const int32_t valid = CopyValid(convertedExactly ? converted : cut, form->text);
    form->exact = whole && convertedExactly && valid ? 1 : 0;
    return form->exact;
}
