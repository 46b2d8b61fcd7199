#include "json.h"

#include <gtest/gtest.h>

#include <cstdlib>

std::size_t Utf8SequenceSize(const std::string& text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t size = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead < 0x80) {
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        size = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        size = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        size = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (at + size > text.size()) return 0;
    for (std::size_t i = 1; i < size; ++i) {
        const auto byte = static_cast<unsigned char>(text[at + i]);
        if (byte < (i == 1 ? low : 0x80) || byte > (i == 1 ? high : 0xBF)) return 0;
    }
    return size;
}

bool IsUtf8Text(const std::string& text) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t size = Utf8SequenceSize(text, at);
        if (size == 0) return false;
        at += size;
    }
    return true;
}

namespace {

// A recursive-descent reader of RFC 8259's grammar; each step leaves at on
// the first byte it did not take, or sets why.
struct Reader {
    const std::string& text;
    std::size_t at = 0;
    std::string why;

    bool Fail(const std::string& what) {
        if (why.empty()) why = what + " at byte " + std::to_string(at);
        return false;
    }
    bool AtEnd() const { return at >= text.size(); }
    char Peek() const { return AtEnd() ? '\0' : text[at]; }
    void SkipWhitespace() {
        while (!AtEnd() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
    }
    bool Take(char c) {
        if (Peek() != c || AtEnd()) return false;
        ++at;
        return true;
    }
    bool Literal(const char* word) {
        const std::string expected(word);
        if (text.compare(at, expected.size(), expected) != 0) return Fail("not a value");
        at += expected.size();
        return true;
    }

    bool Digits() {
        const std::size_t start = at;
        while (Peek() >= '0' && Peek() <= '9') ++at;
        return at > start;
    }
    // number = [ minus ] int [ frac ] [ exp ]; int = zero / ( digit1-9 *DIGIT )
    bool Number(JsonValue* value) {
        const std::size_t start = at;
        Take('-');
        if (Take('0')) {
            if (Peek() >= '0' && Peek() <= '9') return Fail("a leading zero");
        } else if (!Digits()) {
            return Fail("a number without digits");
        }
        if (Take('.') && !Digits()) return Fail("a fraction without digits");
        if (Take('e') || Take('E')) {
            if (!Take('+')) Take('-');
            if (!Digits()) return Fail("an exponent without digits");
        }
        value->kind = JsonValue::Kind::kNumber;
        value->text = text.substr(start, at - start);
        return true;
    }

    static void PutUtf8(uint32_t code, std::string* out) {
        if (code < 0x80) {
            out->push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out->push_back(static_cast<char>(0xC0 | (code >> 6)));
            out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out->push_back(static_cast<char>(0xE0 | (code >> 12)));
            out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out->push_back(static_cast<char>(0xF0 | (code >> 18)));
            out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
    bool Hex4(uint32_t* code) {
        if (at + 4 > text.size()) return Fail("a short \\u escape");
        *code = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text[at++];
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (digit < 0) return Fail("a \\u escape with a non-hex digit");
            *code = *code * 16 + static_cast<uint32_t>(digit);
        }
        return true;
    }
    bool Unicode(std::string* out) {
        uint32_t code = 0;
        if (!Hex4(&code)) return false;
        if (code >= 0xDC00 && code <= 0xDFFF) return Fail("a lone low surrogate");
        if (code >= 0xD800 && code <= 0xDBFF) {
            uint32_t low = 0;
            if (!Take('\\') || !Take('u') || !Hex4(&low) || low < 0xDC00 || low > 0xDFFF) {
                return Fail("a high surrogate without its low one");
            }
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        PutUtf8(code, out);
        return true;
    }
    bool Escape(std::string* out) {
        const char c = Peek();
        ++at;
        switch (c) {
            case '"':
            case '\\':
            case '/':
                out->push_back(c);
                return true;
            case 'b':
                out->push_back('\b');
                return true;
            case 'f':
                out->push_back('\f');
                return true;
            case 'n':
                out->push_back('\n');
                return true;
            case 'r':
                out->push_back('\r');
                return true;
            case 't':
                out->push_back('\t');
                return true;
            case 'u':
                return Unicode(out);
            default:
                return Fail("an unknown escape");
        }
    }
    // One UTF-8 character of a string as it is.
    bool Utf8(std::string* out) {
        const std::size_t size = Utf8SequenceSize(text, at);
        if (size == 0) return Fail("a byte that begins no UTF-8 character");
        out->append(text, at, size);
        at += size;
        return true;
    }
    bool String(std::string* out) {
        if (!Take('"')) return Fail("not a string");
        for (;;) {
            if (AtEnd()) return Fail("an unterminated string");
            const auto c = static_cast<unsigned char>(text[at]);
            if (c == '"') {
                ++at;
                return true;
            }
            if (c < 0x20) return Fail("a control character in a string");
            if (c == '\\') {
                ++at;
                if (!Escape(out)) return false;
            } else if (c < 0x80) {
                out->push_back(static_cast<char>(c));
                ++at;
            } else if (!Utf8(out)) {
                return false;
            }
        }
    }

    bool Array(JsonValue* value) {
        value->kind = JsonValue::Kind::kArray;
        ++at;
        SkipWhitespace();
        if (Take(']')) return true;
        for (;;) {
            value->items.emplace_back();
            if (!Value(&value->items.back())) return false;
            SkipWhitespace();
            if (Take(']')) return true;
            if (!Take(',')) return Fail("an array without ',' or ']'");
        }
    }
    bool Object(JsonValue* value) {
        value->kind = JsonValue::Kind::kObject;
        ++at;
        SkipWhitespace();
        if (Take('}')) return true;
        for (;;) {
            SkipWhitespace();
            std::string name;
            if (!String(&name)) return false;
            if (value->Has(name)) return Fail("the name \"" + name + "\" given twice");
            SkipWhitespace();
            if (!Take(':')) return Fail("a member without ':'");
            value->members.emplace_back(name, JsonValue{});
            if (!Value(&value->members.back().second)) return false;
            SkipWhitespace();
            if (Take('}')) return true;
            if (!Take(',')) return Fail("an object without ',' or '}'");
        }
    }
    bool Value(JsonValue* value) {
        SkipWhitespace();
        switch (Peek()) {
            case '{':
                return Object(value);
            case '[':
                return Array(value);
            case '"':
                value->kind = JsonValue::Kind::kString;
                return String(&value->text);
            case 't':
                value->kind = JsonValue::Kind::kBool;
                value->boolean = true;
                return Literal("true");
            case 'f':
                value->kind = JsonValue::Kind::kBool;
                return Literal("false");
            case 'n':
                return Literal("null");
            default:
                return Number(value);
        }
    }
};

}  // namespace

bool JsonValue::Has(const std::string& name) const {
    for (const auto& member : members) {
        if (member.first == name) return true;
    }
    return false;
}

const JsonValue& JsonValue::operator[](const std::string& name) const {
    for (const auto& member : members) {
        if (member.first == name) return member.second;
    }
    ADD_FAILURE() << "no member \"" << name << "\"";
    static const JsonValue none;
    return none;
}

int64_t JsonValue::Integer() const {
    EXPECT_EQ(kind, Kind::kNumber);
    EXPECT_EQ(text.find_first_of(".eE"), std::string::npos) << text << " is not a whole number";
    return std::strtoll(text.c_str(), nullptr, 10);
}

std::vector<std::string> JsonValue::Names() const {
    std::vector<std::string> names;
    for (const auto& member : members) names.push_back(member.first);
    return names;
}

bool JsonParse(const std::string& text, JsonValue* value, std::string* why) {
    Reader reader{text, 0, {}};
    *value = JsonValue{};
    bool parsed = reader.Value(value);
    if (parsed) {
        reader.SkipWhitespace();
        if (!reader.AtEnd()) parsed = reader.Fail("more after the value");
    }
    if (!parsed) *why = reader.why;
    return parsed;
}
