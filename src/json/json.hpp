#pragma once
// JSON reading and writing for the service.
//
// A record describes its fields once with JsonFields(); that description
// drives both Unmarshal (a pull parser straight into the members) and
// Marshal/MarshalIndent. Supported member types: bool, int32_t, int64_t,
// uint64_t, double, std::string, Value (any JSON), Raw (kept as written),
// RawView (a view into the text read), std::optional<T> (null when absent),
// std::vector<T> (always an array), std::optional<std::vector<T>> (null vs
// []), std::map<std::string, T>, nested records, for writing only
// std::variant of such types (written as the kind it holds), and for reading
// only Each<T, Sink> (a list handed over element by element) and a type that
// reads itself (ReadsItself in json/fields.hpp).
//
//   struct ReplyHash {
//     std::string hash;
//     static constexpr auto JsonFields() {
//       return std::tuple{json::Field("hash", &ReplyHash::hash)};
//     }
//   };
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.hpp"
#include "json/fields.hpp"
#include "json/read_into.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"
#include "json/write_from.hpp"
#include "json/writer.hpp"

namespace vg::json {

// Parses one JSON text into a generic value.
[[nodiscard]] vg::Result<Value> Parse(std::string_view text);
// The same with other bounds: the values' budget, and strings kept cut to
// `string_cut` bytes (a text shown only in part need not be built whole).
struct ParseLimits {
  std::size_t value_budget = detail::kNoValueBudget;
  std::size_t string_cut = static_cast<std::size_t>(-1);
};
[[nodiscard]] vg::Result<Value> Parse(std::string_view text, const ParseLimits& limits);
// One JSON string literal of text with the service's escapes.
std::string Quote(std::string_view text);
// The same, appended to out.
void AppendQuoted(std::string& out, std::string_view text);

// Reads text into out. Keys match exactly, else ignoring ASCII letter case;
// unknown keys are skipped; null and missing keys leave zero values. Fails on
// a syntax error, trailing bytes, an integer that is not an in-range integer
// text, or a value of another JSON type than the member's (out may then be
// partly filled).
template <class T>
[[nodiscard]] vg::Result<void> Unmarshal(std::string_view text, T& out) {
  detail::Reader r(text);
  if (!detail::ReadAny(r, out, 0)) return Fail(r.error());
  return r.Finish();
}

// The same, with the generic values (Value members) built from the text
// bounded by `value_budget` bytes of estimated memory.
template <class T>
[[nodiscard]] vg::Result<void> Unmarshal(std::string_view text, T& out, std::size_t value_budget) {
  detail::Reader r(text);
  r.SetValueBudget(value_budget);
  if (!detail::ReadAny(r, out, 0)) return Fail(r.error());
  return r.Finish();
}

// Appends the JSON of v to out; indent is used when indented is true. On
// failure out keeps what was written before the error was found.
template <class T>
[[nodiscard]] vg::Result<void> MarshalTo(std::string& out, const T& v, bool indented = false,
                                         std::string_view indent = {}) {
  detail::ReserveFor(out, v, indented, indent);
  detail::Writer w(out, indented, indent);
  detail::WriteAny(w, v);
  if (w.failed()) return Fail(w.error());
  return {};
}

// Compact JSON of v. Fails only for NaN/infinite numbers and invalid raw text.
template <class T>
[[nodiscard]] vg::Result<std::string> Marshal(const T& v) {
  std::string out;
  if constexpr (std::same_as<T, Raw>) {
    out.reserve(v.text.size());
  } else if constexpr (!detail::MayBeLarge<T>()) {
    out.reserve(256);
  }
  if (auto r = MarshalTo(out, v); !r) return std::unexpected(r.error());
  return out;
}

// JSON of v with one member or element per line, indent per level.
template <class T>
[[nodiscard]] vg::Result<std::string> MarshalIndent(const T& v, std::string_view indent) {
  std::string out;
  if constexpr (std::same_as<T, Raw>) {
    out.reserve(v.text.size() + v.text.size() / 2);  // room for the added indentation
  } else if constexpr (!detail::MayBeLarge<T>()) {
    out.reserve(512);
  }
  if (auto r = MarshalTo(out, v, true, indent); !r) return std::unexpected(r.error());
  return out;
}

// The same JSON as MarshalIndent, in parts of about detail::kPartSize bytes
// (one part unless it is large), to be sent one after the other. The lists
// in v are emptied as they are written, so that v and its JSON are never
// both whole at once.
template <class T>
[[nodiscard]] vg::Result<std::vector<std::string>> MarshalIndentParts(T& v, std::string_view indent) {
  std::vector<std::string> parts;
  detail::Writer w(parts, true, indent);
  detail::WriteFreeing(w, v);
  if (w.failed()) return Fail(w.error());
  return parts;
}

// The log line of a failed MarshalIndent (or MarshalIndentParts), worded as
// the service's logs have always had it: "MarshalIndent have err:" and the
// message. The call context and the deployment envelope both log it.
inline std::string MarshalIndentErrorLine(const Error& e) { return "MarshalIndent have err:" + e.message; }

}  // namespace vg::json
