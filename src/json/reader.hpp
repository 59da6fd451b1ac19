#pragma once
// Pull parser over one JSON text. It validates as it goes and keeps two kinds
// of error: a syntax error stops everything at once; a type error (a value that
// does not fit the target) is remembered, the value is skipped and reading goes
// on, so that a later syntax error still wins as the reported one.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/quoted.hpp"
#include "json/value.hpp"

namespace vg::json::detail {

inline bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }
// Above the space: no white space, no control byte.
inline bool IsTokenByte(char c) noexcept { return static_cast<unsigned char>(c) > ' '; }

// No bound on the generic values of a text: the reader's default.
inline constexpr std::size_t kNoValueBudget = static_cast<std::size_t>(-1);

class Reader {
 public:
  // Deeper nesting is refused instead of risking the stack.
  static constexpr int kMaxDepth = 1000;

  enum class Step { kItem, kEnd, kError };

  explicit Reader(std::string_view text) noexcept
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  // Skips white space; returns the next byte or 0 at the end of the input.
  char Peek() noexcept {
    // Compact JSON has no white space between tokens: one test says so.
    if (p_ < end_ && IsTokenByte(*p_)) return *p_;
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    return p_ < end_ ? *p_ : '\0';
  }
  bool ok() const noexcept { return syntax_.empty(); }

  // The budget of the generic values that ParseValue builds from this text:
  // their estimated memory (each value, member and string counted). Past it
  // the read fails with a syntax error.
  void SetValueBudget(std::size_t bytes) noexcept { value_budget_ = value_left_ = bytes; }
  // Strings of generic values longer than this are kept cut to it (at the
  // start of a UTF-8 character, at most 3 bytes earlier), not whole.
  void SetStringCut(std::size_t bytes) noexcept { string_cut_ = bytes; }

  // Objects: BeginObject consumes '{'; NextKey then yields each key (the ':'
  // consumed, the value next) until kEnd (the '}' consumed). The key view lives
  // until the next call on the reader. With as_written the key is the string
  // token itself, quotes and escapes included.
  bool BeginObject(int depth);
  Step NextKey(bool first, std::string_view& key, bool as_written = false);
  // Arrays: BeginArray consumes '['; NextElement yields kItem before each
  // element and kEnd after the ']'.
  bool BeginArray(int depth);
  Step NextElement(bool first);

  // Scalars; each expects the matching first byte to be next.
  bool ReadString(std::string& out);
  bool ReadNumber(std::string_view& token);  // validated number text
  // The number ahead, when it is a plain integer of at most 18 digits (no
  // fraction, no exponent) within [lo, hi]: read, and true. Otherwise
  // nothing is read, and false (ReadNumber then reads it, and says what is
  // wrong with it). Always inlined: every integer member of a record reads
  // it, and otherwise the inlining budget of one file decides, for every
  // record, through the copy of the reader the linker happens to keep.
  [[gnu::always_inline]] bool ReadPlainInteger(std::int64_t lo, std::int64_t hi, std::int64_t& out) {
    const char* p = p_;
    const bool negative = p < end_ && *p == '-';
    if (negative) {
      if (lo >= 0) return false;  // "-0" is no unsigned number
      ++p;
    }
    const char* digits = p;
    std::int64_t x = 0;
    while (p < end_ && IsDigit(*p) && p - digits < 18) x = x * 10 + (*p++ - '0');
    const std::ptrdiff_t n = p - digits;
    if (n == 0 || (n > 1 && *digits == '0')) return false;
    if (p < end_ && (IsDigit(*p) || *p == '.' || *p == 'e' || *p == 'E')) return false;
    if (negative) x = -x;
    if (x < lo || x > hi) return false;
    out = x;
    p_ = p;
    return true;
  }
  bool ReadBool(bool& out);
  bool ReadNull();
  // A string token as written, quotes included, validated.
  bool ReadStringToken(std::string_view& token);

  bool SkipValue(int depth);
  bool ParseValue(Value& out, int depth);
  // The rest of an object read as a generic value, its members so far in
  // obj: the value of `key` is next, then any further members up to the '}'
  // (depth: the members' depth). A repeated key keeps the later value.
  bool ParseMembers(Object& obj, std::string_view key, int depth);
  bool CaptureRaw(std::string& out, int depth);
  bool CaptureRaw(std::string_view& out, int depth);  // a view into the text

  // Records a type error for the value ahead (whose first byte is c) and skips it.
  bool Mismatch(char c, std::string_view target, int depth);
  // Records a type error with a ready JSON kind text ("number 1.5").
  void TypeError(std::string_view json_kind, std::string_view target);

  // Field names for error messages; only the outer levels are kept.
  void PushPath(std::string_view key) noexcept {
    if (path_size_ < kPathLevels) path_[path_size_] = key;
    ++path_size_;
  }
  void PopPath() noexcept { --path_size_; }

  // After the top-level value: trailing bytes are an error; then the first
  // syntax error, else the first type error, else success.
  [[nodiscard]] vg::Result<void> Finish();
  const std::string& error() const noexcept { return syntax_; }

  // Sets the syntax error (the first one stays); always returns false.
  bool SyntaxError(std::string message);
  // "invalid character 'x' <context>", or the end-of-input error.
  bool UnexpectedChar(std::string_view context);

 private:
  bool ScanString(std::string* out);
  bool ReadLiteral(std::string_view word);
  bool ReadHex4(std::uint32_t& cp);
  // Takes `bytes` of the value budget; a syntax error once it is spent.
  bool Charge(std::size_t bytes);

  const char* begin_;
  const char* p_;
  const char* end_;
  std::string syntax_;
  std::string type_;
  std::string key_;
  static constexpr std::size_t kPathLevels = 32;
  std::array<std::string_view, kPathLevels> path_{};
  std::size_t path_size_ = 0;
  std::size_t value_budget_ = kNoValueBudget;
  std::size_t value_left_ = kNoValueBudget;
  std::size_t string_cut_ = static_cast<std::size_t>(-1);
};

}  // namespace vg::json::detail
