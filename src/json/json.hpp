#pragma once
// JSON reading and writing for the service.
//
// A record describes its fields once with JsonFields(); that description
// drives both Unmarshal (a pull parser straight into the members) and
// Marshal/MarshalIndent. Supported member types: bool, int32_t, int64_t,
// uint64_t, double, std::string, Value (any JSON), Raw (kept as written),
// std::optional<T> (null when absent), std::vector<T> (always an array),
// std::optional<std::vector<T>> (null vs []), std::map<std::string, T> and
// nested records.
//
//   struct ReplyHash {
//     std::string hash;
//     static constexpr auto JsonFields() {
//       return std::tuple{json::Field("hash", &ReplyHash::hash)};
//     }
//   };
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

#include "base/error.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace vg::json {

// Field flag: leave the member out when it holds 0, false, "", an empty or
// absent list, an absent optional, null or an empty raw text.
inline constexpr unsigned kOmitEmpty = 1;

template <class C, class M>
struct FieldDesc {
  std::string_view key;
  M C::*member;
  unsigned flags;
};

template <class C, class M>
constexpr FieldDesc<C, M> Field(std::string_view key, M C::*member, unsigned flags = 0) {
  return FieldDesc<C, M>{key, member, flags};
}

// Parses one JSON text into a generic value.
vg::Result<Value> Parse(std::string_view text);
// One JSON string literal of text with the service's escapes.
std::string Quote(std::string_view text);

namespace detail {

template <class T>
concept Record = requires { T::JsonFields(); };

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
  else if constexpr (IsVector<T>::value) return "array";
  else return "object";
}

template <class T>
constexpr auto kKeys = std::apply(
    [](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.key...}; },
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

bool ReadInteger(Reader& r, std::string_view token, std::int64_t lo, std::int64_t hi, std::int64_t& out,
                 std::string_view target);
bool ReadUnsigned(Reader& r, std::string_view token, std::uint64_t& out, std::string_view target);
bool ReadDouble(Reader& r, std::string_view token, double& out);

template <class T>
bool ReadAny(Reader& r, T& v, int depth);

template <class T, std::size_t... I>
bool ReadField(Reader& r, T& v, int idx, int depth, std::index_sequence<I...>) {
  constexpr auto fields = T::JsonFields();
  bool ok = true;
  (void)((idx == static_cast<int>(I)
              ? (r.PushPath(std::get<I>(fields).key), ok = ReadAny(r, v.*(std::get<I>(fields).member), depth),
                 r.PopPath(), true)
              : false) ||
         ...);
  return ok;
}

template <class T>
bool ReadRecord(Reader& r, T& v, int depth) {
  if (!r.BeginObject(depth)) return false;
  constexpr std::size_t n = std::tuple_size_v<decltype(T::JsonFields())>;
  std::string_view key;
  for (bool first = true;; first = false) {
    Reader::Step s = r.NextKey(first, key);
    if (s == Reader::Step::kEnd) return true;
    if (s == Reader::Step::kError) return false;
    int idx = FindField(kKeys<T>, key);
    if (idx < 0) {
      if (!r.SkipValue(depth + 1)) return false;
    } else if (!ReadField(r, v, idx, depth + 1, std::make_index_sequence<n>{})) {
      return false;
    }
  }
}

