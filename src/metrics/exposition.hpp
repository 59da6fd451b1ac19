#pragma once
// The Prometheus text exposition format, version 0.0.4: HELP and TYPE lines,
// one sample per line, label values and help texts escaped.
#include <span>
#include <string>
#include <string_view>

namespace vg::metrics {

class Family;

inline constexpr std::string_view kExpositionContentType = "text/plain; version=0.0.4; charset=utf-8";

bool ValidMetricName(std::string_view name);  // [a-zA-Z_:][a-zA-Z0-9_:]*
bool ValidLabelName(std::string_view name);   // [a-zA-Z_][a-zA-Z0-9_]*, not starting with "__"

// Help text: '\' and line feed escaped.
void AppendHelp(std::string& out, std::string_view text);
// Label value: '\', '"' and line feed escaped.
void AppendLabelValue(std::string& out, std::string_view value);
// Shortest text that reads back as the same double; +Inf, -Inf, NaN.
std::string FormatValue(double v);

// "# HELP name help\n# TYPE name type\n"
void WriteHeader(std::string& out, std::string_view name, std::string_view help, std::string_view type);
// name{l1="v1",...[,le="x"]} value\n (no braces without labels)
void WriteSample(std::string& out, std::string_view name, std::span<const std::string> label_names,
                 std::span<const std::string> label_values, std::string_view value, std::string_view le = {});

// A registered family with all its series (nothing for a family without series
// but its HELP and TYPE lines).
void WriteFamily(std::string& out, const Family& family);

}  // namespace vg::metrics
