// Whole values: skipping, capturing as written, and building generic values.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "json/json.hpp"
#include "json/reader.hpp"

namespace vg::json::detail {

// Checks syntax as strictly as a real read but stores nothing. depth is the number of containers
// already open around this value; children get depth + 1, and BeginObject and BeginArray refuse at
// kMaxDepth, which bounds the recursion.
bool Reader::SkipValue(int depth) {
  char c = Peek();
  switch (c) {
    case '"': return ScanString(nullptr);
    case 't': return ReadLiteral("true");
    case 'f': return ReadLiteral("false");
    case 'n': return ReadLiteral("null");
    case '{': {
      if (!BeginObject(depth)) return false;
      std::string_view key;
      for (bool first = true;; first = false) {
        Step s = NextKey(first, key);
        if (s == Step::kEnd) return true;
        if (s == Step::kError) return false;
        if (!SkipValue(depth + 1)) return false;
      }
    }
    case '[': {
      if (!BeginArray(depth)) return false;
      for (bool first = true;; first = false) {
        Step s = NextElement(first);
        if (s == Step::kEnd) return true;
        if (s == Step::kError) return false;
        if (!SkipValue(depth + 1)) return false;
      }
    }
    default:
      if (c == '-' || IsDigit(c)) {
        std::string_view tok;
        return ReadNumber(tok);
      }
      return UnexpectedChar("looking for beginning of value");
  }
}

bool Reader::CaptureRaw(std::string& out, int depth) {
  std::string_view text;
  if (!CaptureRaw(text, depth)) return false;
  out.assign(text);
  return true;
}

bool Reader::CaptureRaw(std::string_view& out, int depth) {
  // Moves p_ to the first byte of the value, so the captured text starts there and ends right
  // after the value. Whitespace inside the value is kept.
  Peek();
  const char* start = p_;
  if (!SkipValue(depth)) return false;
  out = std::string_view(start, static_cast<std::size_t>(p_ - start));
  return true;
}

bool Reader::Charge(std::size_t bytes) {
  if (bytes <= value_left_) {
    value_left_ -= bytes;
    return true;
  }
  value_left_ = 0;
  return SyntaxError("JSON value larger than its budget of " + std::to_string(value_budget_ >> 20) + " MiB");
}

namespace {

// Memory of a member besides its key and value: the tree node of the map.
constexpr std::size_t kMemberCost = 48;

// s cut to at most `cut` bytes, at the start of a UTF-8 character (at most 3
// bytes earlier).
void CutString(std::string& s, std::size_t cut) {
  if (s.size() <= cut) return;
  std::size_t n = cut;
  for (int back = 0; back < 3 && n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80; ++back) --n;
  s.resize(n);
  s.shrink_to_fit();
}

}  // namespace

bool Reader::ParseValue(Value& out, int depth) {
  if (!Charge(sizeof(Value))) return false;
  char c = Peek();
  switch (c) {
    case '"': {
      std::string s;
      if (!ReadString(s)) return false;
      CutString(s, string_cut_);
      if (s.size() >= sizeof(std::string) && !Charge(s.size())) return false;
      out = Value(std::move(s));
      return true;
    }
    case 't':
    case 'f': {
      bool b = false;
      if (!ReadBool(b)) return false;
      out = Value(b);
      return true;
    }
    case 'n':
      if (!ReadNull()) return false;
      out = Value();
      return true;
    case '{': {
      if (!BeginObject(depth)) return false;
      Object obj;
      std::string_view key;
      switch (NextKey(true, key)) {
        case Step::kEnd: break;
        case Step::kError: return false;
        case Step::kItem:
          if (!ParseMembers(obj, key, depth + 1)) return false;
          break;
      }
      out = Value(std::move(obj));
      return true;
    }
    case '[': {
      if (!BeginArray(depth)) return false;
      Array arr;
      for (bool first = true;; first = false) {
        Step s = NextElement(first);
        if (s == Step::kEnd) break;
        if (s == Step::kError) return false;
        // An element costs its value and, as the array grows by doubling, up
        // to as much again of room not yet used.
        if (!Charge(sizeof(Value))) return false;
        arr.emplace_back();
        if (!ParseValue(arr.back(), depth + 1)) return false;
      }
      out = Value(std::move(arr));
      return true;
    }
    default:
      if (c == '-' || IsDigit(c)) {
        double d = 0;
        if (!ReadNumberValue(*this, d)) return false;
        out = Value(d);
        return true;
      }
      return UnexpectedChar("looking for beginning of value");
  }
}

bool Reader::ParseMembers(Object& obj, std::string_view key, int depth) {
  for (;;) {
    // A repeated key keeps the later value.
    if (!Charge(kMemberCost + key.size())) return false;
    auto it = obj.lower_bound(key);
    if (it == obj.end() || it->first != key) it = obj.emplace_hint(it, std::string(key), Value());
    if (!ParseValue(it->second, depth)) return false;
    switch (NextKey(false, key)) {
      case Step::kEnd: return true;
      case Step::kError: return false;
      case Step::kItem: break;
    }
  }
}

bool ReadInteger(Reader& r, std::string_view token, std::int64_t lo, std::int64_t hi, std::int64_t& out,
                 std::string_view target) {
  std::int64_t x = 0;
  auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), x);
  if (ec != std::errc() || ptr != token.data() + token.size() || x < lo || x > hi) {
    r.TypeError(std::string("number ").append(vg::Quoted(token)), target);
    return false;
  }
  out = x;
  return true;
}

