// The JSON lines of /JSON: each text in its UTF-8 form with the escapes
// JSON needs, the bytes beside a text whose form is not exact, and every
// line one whole object that a strict reader takes.
#include <gtest/gtest.h>

#include <string>

#include "json.h"
#include "platform.h"
#include "rotaline/json_line.h"

namespace {

std::string LineWithText(const std::string& text) {
    static char buffer[1 << 16];
    JsonLine line;
    JsonBegin(&line, buffer, sizeof buffer);
    JsonText(&line, "name", text.c_str());
    return JsonEnd(&line);
}

struct TextCase {
    int line;
    std::string text;      // as the system writes it (UTF-8 here; the ANSI code page on Windows)
    std::string expected;  // the whole line
    bool posixOnly = false;
};

TEST(JsonLine, TextsAreEscapedAndTheirBytesGivenWhereNotExact) {
    const TextCase cases[] = {
        {__LINE__, "app.log", "{\"name\":\"app.log\"}\n"},
        {__LINE__, "", "{\"name\":\"\"}\n"},
        {__LINE__, "a\"b\\c/d", "{\"name\":\"a\\\"b\\\\c/d\"}\n"},
        {__LINE__, "\b\f\n\r\t", "{\"name\":\"\\b\\f\\n\\r\\t\"}\n", true},
        {__LINE__, "\x01\x1f\x7f", "{\"name\":\"\\u0001\\u001f\\u007f\"}\n", true},
        // Characters beyond ASCII as they are, in UTF-8.
        {__LINE__, AnsiFromUtf8("caf\xC3\xA9.log"), "{\"name\":\"caf\xC3\xA9.log\"}\n"},
        // A byte that begins no UTF-8 character: U+FFFD, and the bytes.
        {__LINE__, "bad\xFF.log", "{\"name\":\"bad\xEF\xBF\xBD.log\",\"name_bytes\":[98,97,100,255,46,108,111,103]}\n",
         true},
        {__LINE__, "\xC3(", "{\"name\":\"\xEF\xBF\xBD(\",\"name_bytes\":[195,40]}\n", true},
        {__LINE__, "\xED\xA0\x80", "{\"name\":\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\",\"name_bytes\":[237,160,128]}\n",
         true},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line);
        if (c.posixOnly && BuiltForWindows()) continue;  // no Windows name holds these bytes
        const std::string line = LineWithText(c.text);
        EXPECT_EQ(line, c.expected);
        JsonValue value;
        std::string why;
        EXPECT_TRUE(JsonParse(line, &value, &why)) << why;
    }
}

TEST(JsonLine, FieldsNumbersAndObjects) {
    char buffer[256];
    JsonLine line;
    JsonBegin(&line, buffer, sizeof buffer);
    JsonInteger(&line, "a", INT64_MIN);
    JsonUnsigned(&line, "b", UINT64_MAX);
    JsonObjectBegin(&line, "c");
    JsonBool(&line, "d", 1);
    JsonObjectBegin(&line, "e");
    JsonObjectEnd(&line);
    JsonNull(&line, "f");
    JsonObjectEnd(&line);
    JsonText(&line, "g", nullptr);
    EXPECT_STREQ(JsonEnd(&line),
                 "{\"a\":-9223372036854775808,\"b\":18446744073709551615,\"c\":{\"d\":true,\"e\":{},\"f\":null},"
                 "\"g\":null}\n");
}

// A line that does not fit is still one whole object, never a cut one.
TEST(JsonLine, ALineThatDoesNotFitIsStillAnObject) {
    for (int capacity : {1, 8, 15, 16, 17}) {
        SCOPED_TRACE(capacity);
        char buffer[32];
        JsonLine line;
        JsonBegin(&line, buffer, capacity);
        JsonText(&line, "key", "value");
        const std::string text = JsonEnd(&line);
        EXPECT_EQ(text, capacity > 16 ? "{\"key\":\"value\"}\n" : "{\"overflow\":true}\n");
    }
}

}  // namespace
