// One JSON object (RFC 8259) as one line: the objects of /JSON, built field
// by field into a bounded buffer, with no blanks and a line feed at the end.
//
// A text is written in its UTF-8 form (utf8_form.h): '"', '\' and the
// control characters (and DEL) escaped, every other character as it is.
// Where that form is not exact, a field named after the text's with
// "_bytes" added follows it, an array of the text's bytes as the system has
// them (numbers 0 to 255), so that any name can be had back exactly.
//
// Use: JsonBegin, then the fields (an object as a field: JsonObjectBegin,
// its fields, JsonObjectEnd), then JsonEnd for the line.
#pragma once

#include <cstdint>

inline constexpr int32_t kJsonMostDepth = 4;  // objects within objects, the outermost included

struct JsonLine {
    char* text;
    int32_t capacity;
    int32_t length;
    int32_t overflow;  // 1 once something did not fit
    int32_t depth;
    int32_t fields[kJsonMostDepth];  // fields written so far in each open object
};

// Starts the object in buffer.
void JsonBegin(JsonLine* line, char* buffer, int32_t capacity);

// A field whose value is text; null writes null.
void JsonText(JsonLine* line, const char* key, const char* text);
void JsonInteger(JsonLine* line, const char* key, int64_t value);
void JsonUnsigned(JsonLine* line, const char* key, uint64_t value);
void JsonBool(JsonLine* line, const char* key, int32_t value);
void JsonNull(JsonLine* line, const char* key);
void JsonObjectBegin(JsonLine* line, const char* key);
void JsonObjectEnd(JsonLine* line);

// Closes the object and ends the line. The line; where something did not
// fit, {"overflow":true} and its line feed instead, so that every line stays
// one whole object.
const char* JsonEnd(JsonLine* line);
