/*
 * Looks up object members in place and compares whole value trees.
 */
#include "json/value.hpp"

namespace vg::json {

const Value* Value::find(std::string_view key) const {
  const auto* obj = std::get_if<Object>(&v_);
  if (obj == nullptr) return nullptr;
  // The map's transparent std::less<> compares the string_view directly, without building a
  // std::string.
  auto it = obj->find(key);
  return it == obj->end() ? nullptr : &it->second;
}

Value* Value::find(std::string_view key) {
  auto* obj = std::get_if<Object>(&v_);
  if (obj == nullptr) return nullptr;
  auto it = obj->find(key);
  return it == obj->end() ? nullptr : &it->second;
}

// Different kinds compare unequal, and a NaN number makes even a value and its copy unequal.
bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

}  // namespace vg::json