// Reads the value ahead into v. Returns false only on a syntax error; a value
// that does not fit is recorded as a type error and skipped.
template <class T>
bool ReadAny(Reader& r, T& v, int depth) {
  char c = r.Peek();
  if constexpr (std::same_as<T, Value>) {
    return r.ParseValue(v, depth);
  } else if constexpr (std::same_as<T, Raw>) {
    return r.CaptureRaw(v.text, depth);
  } else if constexpr (IsOptional<T>::value) {
    if (c == 'n') {
      if (!r.ReadNull()) return false;
      v.reset();
      return true;
    }
    if (!v) v.emplace();
    return ReadAny(r, *v, depth);
  } else {
    if (c == 'n') {
      if (!r.ReadNull()) return false;
      if constexpr (IsVector<T>::value || IsMap<T>::value) v.clear();
      return true;
    }
    if constexpr (std::same_as<T, bool>) {
      if (c == 't' || c == 'f') return r.ReadBool(v);
    } else if constexpr (std::integral<T> && std::is_signed_v<T>) {
      if (c == '-' || (c >= '0' && c <= '9')) {
        std::string_view tok;
        if (!r.ReadNumber(tok)) return false;
        std::int64_t x = 0;
        if (ReadInteger(r, tok, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), x, TypeName<T>()))
          v = static_cast<T>(x);
        return true;
      }
    } else if constexpr (std::integral<T>) {
      if (c == '-' || (c >= '0' && c <= '9')) {
        std::string_view tok;
        if (!r.ReadNumber(tok)) return false;
        std::uint64_t x = 0;
        if (ReadUnsigned(r, tok, x, TypeName<T>())) {
          if (x > std::numeric_limits<T>::max())
            r.TypeError(std::string("number ").append(tok), TypeName<T>());
          else
            v = static_cast<T>(x);
        }
        return true;
      }
    } else if constexpr (std::floating_point<T>) {
      if (c == '-' || (c >= '0' && c <= '9')) {
        std::string_view tok;
        if (!r.ReadNumber(tok)) return false;
        double d = 0;
        if (ReadDouble(r, tok, d)) v = static_cast<T>(d);
        return true;
      }
    } else if constexpr (std::same_as<T, std::string>) {
      if (c == '"') return r.ReadString(v);
    } else if constexpr (IsVector<T>::value) {
      if (c == '[') {
        if (!r.BeginArray(depth)) return false;
        v.clear();
        for (bool first = true;; first = false) {
          Reader::Step s = r.NextElement(first);
          if (s == Reader::Step::kEnd) return true;
          if (s == Reader::Step::kError) return false;
          if constexpr (std::same_as<typename T::value_type, bool>) {
            bool b = false;  // std::vector<bool> hands out proxies, not references
            if (!ReadAny(r, b, depth + 1)) return false;
            v.push_back(b);
          } else {
            v.emplace_back();
            if (!ReadAny(r, v.back(), depth + 1)) return false;
          }
        }
      }
    } else if constexpr (IsMap<T>::value) {
      if (c == '{') {
        if (!r.BeginObject(depth)) return false;
        std::string_view key;
        for (bool first = true;; first = false) {
          Reader::Step s = r.NextKey(first, key);
          if (s == Reader::Step::kEnd) return true;
          if (s == Reader::Step::kError) return false;
          if (!ReadAny(r, v[std::string(key)], depth + 1)) return false;
        }
      }
    } else if constexpr (Record<T>) {
      if (c == '{') return ReadRecord(r, v, depth);
    } else {
      static_assert(sizeof(T) == 0, "type not supported by the JSON reader");
    }
    return r.Mismatch(c, TypeName<T>(), depth);
  }
}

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

}  // namespace detail

// Reads text into out. Keys match exactly, else ignoring ASCII letter case;
// unknown keys are skipped; null and missing keys leave zero values. Fails on
// a syntax error, trailing bytes, an integer that is not an in-range integer
// text, or a value of another JSON type than the member's (out may then be
// partly filled).
template <class T>
vg::Result<void> Unmarshal(std::string_view text, T& out) {
  detail::Reader r(text);
  if (!detail::ReadAny(r, out, 0)) return Fail(r.error());
  return r.Finish();
}

// Appends the JSON of v to out; indent is used when indented is true.
template <class T>
vg::Result<void> MarshalTo(std::string& out, const T& v, bool indented = false, std::string_view indent = {}) {
  detail::Writer w(out, indented, indent);
  detail::WriteAny(w, v);
  if (w.failed()) return Fail(w.error());
  return {};
}

// Compact JSON of v. Fails only for NaN/infinite numbers and invalid raw text.
template <class T>
vg::Result<std::string> Marshal(const T& v) {
  std::string out;
  if constexpr (std::same_as<T, Raw>) {
    out.reserve(v.text.size());
  } else {
    out.reserve(256);
  }
  if (auto r = MarshalTo(out, v); !r) return std::unexpected(r.error());
  return out;
}

// JSON of v with one member or element per line, indent per level.
template <class T>
vg::Result<std::string> MarshalIndent(const T& v, std::string_view indent) {
  std::string out;
  if constexpr (std::same_as<T, Raw>) {
    out.reserve(v.text.size() + v.text.size() / 2);  // room for the added indentation
  } else {
    out.reserve(512);
  }
  if (auto r = MarshalTo(out, v, true, indent); !r) return std::unexpected(r.error());
  return out;
}

}  // namespace vg::json
