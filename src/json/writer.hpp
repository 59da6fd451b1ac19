#pragma once
// Streaming writer into one growing buffer, compact or indented in the manner
// of the service's answers: each member and element on its own line, "key":
// value with one space, {} and [] for empty containers, no final line break.
// A writer made over a count measures the output instead of writing it, so
// that a large answer is written into a buffer of its exact size. A writer
// made over a list of parts writes a large output as pieces of about
// kPartSize bytes (a small one stays one part), so that it never needs one
// buffer of its whole size.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"

namespace vg::json::detail {

class Reader;

// Size of one part of an output written in parts.
inline constexpr std::size_t kPartSize = 1u << 20;
// Room left in a part below which the next value starts a new one.
inline constexpr std::size_t kPartRoom = 16u << 10;

class Writer {
 public:
  // indented=false gives compact output and ignores indent.
  Writer(std::string& out, bool indented, std::string_view indent);
  // Adds the size of what would be written to count; writes nothing. Raw
  // text is measured without being checked: for invalid raw text the size
  // is not exact and failed() stays false (writing it then fails).
  Writer(std::size_t& count, bool indented, std::string_view indent);
  // Appends the output to parts: the last part grows, and once it holds
  // nearly kPartSize bytes the next value starts a new part.
  Writer(std::vector<std::string>& parts, bool indented, std::string_view indent);

  void Null();
  void Bool(bool b);
  void Int(std::int64_t i);
  void Uint(std::uint64_t u);
  void Double(double d);  // NaN and infinities set the error
  void String(std::string_view s);
  void BeginObject();
  void Key(std::string_view key);
  // A key known to need no escapes (see NeedsNoEscapes).
  void PlainKey(std::string_view key);
  void EndObject();
  void BeginArray();
  void EndArray();
  void Write(const Value& v);
  // The same, emptying v's arrays and objects as they are written, so that
  // a large value and its JSON are never both whole at once.
  void WriteFreeing(Value& v);
  // Raw JSON text, validated and re-laid-out; an empty text is null.
  void RawJson(std::string_view text);

  bool failed() const noexcept { return !error_.empty(); }
  const std::string& error() const noexcept { return error_; }

 private:
  // What goes before the next value or key (a comma, a line break and the
  // indent), also ending the wait for a key's value; Prefix writes it.
  std::string_view Lead();
  void Prefix();
  // Starts a new part; Lead calls it once the last is nearly full.
  void NextPart();
  // A string longer than a part, written over as many parts as it needs.
  void LongString(std::string_view lead, std::string_view s);
  // The start of a line at the current depth, after a comma when `comma`.
  std::string_view Pad(bool comma);
  void NewLine();
  bool CopyRaw(Reader& r, int depth);
  void SetError(std::string message);
  void Put(std::string_view s) {
    if (out_ != nullptr) out_->append(s);
    else *count_ += s.size();
  }
  void Put(char c) {
    if (out_ != nullptr) out_->push_back(c);
    else ++*count_;
  }

  std::string* out_ = nullptr;
  std::size_t* count_ = nullptr;
  std::vector<std::string>* parts_ = nullptr;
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
// Reserves room for size more bytes in out; a large buffer is also asked to
// be backed by huge pages, which spares most of its page faults.
void ReserveOutput(std::string& out, std::size_t size);

// True when s is written as it is between quotes (printable ASCII other than
// the escaped '"', '\\', '<', '>' and '&').
constexpr bool NeedsNoEscapes(std::string_view s) {
  for (char c : s)
    if (c < 0x20 || c > 0x7e || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&') return false;
  return true;
}

}  // namespace vg::json::detail
