#pragma once
// Writing members in declaration order, driven by the records' JsonFields().
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/fields.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace vg::json::detail {

template <class T>
bool IsEmptyValue(const T& v) {
  if constexpr (std::same_as<T, bool>) return !v;
  else if constexpr (std::is_arithmetic_v<T>) return v == 0;
  else if constexpr (std::same_as<T, std::string>) return v.empty();
  else if constexpr (std::same_as<T, Value>) return v.is_null();
  else if constexpr (std::same_as<T, Raw>) return v.text.empty();
  else if constexpr (IsOptional<T>::value) {
    if (!v) return true;
    if constexpr (IsVector<typename T::value_type>::value) return v->empty();
    else return false;
  } else if constexpr (IsVector<T>::value || IsMap<T>::value) return v.empty();
  else return false;
}

template <class T>
void WriteAny(Writer& w, const T& v) {
  if constexpr (std::same_as<T, bool>) w.Bool(v);
  else if constexpr (std::integral<T> && std::is_signed_v<T>) w.Int(v);
  else if constexpr (std::integral<T>) w.Uint(v);
  else if constexpr (std::floating_point<T>) w.Double(static_cast<double>(v));
  else if constexpr (std::convertible_to<const T&, std::string_view>) w.String(v);
  else if constexpr (std::same_as<T, Value>) w.Write(v);
  else if constexpr (std::same_as<T, Raw>) w.RawJson(v.text);
  else if constexpr (IsOptional<T>::value) {
    if (v) WriteAny(w, *v);
    else w.Null();
  } else if constexpr (IsVector<T>::value) {
    w.BeginArray();
    for (const auto& e : v) WriteAny(w, static_cast<const typename T::value_type&>(e));
    w.EndArray();
  } else if constexpr (IsMap<T>::value) {
    w.BeginObject();
    for (const auto& [k, e] : v) {
      w.Key(k);
      WriteAny(w, e);
    }
    w.EndObject();
  } else if constexpr (Record<T>) {
    w.BeginObject();
    std::apply(
        [&](const auto&... f) {
          (((f.flags & kOmitEmpty) && IsEmptyValue(v.*(f.member)) ? void()
                                                                   : (w.Key(f.key), WriteAny(w, v.*(f.member)))),
           ...);
        },
        T::JsonFields());
    w.EndObject();
  } else {
    static_assert(sizeof(T) == 0, "type not supported by the JSON writer");
  }
}


}  // namespace vg::json::detail
