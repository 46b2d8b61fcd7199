#include "exposition.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "json.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '_'; }
bool IsNameChar(char c) { return IsNameStart(c) || std::isdigit(static_cast<unsigned char>(c)) != 0; }

// A float as Go's ParseFloat reads it, in decimal: a sign, digits with a
// fraction and an exponent; or NaN, Inf and Infinity in any case.
bool IsFloat(const std::string& text) {
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    std::size_t at = lower[0] == '+' || lower[0] == '-' ? 1 : 0;
    const std::string rest = lower.substr(at);
    if (rest == "inf" || rest == "infinity") return true;
    if (lower == "nan") return true;
    std::size_t digits = 0;
    while (at < lower.size() && std::isdigit(static_cast<unsigned char>(lower[at]))) ++at, ++digits;
    if (at < lower.size() && lower[at] == '.') {
        ++at;
        while (at < lower.size() && std::isdigit(static_cast<unsigned char>(lower[at]))) ++at, ++digits;
    }
    if (digits == 0) return false;
    if (at < lower.size() && lower[at] == 'e') {
        ++at;
        if (at < lower.size() && (lower[at] == '+' || lower[at] == '-')) ++at;
        const std::size_t start = at;
        while (at < lower.size() && std::isdigit(static_cast<unsigned char>(lower[at]))) ++at;
        if (at == start) return false;
    }
    return at == lower.size();
}

bool IsInt64(const std::string& text) {
    const std::size_t start = text[0] == '-' || text[0] == '+' ? 1 : 0;
    if (start == text.size() || text.size() - start > 19) return false;
    if (!std::all_of(text.begin() + static_cast<long>(start), text.end(),
                     [](unsigned char c) { return std::isdigit(c) != 0; }))
        return false;
    return text.size() - start < 19 ||
           text.substr(start) <= (text[0] == '-' ? "9223372036854775808" : "9223372036854775807");
}

struct LineReader {
    const std::string& line;
    std::size_t at = 0;
    std::string why;

    bool Fail(const std::string& what) {
        if (why.empty()) why = what;
        return false;
    }
    void SkipBlanks() {
        while (at < line.size() && IsBlank(line[at])) ++at;
    }
    std::string Token() {
        SkipBlanks();
        const std::size_t start = at;
        while (at < line.size() && !IsBlank(line[at])) ++at;
        return line.substr(start, at - start);
    }
    std::string Rest() {
        SkipBlanks();
        std::string rest = line.substr(at);
        while (!rest.empty() && IsBlank(rest.back())) rest.pop_back();
        at = line.size();
        return rest;
    }
    bool Name(bool metric, std::string* name) {
        const std::size_t start = at;
        while (at < line.size() && (IsNameChar(line[at]) || (metric && line[at] == ':'))) ++at;
        *name = line.substr(start, at - start);
        if (name->empty() || !(IsNameStart((*name)[0]) || (metric && (*name)[0] == ':'))) {
            return Fail(metric ? "not a metric name" : "not a label name");
        }
        return true;
    }
    bool LabelValue(std::string* value) {
        if (at >= line.size() || line[at] != '"') return Fail("a label value without its '\"'");
        for (++at; at < line.size() && line[at] != '"'; ++at) {
            if (line[at] != '\\') {
                value->push_back(line[at]);
                continue;
            }
            if (++at >= line.size()) break;
            const char c = line[at];
            if (c != '\\' && c != '"' && c != 'n') return Fail("an escape other than \\\\, \\\" and \\n");
            value->push_back(c == 'n' ? '\n' : c);
        }
        if (at >= line.size()) return Fail("an unterminated label value");
        ++at;
        return IsUtf8Text(*value) ? true : Fail("a label value that is not UTF-8");
    }
    bool Labels(MetricSample* sample) {
        ++at;  // '{'
        for (;;) {
            SkipBlanks();
            if (at < line.size() && line[at] == '}') break;
            std::string name, value;
            if (!Name(false, &name)) return false;
            if (name.rfind("__", 0) == 0) return Fail("a label name that begins with __");
            SkipBlanks();
            if (at >= line.size() || line[at] != '=') return Fail("a label without '='");
            ++at;
            SkipBlanks();
            if (!LabelValue(&value)) return false;
            if (!sample->labels.emplace(name, value).second) return Fail("the label " + name + " given twice");
            SkipBlanks();
            if (at < line.size() && line[at] == ',') {
                ++at;
                continue;
            }
            if (at < line.size() && line[at] == '}') break;
            return Fail("labels without ',' or '}'");
        }
        ++at;
        return true;
    }
    bool Sample(MetricSample* sample) {
        SkipBlanks();
        if (!Name(true, &sample->name)) return false;
        SkipBlanks();
        if (at < line.size() && line[at] == '{' && !Labels(sample)) return false;
        sample->value = Token();
        if (sample->value.empty() || !IsFloat(sample->value)) return Fail("not a value: " + sample->value);
        const std::string timestamp = Token();
        if (!timestamp.empty()) {
            if (!IsInt64(timestamp)) return Fail("not a timestamp: " + timestamp);
            sample->hasTimestamp = true;
        }
        return Token().empty() ? true : Fail("more after the timestamp");
    }
};

