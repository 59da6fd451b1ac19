#pragma once
// Streaming writer into one growing buffer, compact or indented in the manner
// of the service's answers: each member and element on its own line, "key":
// value with one space, {} and [] for empty containers, no final line break.
#include <cstdint>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace vg::json::detail {

class Reader;

class Writer {
 public:
  // indented=false gives compact output and ignores indent.
  Writer(std::string& out, bool indented, std::string_view indent);

  void Null();
  void Bool(bool b);
  void Int(std::int64_t i);
  void Uint(std::uint64_t u);
  void Double(double d);  // NaN and infinities set the error
  void String(std::string_view s);
  void BeginObject();
  void Key(std::string_view key);
  void EndObject();
  void BeginArray();
  void EndArray();
  void Write(const Value& v);
  // Raw JSON text, validated and re-laid-out; an empty text is null.
  void RawJson(std::string_view text);

  bool failed() const noexcept { return !error_.empty(); }
  const std::string& error() const noexcept { return error_; }

 private:
  void Prefix();
  void NewLine();
  bool CopyRaw(Reader& r, int depth);
  void SetError(std::string message);

  std::string& out_;
  bool indented_;
  std::string indent_;
  std::string pad_;
  int depth_ = 0;
  bool first_ = true;
  bool after_key_ = false;
  std::string error_;
};

// Appends s as one JSON string literal with the service's escapes.
void AppendQuoted(std::string& out, std::string_view s);
// Appends a finite double in the ECMAScript number-to-text form.
void AppendNumber(std::string& out, double d);

}  // namespace vg::json::detail
