// The JSON lines of /JSON, fed any name: the line must be one whole object
// as RFC 8259 has it (a string of valid UTF-8, nothing unescaped that must
// be escaped), and must give the name back exactly: the string itself where
// it is exact, else the bytes beside it.
#include <cstdlib>
#include <string>

#include "fuzz.h"
#include "rotaline/json_line.h"

namespace {

int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Reads the JSON string at text[*at] (its opening quote), escapes undone,
// stopping the run where it is not one as the grammar has it. Only the
// escapes the writer uses, and \u of one byte, are expected.
std::string ReadString(const std::string& text, std::size_t* at) {
    if (text[(*at)++] != '"') std::abort();
    std::string value;
    for (;;) {
        if (*at >= text.size()) std::abort();
        const auto c = static_cast<unsigned char>(text[(*at)++]);
        if (c == '"') return value;
        if (c < 0x20 || c == 0x7F) std::abort();
        if (c != '\\') {
            value.push_back(static_cast<char>(c));
            continue;
        }
        const char e = text[(*at)++];
        const std::string escapes = "\"\\bfnrt";
        const std::string meant = "\"\\\b\f\n\r\t";
        if (const std::size_t i = escapes.find(e); i != std::string::npos) {
            value.push_back(meant[i]);
        } else if (e == 'u' && text.compare(*at, 2, "00") == 0 && Hex(text[*at + 2]) >= 0 && Hex(text[*at + 3]) >= 0) {
            value.push_back(static_cast<char>(Hex(text[*at + 2]) * 16 + Hex(text[*at + 3])));
            *at += 4;
        } else {
            std::abort();
        }
    }
}

// The whole of a string of valid UTF-8 (the strict rules of the format).
bool IsUtf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t size = lead < 0x80                    ? 1
                           : lead >= 0xC2 && lead <= 0xDF ? 2
                           : lead >= 0xE0 && lead <= 0xEF ? 3
                           : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                          : 0;
        if (size == 0 || i + size > text.size()) return false;
        const auto second = static_cast<unsigned char>(size > 1 ? text[i + 1] : 0x80);
        if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) || (lead == 0xF0 && second < 0x90) ||
            (lead == 0xF4 && second > 0x8F)) {
            return false;
        }
        for (std::size_t k = 1; k < size; ++k) {
            const auto byte = static_cast<unsigned char>(text[i + k]);
            if (byte < 0x80 || byte > 0xBF) return false;
        }
        i += size;
    }
    return true;
}

std::string ReadBytes(const std::string& text, std::size_t* at) {
    std::string bytes;
    if (text[(*at)++] != '[') std::abort();
    while (text[*at] != ']') {
        int value = 0;
        const std::size_t start = *at;
        while (text[*at] >= '0' && text[*at] <= '9') value = value * 10 + (text[(*at)++] - '0');
        if (*at == start || value > 255 || (text[start] == '0' && *at - start > 1)) std::abort();
        bytes.push_back(static_cast<char>(value));
        if (text[*at] == ',') ++*at;
    }
    ++*at;
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzStartQuietly();
    std::string name = FuzzText(data, size);
    if (name.size() >= 4095) name.resize(4095);  // the longest text the channel prints
    static char buffer[1 << 16];
    JsonLine line;
    JsonBegin(&line, buffer, sizeof buffer);
    JsonText(&line, "name", name.c_str());
    const std::string text = JsonEnd(&line);
    std::size_t at = 8;  // after {"name":
    if (text.compare(0, at, "{\"name\":") != 0) std::abort();
    const std::string value = ReadString(text, &at);
    if (!IsUtf8(value)) std::abort();
    std::string given = value;
    if (text.compare(at, 15, ",\"name_bytes\":[") == 0) {
        at += 14;
        given = ReadBytes(text, &at);
    }
    if (given != name || text.compare(at, std::string::npos, "}\n") != 0) std::abort();
    return 0;
}