struct Families {
    std::vector<MetricFamily>* list;
    std::set<std::string> ended;  // families whose group is over
    std::string why;

    MetricFamily* Current() { return list->empty() ? nullptr : &list->back(); }

    // The family a line of name belongs to: the current one, or a new one.
    MetricFamily* For(const std::string& name, bool sample) {
        MetricFamily* current = Current();
        if (current != nullptr) {
            const bool grouped = current->type == "histogram" || current->type == "summary";
            const bool suffixed = grouped && sample &&
                                  (name == current->name + "_sum" || name == current->name + "_count" ||
                                   (current->type == "histogram" && name == current->name + "_bucket"));
            if (name == current->name || suffixed) return current;
            ended.insert(current->name);
        }
        if (ended.count(name) != 0) {
            why = "the lines of " + name + " are not one group";
            return nullptr;
        }
        list->push_back(MetricFamily{name, "", "untyped", {}});
        return &list->back();
    }

    bool Comment(LineReader* reader) {
        const std::string hash = reader->Token();
        std::string keyword = hash.size() > 1 ? hash.substr(1) : reader->Token();
        if (keyword != "HELP" && keyword != "TYPE") return true;
        std::string name;
        reader->SkipBlanks();
        if (!reader->Name(true, &name)) return Fail(reader->why);
        MetricFamily* family = For(name, false);
        if (family == nullptr) return false;
        if (!family->samples.empty()) return Fail(keyword + " of " + name + " after its samples");
        if (keyword == "TYPE") {
            const std::string type = reader->Token();
            static const std::set<std::string> types = {"counter", "gauge", "histogram", "summary", "untyped"};
            if (types.count(type) == 0 || !reader->Token().empty()) return Fail("not a TYPE line");
            if (family->type != "untyped" || typed.count(name) != 0) return Fail("a second TYPE of " + name);
            typed.insert(name);
            family->type = type;
            return true;
        }
        if (helped.count(name) != 0) return Fail("a second HELP of " + name);
        helped.insert(name);
        return Help(reader->Rest(), &family->help);
    }

    bool Help(const std::string& text, std::string* help) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] != '\\' || i + 1 == text.size()) {
                help->push_back(text[i]);
                continue;
            }
            const char c = text[++i];
            if (c == '\\' || c == 'n') {
                help->push_back(c == 'n' ? '\n' : '\\');
            } else {
                help->push_back('\\');
                help->push_back(c);
            }
        }
        return IsUtf8Text(*help) ? true : Fail("a HELP text that is not UTF-8");
    }

    bool Sample(LineReader* reader) {
        MetricSample sample;
        if (!reader->Sample(&sample)) return Fail(reader->why);
        MetricFamily* family = For(sample.name, true);
        if (family == nullptr) return false;
        for (const MetricSample& other : family->samples) {
            if (other.name == sample.name && other.labels == sample.labels) return Fail("a sample given twice");
        }
        family->samples.push_back(sample);
        return true;
    }

    bool Fail(const std::string& what) {
        if (why.empty()) why = what;
        return false;
    }

    std::set<std::string> typed, helped;
};

}  // namespace

bool ParseExposition(const std::string& text, std::vector<MetricFamily>* families, std::string* why) {
    families->clear();
    if (!text.empty() && text.back() != '\n') {
        *why = "the last line does not end in a line feed";
        return false;
    }
    Families state{families, {}, {}, {}, {}};
    int number = 0;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        ++number;
        LineReader reader{line, 0, {}};
        reader.SkipBlanks();
        if (reader.at == line.size()) continue;
        const bool parsed = line[reader.at] == '#' ? state.Comment(&reader) : state.Sample(&reader);
        if (!parsed) {
            *why = "line " + std::to_string(number) + ": " + state.why;
            return false;
        }
    }
    return true;
}
