/*
 * Builds one JSON object as a line in the caller's buffer, appending piece by piece through Put.
 * Put either copies a piece whole or marks the line as overflowed, and the mark stays, so callers
 * need not test anything between fields. The depth and the field counts decide where commas go.
 * JsonBegin has to come first, and JsonEnd, which looks at the mark, last.
 */
#include "json_line.h"

#include <cstring>

#include "quarnel/check.h"
#include "quarnel/text.h"
#include "utf8_form.h"

namespace {

const char kModule[] = "json_line";

const char kOverflowLine[] = "{\"overflow\":true}\n";

// Copies all of the bytes or none. With a capacity of 16 and a length of 10, five bytes fit (15,
// leaving one for the terminator) and six do not.
void Put(JsonLine* line, const char* bytes, int32_t count) {
    // One byte stays for the terminator.
    if (line->overflow || line->length + count >= line->capacity) {
        // Once set, later pieces are refused even if they would fit, so the text never continues
        // after a gap.
        line->overflow = 1;
        return;
    }
    std::memcpy(line->text + line->length, bytes, static_cast<std::size_t>(count));
    line->length += count;
}

void PutChar(JsonLine* line, char c) { Put(line, &c, 1); }

void PutRaw(JsonLine* line, const char* text) { Put(line, text, static_cast<int32_t>(std::strlen(text))); }

// The letter of a control character's short escape; 0 where it has none.
char EscapeLetter(unsigned char c) {
    switch (c) {
        case '\b':
            return 'b';
        case '\f':
            return 'f';
        case '\n':
            return 'n';
        case '\r':
            return 'r';
        case '\t':
            return 't';
        default:
            return 0;
    }
}

// A string of valid UTF-8, quoted and escaped.
void PutString(JsonLine* line, const char* utf8) {
    PutChar(line, '"');
    for (const char* c = utf8; *c != '\0'; ++c) {
        // Unsigned, so that the bytes of multi-byte characters (0x80 and up) are not negative and
        // taken for control characters below.
        const auto byte = static_cast<unsigned char>(*c);
        if (byte == '"' || byte == '\\') {
            PutChar(line, '\\');
            PutChar(line, *c);
        } else if (const char letter = EscapeLetter(byte); letter != 0) {
            PutChar(line, '\\');
            PutChar(line, letter);
        } else if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            Put(line, escaped, TextFormat(escaped, sizeof escaped, "\\u%.4x", byte));
        } else {
            PutChar(line, *c);
        }
    }
    PutChar(line, '"');
}

// The separator before a field, and its key.
void PutKey(JsonLine* line, const char* key) {
    // The count is of the object now open: 0 for its first field, which gets no comma. Keys are
    // written unescaped, so they must hold no quotes, backslashes or control characters.
    if (line->fields[line->depth - 1]++ > 0) PutChar(line, ',');
    PutChar(line, '"');
    PutRaw(line, key);
    PutRaw(line, "\":");
}

void PutBytes(JsonLine* line, const char* key, const char* text) {
    // Has room for a key of up to 57 bytes, with "_bytes" and the terminator.
    char bytesKey[64];
    TextFormat(bytesKey, sizeof bytesKey, "%s_bytes", key);
    PutKey(line, bytesKey);
    PutChar(line, '[');
    // The bytes 0x41 0xff become [65,255]: the first number has no comma before it, and the
    // longest piece, ",255", has four characters.
    for (const char* c = text; *c != '\0'; ++c) {
        char number[8];
        const int32_t length = TextFormat(number, sizeof number, c == text ? "%u" : ",%u",
                                          static_cast<uint32_t>(static_cast<unsigned char>(*c)));
        Put(line, number, length);
    }
    PutChar(line, ']');
}

void PutNumber(JsonLine* line, const char* key, const char* format, TextArg value) {
    PutKey(line, key);
    // The longest values, the lowest int64_t and the highest uint64_t, both take 20 characters.
    char number[24];
    Put(line, number, TextFormatV(number, sizeof number, format, {&value, 1}));
}

}  // namespace

void JsonBegin(JsonLine* line, char* buffer, int32_t capacity) {
    CheckPointer(line, kModule);
    CheckPointer(buffer, kModule);
    *line = JsonLine{buffer, capacity, 0, 0, 1, {}};
    PutChar(line, '{');
}

void JsonText(JsonLine* line, const char* key, const char* text) {
    CheckPointer(line, kModule);
    CheckPointer(key, kModule);
    if (text == nullptr) {
        JsonNull(line, key);
        return;
    }
    // Being shared by all calls, it is overwritten by the next one, so two threads must not be in
    // here at once.
    static Utf8Form form;  // too large for the stack of every call
    Utf8FormOf(text, &form);
    PutKey(line, key);
    PutString(line, form.text);
    if (!form.exact) PutBytes(line, key, text);
}

void JsonInteger(JsonLine* line, const char* key, int64_t value) { PutNumber(line, key, "%I64d", value); }

void JsonUnsigned(JsonLine* line, const char* key, uint64_t value) { PutNumber(line, key, "%I64u", value); }

void JsonBool(JsonLine* line, const char* key, int32_t value) {
    CheckPointer(line, kModule);
    PutKey(line, key);
    PutRaw(line, value != 0 ? "true" : "false");
}

void JsonNull(JsonLine* line, const char* key) {
    CheckPointer(line, kModule);
    PutKey(line, key);
    PutRaw(line, "null");
}

void JsonObjectBegin(JsonLine* line, const char* key) {
    CheckPointer(line, kModule);
    PutKey(line, key);
    PutChar(line, '{');
    // Tested before the count is stored, since fields has no slot past kJsonMostDepth. The key was
    // put before the depth grows, so it counts as a field of the enclosing object.
    if (line->depth == kJsonMostDepth) CheckFail(kModule, __LINE__, "JSON objects nested too deep\n");
    // Clears what an earlier object at the same depth left, or the first field here would begin
    // with a comma.
    line->fields[line->depth++] = 0;
}

void JsonObjectEnd(JsonLine* line) {
    CheckPointer(line, kModule);
    // Depth stays at least 1, which keeps PutKey's index inside the array.
    if (line->depth > 1) --line->depth;
    PutChar(line, '}');
}

const char* JsonEnd(JsonLine* line) {
    CheckPointer(line, kModule);
    PutRaw(line, "}\n");
    // Looked at after the closing brace is put, since that too may not fit. The terminator needs
    // no test: Put kept a byte for it.
    if (line->overflow) return kOverflowLine;
    line->text[line->length] = '\0';
    return line->text;
}
