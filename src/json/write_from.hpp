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
#include <variant>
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

// Keys of T that are all written as they are.
template <class T>
constexpr bool kPlainKeys = [] {
  for (std::string_view k : kKeys<T>)
    if (!NeedsNoEscapes(k)) return false;
  return true;
}();

template <class C, class M>
M MemberType(const FieldDesc<C, M>&);

// Types whose JSON may be large: lists, maps, generic and raw values, and the
// records holding one. Their output is measured first and written into a
// buffer of that size, instead of being copied each time the buffer grows.
template <class T>
constexpr bool MayBeLarge() {
  if constexpr (IsOptional<T>::value) return MayBeLarge<typename T::value_type>();
  else if constexpr (IsVector<T>::value || IsMap<T>::value || IsVariant<T>::value || std::same_as<T, Value> ||
                     std::same_as<T, Raw>)
    return true;
  else if constexpr (Record<T>)
    return std::apply([](const auto&... f) { return (false || ... || MayBeLarge<decltype(MemberType(f))>()); },
                      T::JsonFields());
  else return false;
}

template <class T>
void WriteKey(Writer& w, std::string_view key) {
  if constexpr (kPlainKeys<T>) w.PlainKey(key);
  else w.Key(key);
}

// Writes the record v as one object: its members in declaration order, each
// by write(member), those flagged kOmitEmpty left out when empty.
template <class Rec, class WriteMember>
void WriteMembers(Writer& w, Rec& v, WriteMember&& write) {
  using T = std::remove_const_t<Rec>;
  w.BeginObject();
  std::apply(
      [&](const auto&... f) {
        (((f.flags & kOmitEmpty) && IsEmptyValue(v.*(f.member)) ? void()
                                                                : (WriteKey<T>(w, f.key), write(v.*(f.member)))),
         ...);
      },
      T::JsonFields());
  w.EndObject();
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
  else if constexpr (WritesItself<T>) v.WriteJson(w);
  else if constexpr (IsOptional<T>::value) {
    if (v) WriteAny(w, *v);
    else w.Null();
  } else if constexpr (IsVector<T>::value) {
    w.BeginArray();
    for (const auto& e : v) WriteAny(w, static_cast<const typename T::value_type&>(e));
    w.EndArray();
  } else if constexpr (IsVariant<T>::value) {
    std::visit([&w](const auto& e) { WriteAny(w, e); }, v);
  } else if constexpr (IsMap<T>::value) {
    w.BeginObject();
    for (const auto& [k, e] : v) {
      w.Key(k);
      WriteAny(w, e);
    }
    w.EndObject();
  } else if constexpr (Record<T>) {
    WriteMembers(w, v, [&w](const auto& m) { WriteAny(w, m); });
  } else {
    static_assert(sizeof(T) == 0, "type not supported by the JSON writer");
  }
}

// Writes v as WriteAny does, and frees each list element once it is written
// (the lists end empty), so that a large record and its output are not both
// whole at once.
template <class T>
void WriteFreeing(Writer& w, T& v) {
  if constexpr (std::same_as<T, std::string>) {
    w.String(v);
    if (v.size() >= kPartSize) std::string().swap(v);  // a long text goes as soon as it is written
  } else if constexpr (std::same_as<T, Value>) {
    w.WriteFreeing(v);
  } else if constexpr (!MayBeLarge<T>() || std::same_as<T, Raw> || IsMap<T>::value || IsVariant<T>::value) {
    WriteAny(w, static_cast<const T&>(v));
  } else if constexpr (IsOptional<T>::value) {
    if (v) WriteFreeing(w, *v);
    else w.Null();
  } else if constexpr (IsVector<T>::value) {
    w.BeginArray();
    for (auto& e : v) {
      WriteFreeing(w, e);
      e = typename T::value_type();
    }
    w.EndArray();
    T().swap(v);
  } else {
    static_assert(Record<T>);
    WriteMembers(w, v, [&w](auto& m) { WriteFreeing(w, m); });
  }
}

// Reserves room in out for the JSON of v when it may be large (see
// MayBeLarge); a raw text is not read twice for it.
template <class T>
void ReserveFor(std::string& out, const T& v, bool indented, std::string_view indent) {
  if constexpr (MayBeLarge<T>() && !std::same_as<T, Raw>) {
    std::size_t size = 0;
    Writer counter(size, indented, indent);
    WriteAny(counter, v);
    if (!counter.failed()) ReserveOutput(out, size);
  }
}

}  // namespace vg::json::detail
