/*
 * Renders metric families as scrape text and holds the name checks that the Family constructor
 * applies. WriteFamily writes one header, then passes the samples of each series through
 * WriteSample, with FormatValue turning doubles into text. Output is appended to the caller's
 * string. Names go out unescaped, which relies on their having been checked when the family was
 * made.
 */
#include "metrics/exposition.hpp"

#include <charconv>
#include <cmath>

#include "metrics/registry.hpp"

namespace vg::metrics {
namespace {

bool Alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool Digit(char c) { return c >= '0' && c <= '9'; }

std::string_view TypeWord(Type t) {
  switch (t) {
    case Type::Counter: return "counter";
    case Type::Gauge: return "gauge";
    case Type::Histogram: return "histogram";
  }
  return "untyped";
}

}  // namespace

bool ValidMetricName(std::string_view name) {
  if (name.empty() || !(Alpha(name[0]) || name[0] == ':')) return false;
  for (char c : name)
    if (!(Alpha(c) || Digit(c) || c == ':')) return false;
  return true;
}

bool ValidLabelName(std::string_view name) {
  // "le" passes here; the Family constructor refuses it separately, because WriteSample adds that
  // label itself for buckets.
  if (name.empty() || !Alpha(name[0]) || name.starts_with("__")) return false;
  for (char c : name)
    if (!(Alpha(c) || Digit(c))) return false;
  return true;
}

void AppendHelp(std::string& out, std::string_view text) {
  for (char c : text) {
    // Help runs unquoted to the end of its line, so quotes may stay as they are, but a raw line
    // feed would cut it short.
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
}

void AppendLabelValue(std::string& out, std::string_view value) {
  for (char c : value) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
}

std::string FormatValue(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  // As Prometheus's own clients write them (0.0005, not 5e-04), so that the
  // le labels of a bucket read the same whoever exposes them.
  char buf[64];
  // The range also bounds the length: fixed notation below 1e21 has at most 21 digits before the
  // point and fits buf, whereas 1e300 would need 301. Outside it the general form is used, so
  // 0.00001 becomes 1e-05.
  double a = std::fabs(v);
  auto format = (a == 0 || (a >= 1e-4 && a < 1e21)) ? std::chars_format::fixed : std::chars_format::general;
  auto r = std::to_chars(buf, buf + sizeof buf, v, format);
  return std::string(buf, r.ptr);
}

void WriteHeader(std::string& out, std::string_view name, std::string_view help, std::string_view type) {
  out += "# HELP ";
  out += name;
  out += ' ';
  AppendHelp(out, help);
  out += "\n# TYPE ";
  out += name;
  out += ' ';
  out += type;
  out += '\n';
}

void WriteSample(std::string& out, std::string_view name, std::span<const std::string> label_names,
                 std::span<const std::string> label_values, std::string_view value, std::string_view le) {
  out += name;
  if (!label_names.empty() || !le.empty()) {
    out += '{';
    bool first = true;
    for (size_t i = 0; i < label_names.size(); ++i) {
      if (!first) out += ',';
      first = false;
      out += label_names[i];
      out += "=\"";
      // Values are matched to names by position, so label_values must hold at least as many
      // entries as label_names.
      AppendLabelValue(out, label_values[i]);
      out += '"';
    }
    if (!le.empty()) {
      if (!first) out += ',';
      out += "le=\"";
      out += le;
      out += '"';
    }
    out += '}';
  }
  out += ' ';
  out += value;
  out += '\n';
}

void WriteFamily(std::string& out, const Family& f) {
  WriteHeader(out, f.name(), f.help(), TypeWord(f.type()));
  const auto& names = f.label_names();
  std::string bucket = f.name() + "_bucket", sum = f.name() + "_sum", count = f.name() + "_count";
  std::vector<std::string> les;
  for (double b : f.bounds_seconds()) les.push_back(FormatValue(b));
  // The last bucket has no upper bound, which gives one label more than there are bounds, matching
  // the size of snap.cumulative.
  les.push_back("+Inf");
  // ForEach holds the family's lock during the callback, so the callback must not look up new
  // series in this family.
  f.ForEach([&](const Family::Series& s) {
    switch (f.type()) {
      case Type::Counter:
        WriteSample(out, f.name(), names, s.labels, std::to_string(Counter(s.counter.get()).Value()));
        break;
      case Type::Gauge:
        WriteSample(out, f.name(), names, s.labels, std::to_string(Gauge(s.gauge.get()).Value()));
        break;
      case Type::Histogram: {
        // Buckets and count come from one snapshot, so the "+Inf" bucket always equals _count even
        // while other threads observe. With bounds 0.1 and 0.5, observations of 0.05, 0.3 and 2
        // seconds give buckets 1, 2, 3 and count 3.
        auto snap = Histogram(s.histogram.get()).Read();
        for (size_t i = 0; i < les.size(); ++i)
          WriteSample(out, bucket, names, s.labels, std::to_string(snap.cumulative[i]), les[i]);
        WriteSample(out, sum, names, s.labels, FormatValue(static_cast<double>(snap.sum_ns) / 1e9));
        WriteSample(out, count, names, s.labels, std::to_string(snap.cumulative.back()));
        break;
      }
    }
  });
}

}  // namespace vg::metrics
