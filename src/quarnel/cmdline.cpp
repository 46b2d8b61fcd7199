#include "cmdline.h"

#include <algorithm>
#include <cstddef>
#include <string>

#include "check.h"
#include "cmdline_internal.h"
#include "os/os.h"
#include "strings.h"

namespace {

const char kModule[] = "quarnel";

// The command line rebuilt from the argument vector, and its first lost argument.
std::string rebuiltLine;
int32_t firstLostArgument = 0;

// CmdFieldCount locates this field, so its scan ends when field 10000 begins.
constexpr int32_t kCountingIndex = 9999;

bool IsBlank(char c) {
    const auto code = static_cast<unsigned char>(c);
    return code >= 1 && code <= 32;
}

// Whether at begins a field of text: at its start or after a blank.
bool StartsField(const char* text, const char* at) { return at == text || IsBlank(at[-1]); }

// The mark before a switch word begins its field when it starts one, or
// follows a quote that does (the quote opens that field).
bool MarkBeginsField(const char* text, const char* mark) {
    return StartsField(text, mark) || (mark[-1] == '"' && StartsField(text, mark - 1));
}

// Under the POSIX rule only '-' marks a switch: '/' begins every absolute path.
bool IsSwitchMark(char c, bool posixRule) { return c == '-' || (c == '/' && !posixRule); }

bool CountsAsSwitch(const char* text, const char* match, int32_t wordLength, bool posixRule) {
    if (match == text) return false;
    const char after = match[wordLength];
    if (!IsSwitchMark(match[-1], posixRule)) return false;
    if (after != ' ' && after != '\0') return false;
    return !posixRule || MarkBeginsField(text, match - 1);
}

bool IsDoubledQuote(const char* at) { return at[0] == '"' && at[1] == '"'; }

const char* SkipBlanks(const char* at) {
    while (IsBlank(*at)) ++at;
    return at;
}

// A field that begins with a quote begins inside quotes; its text starts after it.
const char* FieldText(const char* start) { return *start == '"' ? start + 1 : start; }

// Walks one field from its start. Returns where it ended: the terminator, the
// blank after it, or its closing quote (closedByQuote).
const char* WalkField(const char* at, bool* closedByQuote) {
    bool inside = false;
    *closedByQuote = false;
    while (*at != '\0') {
        if (IsDoubledQuote(at)) {
            at += 2;
        } else if (*at == '"') {
            inside = !inside;
            if (!inside) {
                *closedByQuote = true;
                return at;
            }
            ++at;
        } else if (!inside && IsBlank(*at)) {
            return at;
        } else {
            ++at;
        }
    }
    return at;
}

// The last character of the field whose text starts at first, for a scan that
// ended at end: trailing blanks and a single closing quote are dropped, the
// first character never.
const char* FieldLast(const char* first, const char* end) {
    const char* at = end - 1;
    while (at > first && (IsBlank(*at) || (*at == '"' && at[-1] != '"'))) --at;
    return at;
}

}  // namespace

// CmdHasSwitchWith checks the pointers, in the same order.
int32_t CmdHasSwitch(const char* text, const char* word) { return CmdHasSwitchWith(text, word, kOsSwitchBeginsField); }

int32_t CmdHasSwitchWith(const char* text, const char* word, bool posixRule) {
    CheckPointer(text, kModule);
    CheckPointer(word, kModule);
    const int32_t wordLength = StrLength(word);
    const char* match = nullptr;
    for (const char* from = text; *from != '\0' && StrFindNoCase(from, word, &match); from = match + 1) {
        if (CountsAsSwitch(text, match, wordLength, posixRule)) return 1;
    }
    return 0;
}

int32_t CmdIsSwitchField(const char* field, const char* word) {
    CheckPointer(field, kModule);
    CheckPointer(word, kModule);
    return IsSwitchMark(field[0], kOsSwitchBeginsField) && StrEqualNoCase(field + 1, word) ? 1 : 0;
}

int32_t CmdFieldLocate(const char* text, int32_t index, int32_t* count, const char** first, const char** last) {
    CheckPointer(text, kModule);
    CheckPointer(first, kModule);
    CheckPointer(last, kModule);
    const char* at = SkipBlanks(text);
    const char* fieldText = index == 0 ? FieldText(at) : nullptr;
    // 64 bits, so that counting up to index + 1 cannot overflow.
    int64_t k = 0;
    for (;;) {
        bool closedByQuote = false;
        at = WalkField(at, &closedByQuote);
        if (*at == '\0') break;
        // The closing quote of the wanted field stays at the scan's end, so
        // that finding the field's last character never reads it as the
        // second half of a doubled quote.
        if (closedByQuote && k != index) ++at;
        at = SkipBlanks(at);
        if (*at == '\0') break;
        ++k;
        if (k == index) fieldText = FieldText(at);
        if (k == int64_t{index} + 1) break;
    }
    if (count != nullptr) *count = static_cast<int32_t>(std::min<int64_t>(k + 1, INT32_MAX));
    if (fieldText == nullptr) fieldText = at;
    // An empty text: no position lies before it to stand for the empty field's last character.
    if (at == text) {
        *first = text + 1;
        *last = text;
    } else {
        *first = fieldText;
        *last = FieldLast(fieldText, at);
    }
    return index >= 0 && k >= index ? 1 : 0;
}

