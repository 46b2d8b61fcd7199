#include "shown_name.h"

#include <cstring>

#include "quarnel/check.h"

namespace {

const char kModule[] = "shown_name";

bool IsControl(unsigned char c) { return (c >= 1 && c <= 31) || c == 127; }

bool HoldsControl(const char* name) {
    for (; *name != '\0'; ++name) {
        if (IsControl(static_cast<unsigned char>(*name))) return true;
    }
    return false;
}

// The letter of a control character's named escape inside $'...'; 0 where
// it has none and is written in octal.
char EscapeLetter(unsigned char c) {
    switch (c) {
        case '\a':
            return 'a';
        case '\b':
            return 'b';
        case '\t':
            return 't';
        case '\n':
            return 'n';
        case '\v':
            return 'v';
        case '\f':
            return 'f';
        case '\r':
            return 'r';
        default:
            return 0;
    }
}

// Appends to a bounded text; characters past its room are dropped, and
// counted with the others.
struct Appender {
    char* at;
    char* end;  // the terminator's place at the latest
    int32_t count = 0;
    void Put(char c) {
        if (at < end) *at++ = c;
        ++count;
    }
};

void PutQuoted(Appender* out, unsigned char c) {
    if (c == '\\' || c == '\'') {
        out->Put('\\');
        out->Put(static_cast<char>(c));
    } else if (const char letter = EscapeLetter(c); letter != 0) {
        out->Put('\\');
        out->Put(letter);
    } else if (IsControl(c)) {
        // Always three digits, so that a digit after it stays a digit.
        out->Put('\\');
        out->Put(static_cast<char>('0' + (c >> 6)));
        out->Put(static_cast<char>('0' + ((c >> 3) & 7)));
        out->Put(static_cast<char>('0' + (c & 7)));
    } else {
        out->Put(static_cast<char>(c));
    }
}

}  // namespace

const char* ShowName(const char* name, ShownName* shown) {
    CheckPointer(name, kModule);
    CheckPointer(shown, kModule);
    return HoldsControl(name) ? ShellQuote(name, shown) : name;
}

namespace {

void Quote(Appender* out, const char* name) {
    out->Put('$');
    out->Put('\'');
    for (; *name != '\0'; ++name) PutQuoted(out, static_cast<unsigned char>(*name));
    out->Put('\'');
}

}  // namespace

const char* ShellQuote(const char* name, ShownName* shown) {
    CheckPointer(name, kModule);
    CheckPointer(shown, kModule);
    Appender out{shown->text, shown->text + kShownNameCapacity - 1};
    Quote(&out, name);
    *out.at = '\0';
    return shown->text;
}

int32_t ShellQuotedLength(const char* name) {
    CheckPointer(name, kModule);
    Appender counter{nullptr, nullptr};
    Quote(&counter, name);
    return counter.count;
}

// Inside single quotes every byte stands for itself but the quote, which
// would end them: such a name goes in the $'...' form, which pastes back.
const char* QuoteName(const char* name, ShownName* shown) {
    CheckPointer(name, kModule);
    CheckPointer(shown, kModule);
    if (HoldsControl(name) || std::strchr(name, '\'') != nullptr) return ShellQuote(name, shown);
    Appender out{shown->text, shown->text + kShownNameCapacity - 1};
    out.Put('\'');
    for (; *name != '\0'; ++name) out.Put(*name);
    out.Put('\'');
    *out.at = '\0';
    return shown->text;
}
