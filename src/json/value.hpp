#pragma once
// Generic JSON value for free-form members (payloads, receipt logs): objects
// keep their members sorted by key bytes so that writing them is stable.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vg::json {

class Value;
using Array = std::vector<Value>;
using Object = std::map<std::string, Value, std::less<>>;

// Raw JSON kept as written; the writer re-indents it when the output is
// indented and compacts it otherwise. An empty text is written as null.
struct Raw {
  std::string text;
  friend bool operator==(const Raw&, const Raw&) = default;
};

// A value read without copying it: its text as written, a view into the text
// it was read from (so only valid while that text is). Read only.
struct RawView {
  std::string_view text;
};

class Value {
 public:
  enum class Kind : std::uint8_t { kNull, kBool, kNumber, kString, kArray, kObject };

  Value() noexcept = default;
  Value(std::nullptr_t) noexcept {}
  Value(bool b) noexcept : v_(b) {}
  Value(double d) noexcept : v_(d) {}
  template <std::integral I>
  requires(!std::same_as<I, bool>) Value(I i)
  noexcept : v_(static_cast<double>(i)) {}
  Value(std::string s) noexcept : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(Array a) noexcept : v_(std::move(a)) {}
  Value(Object o) noexcept : v_(std::move(o)) {}

  Kind kind() const noexcept { return static_cast<Kind>(v_.index()); }
  bool is_null() const noexcept { return v_.index() == 0; }
  bool is_bool() const noexcept { return v_.index() == 1; }
  bool is_number() const noexcept { return v_.index() == 2; }
  bool is_string() const noexcept { return v_.index() == 3; }
  bool is_array() const noexcept { return v_.index() == 4; }
  bool is_object() const noexcept { return v_.index() == 5; }

  // The accessors throw std::bad_variant_access on another kind: check first.
  bool as_bool() const { return std::get<bool>(v_); }
  bool& as_bool() { return std::get<bool>(v_); }
  double as_number() const { return std::get<double>(v_); }
  double& as_number() { return std::get<double>(v_); }
  const std::string& as_string() const { return std::get<std::string>(v_); }
  std::string& as_string() { return std::get<std::string>(v_); }
  const Array& as_array() const { return std::get<Array>(v_); }
  Array& as_array() { return std::get<Array>(v_); }
  const Object& as_object() const { return std::get<Object>(v_); }
  Object& as_object() { return std::get<Object>(v_); }

  // Member by exact key; nullptr when absent or when this is not an object.
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);

  friend bool operator==(const Value& a, const Value& b);

 private:
  std::variant<std::nullptr_t, bool, double, std::string, Array, Object> v_;
};

}  // namespace vg::json