bool ReadUnsigned(Reader& r, std::string_view token, std::uint64_t& out, std::string_view target) {
  std::uint64_t x = 0;
  auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), x);
  if (ec != std::errc() || ptr != token.data() + token.size()) {
    r.TypeError(std::string("number ").append(vg::Quoted(token)), target);
    return false;
  }
  out = x;
  return true;
}

bool ReadNumberValue(Reader& r, double& out) {
  // A plain integer of up to eighteen digits is converted as it is: the
  // conversion rounds the exact integer to nearest, ties to even, as
  // from_chars rounds its text, so the double is the same ("-0" aside,
  // which is the integer 0 but the double -0).
  const bool negative = r.Peek() == '-';
  if (std::int64_t x; r.ReadPlainInteger(-INT64_MAX, INT64_MAX, x)) {
    out = negative && x == 0 ? -0.0 : static_cast<double>(x);
    return true;
  }
  std::string_view token;
  if (!r.ReadNumber(token)) return false;
  double d = 0;
  ReadDouble(r, token, d);
  out = d;
  return true;
}

bool ReadDouble(Reader& r, std::string_view token, double& out) {
  double d = 0;
  auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), d);
  // Underflow to zero is fine; overflow is not a float64.
  if (ec == std::errc::result_out_of_range) {
    // from_chars leaves d unset on range errors; strtod tells underflow
    // (a tiny or zero value, accepted) from overflow (not a float64).
    d = std::strtod(std::string(token).c_str(), nullptr);
    if (std::isinf(d)) {
      r.TypeError(std::string("number ").append(vg::Quoted(token)), "float64");
      return false;
    }
  } else if (ec != std::errc() || ptr != token.data() + token.size()) {
    r.TypeError(std::string("number ").append(vg::Quoted(token)), "float64");
    return false;
  }
  out = d;
  return true;
}

}  // namespace vg::json::detail

namespace vg::json {

vg::Result<Value> Parse(std::string_view text) { return Parse(text, ParseLimits{}); }

vg::Result<Value> Parse(std::string_view text, const ParseLimits& limits) {
  detail::Reader r(text);
  r.SetValueBudget(limits.value_budget);
  r.SetStringCut(limits.string_cut);
  Value v;
  if (!r.ParseValue(v, 0)) return Fail(r.error());
  if (auto f = r.Finish(); !f) return std::unexpected(f.error());
  return v;
}

}  // namespace vg::json