int32_t CmdFieldCopy(const char* first, const char* last, char* buffer, int32_t capacity) {
    CheckPointer(first, kModule);
    CheckPointer(last, kModule);
    CheckPointer(buffer, kModule);
    if (capacity < 1) return 1;
    std::ptrdiff_t remaining = std::min<std::ptrdiff_t>(last - first + 1, capacity - 1);
    char* out = buffer;
    while (remaining > 0) {
        // A doubled quote needs both of its characters inside the stretch; a
        // lone last quote is written as it is, which gives the same text
        // without reading past the stretch.
        const std::ptrdiff_t used = remaining >= 2 && IsDoubledQuote(first) ? 2 : 1;
        *out++ = *first;
        first += used;
        remaining -= used;
    }
    *out = '\0';
    return 1;
}

int32_t CmdFieldCount(const char* text, int32_t* count) {
    CheckPointer(text, kModule);
    CheckPointer(count, kModule);
    *count = 0;
    const char* first = nullptr;
    const char* last = nullptr;
    CmdFieldLocate(text, kCountingIndex, count, &first, &last);
    return *count != 0 ? 1 : 0;
}

int32_t CmdFieldGet(const char* text, int32_t index, char* buffer, int32_t capacity) {
    CheckPointer(text, kModule);
    CheckPointer(buffer, kModule);
    if (capacity >= 1) buffer[0] = '\0';
    const char* first = nullptr;
    const char* last = nullptr;
    if (!CmdFieldLocate(text, index, nullptr, &first, &last)) return 0;
    return CmdFieldCopy(first, last, buffer, capacity);
}

int32_t CmdQuoteArgument(std::string* line, const char* argument) {
    CheckPointer(line, kModule);
    CheckPointer(argument, kModule);
    const int32_t length = StrLength(argument);
    const bool hasBlank = std::any_of(argument, argument + length, IsBlank);
    if (hasBlank) *line += '"';
    for (const char* c = argument; *c != '\0'; ++c) {
        if (*c == '"') *line += '"';
        *line += *c;
    }
    if (hasBlank) *line += '"';
    if (length == 0) *line += "\"\"";
    return length > 0 && !IsBlank(argument[length - 1]) ? 1 : 0;
}

int32_t CmdUseArguments(int argc, const char* const* argv) {
    CheckPointer(argv, kModule);
    if (kOsHasRawCommandLine || argc < 1) return 1;
    rebuiltLine.clear();
    firstLostArgument = 0;
    for (int i = 0; i < argc; ++i) {
        if (i > 0) rebuiltLine += ' ';
        const int32_t carried = CmdQuoteArgument(&rebuiltLine, argv[i]);
        if (i > 0 && firstLostArgument == 0 && !carried) firstLostArgument = i;
    }
    OsSetCommandLine(rebuiltLine.c_str());
    return 1;
}

int32_t CmdArgumentLoss() { return firstLostArgument; }

namespace {

// Field index of text, whole, as CmdFieldGet gives it (empty when missing).
std::string WholeField(const char* text, int32_t index) {
    const char* first = nullptr;
    const char* last = nullptr;
    if (!CmdFieldLocate(text, index, nullptr, &first, &last) || last < first) return "";
    std::string field(static_cast<std::size_t>(last - first + 2), '\0');
    CmdFieldCopy(first, last, field.data(), static_cast<int32_t>(field.size()));
    field.resize(std::char_traits<char>::length(field.c_str()));
    return field;
}

}  // namespace

int32_t CmdFirstFieldApart(const char* line, const char* other) {
    CheckPointer(line, kModule);
    CheckPointer(other, kModule);
    int32_t lineCount = 0;
    int32_t otherCount = 0;
    CmdFieldCount(line, &lineCount);
    CmdFieldCount(other, &otherCount);
    for (int32_t index = 1; index < std::max(lineCount, otherCount); ++index) {
        if (WholeField(line, index) != WholeField(other, index)) return index;
    }
    return 0;
}

int32_t CmdFirstFieldNotTyped(const char* line) {
    CheckPointer(line, kModule);
    const char* typed = OsTypedCommandLine();
    CheckPointer(typed, kModule);
    return CmdFirstFieldApart(line, typed);
}
