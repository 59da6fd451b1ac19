/*
 * Fills C++ values from JSON text, with the reading code chosen from the target type at compile
 * time. ReadAny looks at the first byte and either takes a scalar or loops over a container,
 * calling itself for what is inside. A record goes through ReadRecord, which looks up the key, and
 * ReadField, which comes back to ReadAny with the member. The Reader carries the shared state:
 * position, field path and recorded errors. Depth grows by one per nested container, and a false
 * result has to be passed straight up.
 */
#pragma once
// Reading JSON straight into members, driven by the records' JsonFields().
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
#include "json/reader.hpp"
#include "json/value.hpp"

namespace vg::json::detail {

bool ReadInteger(Reader& r, std::string_view token, std::int64_t lo, std::int64_t hi, std::int64_t& out,
                 std::string_view target);
bool ReadUnsigned(Reader& r, std::string_view token, std::uint64_t& out, std::string_view target);
bool ReadDouble(Reader& r, std::string_view token, double& out);
// The number ahead as a generic value holds it: as ReadNumber and ReadDouble
// read it, a number that is no float64 recorded as a type error and read as 0.
bool ReadNumberValue(Reader& r, double& out);

template <class T>
bool ReadAny(Reader& r, T& v, int depth);

template <class T, std::size_t... I>
bool ReadField(Reader& r, T& v, int idx, int depth, std::index_sequence<I...>) {
  constexpr auto fields = T::JsonFields();
  bool ok = true;
  (void)((idx == static_cast<int>(I) ? (r.PushPath(std::get<I>(fields).key),
                                        ok = ReadAny(r, v.*(std::get<I>(fields).member), depth), r.PopPath(), true)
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
    // The key view dies with the next reader call, so it is looked up at once; the path gets its
    // key from the field list instead.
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
  // These first types are tested before the null branches, so a null reaches their own reading
  // code.
  if constexpr (ReadsItself<T>) {
    return v.ReadJson(r, depth);
  } else if constexpr (std::same_as<T, Value>) {
    return r.ParseValue(v, depth);
  } else if constexpr (std::same_as<T, Raw>) {
    return r.CaptureRaw(v.text, depth);
  } else if constexpr (std::same_as<T, RawView>) {
    return r.CaptureRaw(v.text, depth);
  } else if constexpr (IsOptional<T>::value) {
    if (c == 'n') {
      if (!r.ReadNull()) return false;
      v.reset();
      return true;
    }
    // A value already present is read into, not replaced, so record members missing from the text
    // keep what they had.
    if (!v) v.emplace();
    return ReadAny(r, *v, depth);
  } else {
    // Null empties lists and maps, while numbers, bools, strings and records keep their old value.
    if (c == 'n') {
      if (!r.ReadNull()) return false;
      if constexpr (IsVector<T>::value || IsMap<T>::value) v.clear();
      if constexpr (IsEach<T>::value) v.sink.Clear();
      return true;
    }
    if constexpr (std::same_as<T, bool>) {
      if (c == 't' || c == 'f') return r.ReadBool(v);
    } else if constexpr (std::integral<T> && std::is_signed_v<T>) {
      if (c == '-' || (c >= '0' && c <= '9')) {
        if (std::int64_t x; r.ReadPlainInteger(std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), x)) {
          v = static_cast<T>(x);
          return true;
        }
        std::string_view tok;
        if (!r.ReadNumber(tok)) return false;
        std::int64_t x = 0;
        if (ReadInteger(r, tok, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), x, TypeName<T>()))
          v = static_cast<T>(x);
        return true;
      }
    } else if constexpr (std::integral<T>) {
      if (c == '-' || (c >= '0' && c <= '9')) {
        // The fast path works in int64, so the bound for a 64-bit type is cut to INT64_MAX; for
        // uint8_t it is 255.
        constexpr auto kHigh = std::min<std::uint64_t>(std::numeric_limits<T>::max(), INT64_MAX);
        if (std::int64_t x; r.ReadPlainInteger(0, static_cast<std::int64_t>(kHigh), x)) {
          v = static_cast<T>(x);
          return true;
        }
        std::string_view tok;
        if (!r.ReadNumber(tok)) return false;
        std::uint64_t x = 0;
        if (ReadUnsigned(r, tok, x, TypeName<T>())) {
          // x has 64 bits, so a narrower T is checked here: 300 for uint8_t exceeds 255, is
          // recorded as a type error and leaves v alone.
          if (x > std::numeric_limits<T>::max())
            r.TypeError(std::string("number ").append(vg::Quoted(tok)), TypeName<T>());
          else v = static_cast<T>(x);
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
            // The element is added before it is read, so one that does not fit still holds its
            // place: [1,"a",3] read into a vector of int gives 1, 0, 3.
            v.emplace_back();
            if (!ReadAny(r, v.back(), depth + 1)) return false;
          }
        }
      }
    } else if constexpr (IsEach<T>::value) {
      if (c == '[') {
        if (!r.BeginArray(depth)) return false;
        v.sink.Clear();
        for (bool first = true;; first = false) {
          Reader::Step s = r.NextElement(first);
          if (s == Reader::Step::kEnd) return true;
          if (s == Reader::Step::kError) return false;
          typename T::value_type e{};
          if (!ReadAny(r, e, depth + 1)) return false;
          v.sink(std::move(e));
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
          // The key is copied into a string before the nested read can invalidate the view.
          // Entries already in the map stay, and a repeated key is read into the same entry.
          if (!ReadAny(r, v[std::string(key)], depth + 1)) return false;
        }
      }
    } else if constexpr (Record<T>) {
      if (c == '{') return ReadRecord(r, v, depth);
    } else {
      static_assert(sizeof(T) == 0, "type not supported by the JSON reader");
    }
    // Reached when the first byte fits none of the forms T accepts, such as a string for a bool.
    return r.Mismatch(c, TypeName<T>(), depth);
  }
}

}  // namespace vg::json::detail
