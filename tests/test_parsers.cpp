// The tests' own readers of JSON (RFC 8259) and of the Prometheus text
// exposition format, held to their grammars: what the tests of /JSON and
// /METRICS take for whole must be whole by the documents that define them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exposition.h"
#include "json.h"

namespace {

struct JsonCase {
    int line;
    std::string text;
    bool valid;
};

TEST(JsonReader, TakesTheGrammarAndNothingElse) {
    const JsonCase cases[] = {
        {__LINE__, R"({"a":1,"b":[true,false,null],"c":{"d":"e"}})", true},
        {__LINE__, " \t\r\n[ ] \n", true},
        {__LINE__, R"("\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00")", true},
        {__LINE__, "-0.5e+10", true},
        {__LINE__, "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"", true},  // é € and an emoji, as they are
        {__LINE__, "", false},
        {__LINE__, "{\"a\":1,}", false},  // a trailing comma
        {__LINE__, "[1,]", false},
        {__LINE__, "01", false},  // a leading zero
        {__LINE__, "1.", false},  // a fraction without digits
        {__LINE__, ".5", false},
        {__LINE__, "+1", false},
        {__LINE__, "1e", false},
        {__LINE__, "\"a\tb\"", false},   // a control character as it is
        {__LINE__, "\"\\x41\"", false},  // no such escape
        {__LINE__, "\"\\u12\"", false},
        {__LINE__, "\"\\ud800\"", false},  // a lone surrogate
        {__LINE__, "\"\\udc00\\ud800\"", false},
        {__LINE__, "\"\xFF\"", false},           // not UTF-8
        {__LINE__, "\"\xC0\xAF\"", false},       // an overlong form
        {__LINE__, "\"\xED\xA0\x80\"", false},   // a surrogate written in UTF-8
        {__LINE__, "{\"a\":1,\"a\":2}", false},  // a name given twice
        {__LINE__, "{a:1}", false},
        {__LINE__, "{} {}", false},  // two values
        {__LINE__, "tru", false},
        {__LINE__, "\"open", false},
    };
    for (const JsonCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line);
        JsonValue value;
        std::string why;
        EXPECT_EQ(JsonParse(c.text, &value, &why), c.valid) << why;
    }
}

TEST(JsonReader, GivesTheValuesBack) {
    JsonValue value;
    std::string why;
    ASSERT_TRUE(JsonParse(R"({"name":"a\u0000b\u00e9","n":-12,"list":[1,"x"],"nothing":null})", &value, &why)) << why;
    EXPECT_EQ(value["name"].text, std::string("a\0b\xC3\xA9", 5));
    EXPECT_EQ(value["n"].Integer(), -12);
    EXPECT_EQ(value["list"].items.size(), 2u);
    EXPECT_TRUE(value["nothing"].IsNull());
    EXPECT_EQ(value.Names(), (std::vector<std::string>{"name", "n", "list", "nothing"}));
}

struct ExpositionCase {
    int line;
    std::string text;
    bool valid;
};

// The forms the format's documentation shows, and what its rules exclude.
TEST(ExpositionReader, TakesTheGrammarAndNothingElse) {
    const ExpositionCase cases[] = {
        {__LINE__,
         "# HELP requests_total The requests.\n# TYPE requests_total counter\n"
         "requests_total{method=\"post\",code=\"200\"} 1027 1395066363000\n"
         "requests_total{method=\"post\",code=\"400\"}    3 1395066363000\n",
         true},
        {__LINE__,
         "file_time_seconds{path=\"C:\\\\DIR\\\\FILE.TXT\",error=\"Cannot find:\\n\\\"FILE\\\"\"} 1.458255915e9\n",
         true},
        {__LINE__, "plain 12.47\n\n", true},
        {__LINE__, "weird{problem=\"division by zero\"} +Inf -3982045\n", true},
        {__LINE__, "  spaced { a = \"1\" , b=\"2\" , } \t NaN\n", true},
        {__LINE__, "# just a comment\n# HELP x a \\\\ and a \\n\nx 1\n", true},
        {__LINE__, "# TYPE d histogram\nd_bucket{le=\"0.5\"} 1\nd_bucket{le=\"+Inf\"} 2\nd_sum 3\nd_count 2\n", true},
        {__LINE__, "x 1", false},                           // the last line without its line feed
        {__LINE__, "1x 1\n", false},                        // a metric name
        {__LINE__, "x{1a=\"b\"} 1\n", false},               // a label name
        {__LINE__, "x{__a=\"b\"} 1\n", false},              // a reserved one
        {__LINE__, "x{a=b} 1\n", false},                    // a label value without quotes
        {__LINE__, "x{a=\"\\t\"} 1\n", false},              // an escape the format lacks
        {__LINE__, "x{a=\"\xFF\"} 1\n", false},             // not UTF-8
        {__LINE__, "x{a=\"1\",a=\"2\"} 1\n", false},        // a label given twice
        {__LINE__, "x{a=\"1\"} 1\nx{a=\"1\"} 2\n", false},  // a sample given twice
        {__LINE__, "x\n", false},                           // no value
        {__LINE__, "x one\n", false},
        {__LINE__, "x 1 1.5\n", false},  // a timestamp that is no int64
        {__LINE__, "x 1 2 3\n", false},
        {__LINE__, "# TYPE x gauge\n# TYPE x gauge\nx 1\n", false},
        {__LINE__, "# TYPE x gauges\nx 1\n", false},
        {__LINE__, "# HELP x one\n# HELP x two\nx 1\n", false},
        {__LINE__, "x 1\n# TYPE x gauge\n", false},  // TYPE after the samples
        {__LINE__, "x 1\ny 2\nx 3\n", false},        // a metric's lines in two groups
    };
    for (const ExpositionCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line);
        std::vector<MetricFamily> families;
        std::string why;
        EXPECT_EQ(ParseExposition(c.text, &families, &why), c.valid) << why;
    }
}

TEST(ExpositionReader, GivesTheFamiliesBack) {
    std::vector<MetricFamily> families;
    std::string why;
    ASSERT_TRUE(ParseExposition("# HELP a One \\\\ two\\nthree\n# TYPE a gauge\na{x=\"q\\\"\\\\\\n\"} 1\nb 2\n",
                                &families, &why))
        << why;
    ASSERT_EQ(families.size(), 2u);
    EXPECT_EQ(families[0].help, "One \\ two\nthree");
    EXPECT_EQ(families[0].type, "gauge");
    EXPECT_EQ(families[0].samples.at(0).labels.at("x"), "q\"\\\n");
    EXPECT_EQ(families[1].type, "untyped");
    EXPECT_EQ(families[1].samples.at(0).value, "2");
}

}  // namespace
