// A strict reader of JSON texts (RFC 8259), for the tests of /JSON: one
// value between optional whitespace, and nothing the grammar does not allow
// (no trailing comma, no leading zero, no control character in a string,
// no invalid UTF-8, no lone surrogate). Object members keep their order, and
// a name given twice is refused, since the tool must never write one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct JsonValue {
    enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
    Kind kind = Kind::kNull;
    bool boolean = false;
    std::string text;  // a number as written; a string, its escapes undone, in UTF-8
    std::vector<JsonValue> items;
    std::vector<std::pair<std::string, JsonValue>> members;

    bool Has(const std::string& name) const;
    // The member of that name; a test failure, and a null value, when there is none.
    const JsonValue& operator[](const std::string& name) const;
    bool IsNull() const { return kind == Kind::kNull; }
    int64_t Integer() const;  // a number without fraction or exponent
    std::vector<std::string> Names() const;
};

// Parses text whole. true with the value; false with why (and where).
bool JsonParse(const std::string& text, JsonValue* value, std::string* why);

// UTF-8 as RFC 3629 has it, which JSON and the exposition format require:
// shortest forms only, no surrogates, nothing above U+10FFFF. The bytes of
// the character at text[at]; 0 where none begins.
std::size_t Utf8SequenceSize(const std::string& text, std::size_t at);
bool IsUtf8Text(const std::string& text);
