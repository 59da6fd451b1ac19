#pragma once
// How a record describes its fields, and the type traits that the reader and
// the writer share.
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

#include "json/value.hpp"

namespace vg::json {

// Field flag: leave the member out when it holds 0, false, "", an empty or
// absent list, an absent optional, null or an empty raw text.
inline constexpr unsigned kOmitEmpty = 1;

template <class C, class M>
struct FieldDesc {
  using member_type = M;
  std::string_view key;
  M C::*member;
  unsigned flags;
};

template <class C, class M>
constexpr FieldDesc<C, M> Field(std::string_view key, M C::*member, unsigned flags = 0) {
  return FieldDesc<C, M>{key, member, flags};
}

// What the API document says of a record's field beyond its key and type. A
// record lists its documented fields in JsonDocs(), apart from JsonFields(),
// so that reading and writing, which never look at it, stay as they are.
struct FieldDoc {
  std::string_view description;
  std::string_view example;  // as text; a number for a numeric field
  std::string_view format;   // e.g. "password"
  std::string_view choices;  // comma-separated values the field takes; empty: any
  std::string_view type;     // the JSON type of a member that holds any value
  bool nullable = false;     // null is a value of the field
  bool required = false;     // a request body must carry the field
  std::optional<int64_t> minimum;
};

struct KeyDoc {
  std::string_view key;  // a key of JsonFields()
  FieldDoc doc;
};

// A list member read one element at a time (read only): each element, once
// read, is handed to sink(T&&) and not kept, so that a long list is never
// held whole. sink.Clear() is called where a list would be emptied: at the
// start of each list read into the member, and for null.
template <class T, class Sink>
struct Each {
  using value_type = T;
  Sink sink;
};

namespace detail {

class Reader;
class Writer;

template <class T>
concept Record = requires {
  T::JsonFields();
};

// A member that reads itself (read only): ReadJson(reader, depth) reads the
// value ahead as ReadAny would, false only on a syntax error.
template <class T>
concept ReadsItself = requires(T& v, Reader& r, int depth) {
  { v.ReadJson(r, depth) } -> std::same_as<bool>;
};

// A member that writes itself: WriteJson(writer) writes one value.
template <class T>
concept WritesItself = requires(const T& v, Writer& w) {
  v.WriteJson(w);
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class T, class C, class A>
struct IsMap<std::map<std::string, T, C, A>> : std::true_type {};
template <class T>
struct IsEach : std::false_type {};
template <class T, class S>
struct IsEach<Each<T, S>> : std::true_type {};
// True when reading a T hands values to a sink (an Each, at any depth).
template <class T>
constexpr bool HasSink() {
  if constexpr (IsEach<T>::value) {
    return true;
  } else if constexpr (IsOptional<T>::value || IsVector<T>::value) {
    return HasSink<typename T::value_type>();
  } else if constexpr (IsMap<T>::value) {
    return HasSink<typename T::mapped_type>();
  } else if constexpr (Record<T>) {
    return std::apply(
        [](const auto&... f) { return (HasSink<typename std::remove_cvref_t<decltype(f)>::member_type>() || ...); },
        T::JsonFields());
  } else {
    return false;
  }
}

// One of several kinds, written as the one it holds (write only).
template <class T>
struct IsVariant : std::false_type {};
template <class... T>
struct IsVariant<std::variant<T...>> : std::true_type {};

template <class T>
constexpr std::string_view TypeName() {
  if constexpr (std::same_as<T, bool>) return "bool";
  else if constexpr (std::integral<T>) {
    constexpr std::string_view kSigned[] = {"int8", "int16", "int32", "int64"};
    constexpr std::string_view kUnsigned[] = {"uint8", "uint16", "uint32", "uint64"};
    constexpr int i = sizeof(T) == 1 ? 0 : sizeof(T) == 2 ? 1 : sizeof(T) == 4 ? 2 : 3;
    return std::is_signed_v<T> ? kSigned[i] : kUnsigned[i];
  } else if constexpr (std::same_as<T, float>) return "float32";
  else if constexpr (std::floating_point<T>) return "float64";
  else if constexpr (std::same_as<T, std::string>) return "string";
  else if constexpr (IsVector<T>::value || IsEach<T>::value) return "array";
  else return "object";
}

template <class T>
constexpr auto kKeys = std::apply([](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.key...}; },
                                  T::JsonFields());

constexpr bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// Index of the field for key: exact key first, else the first equal ignoring
// ASCII letter case; -1 when none.
template <std::size_t N>
constexpr int FindField(const std::array<std::string_view, N>& keys, std::string_view key) {
  for (std::size_t i = 0; i < N; ++i)
    if (keys[i] == key) return static_cast<int>(i);
  for (std::size_t i = 0; i < N; ++i)
    if (EqualFold(keys[i], key)) return static_cast<int>(i);
  return -1;
}

}  // namespace detail
}  // namespace vg::json
