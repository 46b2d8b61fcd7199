// A reader of the Prometheus text exposition format (version 0.0.4), as its
// documentation gives the grammar, for the tests of the metrics file:
//
//   Lines end in a line feed, the last one too; empty lines are ignored, and
//   blanks or tabs separate the tokens of a line, before and after them too.
//   A line whose first token begins with '#' is a comment, unless its second
//   token is HELP (then a metric name and the docstring, in which '\\' and
//   '\n' are escaped) or TYPE (then a metric name and exactly one of counter,
//   gauge, histogram, summary, untyped); one of each at most per name, the
//   TYPE line before the name's first sample.
//   Every other line is a sample:
//     metric_name [ "{" label_name "=" '"' label_value '"'
//                   { "," label_name "=" '"' label_value '"' } [ "," ] "}" ]
//                 value [ timestamp ]
//   metric_name [a-zA-Z_:][a-zA-Z0-9_:]*, label_name [a-zA-Z_][a-zA-Z0-9_]*
//   (never beginning with "__"), label_value any UTF-8 with '\\', '"' and the
//   line feed escaped; value a float as Go's ParseFloat reads it (NaN, +Inf
//   and -Inf among them), timestamp an int64 of milliseconds.
//   A metric's lines form one uninterrupted group, HELP and TYPE first; a
//   sample's label names are all different, and no two samples of a metric
//   have the same labels.
#pragma once

#include <map>
#include <string>
#include <vector>

struct MetricSample {
    std::string name;
    std::map<std::string, std::string> labels;  // escapes undone
    std::string value;                          // as written
    bool hasTimestamp = false;
};

struct MetricFamily {
    std::string name;
    std::string help;  // escapes undone; empty without a HELP line
    std::string type;  // "untyped" without a TYPE line
    std::vector<MetricSample> samples;
};

// Parses text whole. true with its families in their order; false with why
// (and the line).
bool ParseExposition(const std::string& text, std::vector<MetricFamily>* families, std::string* why);
