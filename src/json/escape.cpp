#include "json/escape.hpp"

#include "json/json.hpp"
#include "json/writer.hpp"

namespace vg::json::detail {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Length of the valid UTF-8 sequence at p, or 0 if its first byte is invalid
// (overlong forms, surrogates and code points past U+10FFFF included).
int ValidUtf8Len(const unsigned char* p, std::size_t avail) {
  unsigned c = p[0];
  if (c < 0xC2) return 0;
  if (c < 0xE0) return (avail >= 2 && (p[1] & 0xC0) == 0x80) ? 2 : 0;
  unsigned lo = 0x80, hi = 0xBF;
  if (c < 0xF0) {
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
    return (avail >= 3 && p[1] >= lo && p[1] <= hi && (p[2] & 0xC0) == 0x80) ? 3 : 0;
  }
  if (c < 0xF5) {
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
    return (avail >= 4 && p[1] >= lo && p[1] <= hi && (p[2] & 0xC0) == 0x80 && (p[3] & 0xC0) == 0x80) ? 4 : 0;
  }
  return 0;
}

// Passes the bytes of s to emit(data, size), escaping those whose class in
// table is non-zero; emit either appends or only counts.
template <class Emit>
void Escape(std::string_view s, const std::array<std::uint8_t, 256>& table, Emit&& emit) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0, run = 0;
  while (i < n) {
    i = SkipPlain(p, i, n);
    if (i >= n) break;
    unsigned char c = p[i];
    std::uint8_t cls = table[c];
    if (cls == 0) {
      ++i;
      continue;
    }
    if (cls == 2) {
      int len = ValidUtf8Len(p + i, n - i);
      if (len == 3 && c == 0xE2 && p[i + 1] == 0x80 && (p[i + 2] == 0xA8 || p[i + 2] == 0xA9)) {
        // JavaScript reads U+2028 and U+2029 as line ends.
        emit(s.data() + run, i - run);
        emit(p[i + 2] == 0xA8 ? "\\u2028" : "\\u2029", 6);
      } else if (len == 0) {
        emit(s.data() + run, i - run);
        emit("\\ufffd", 6);
        len = 1;
      } else {
        i += static_cast<std::size_t>(len);
        continue;
      }
      i += static_cast<std::size_t>(len);
      run = i;
      continue;
    }
    emit(s.data() + run, i - run);
    switch (c) {
      case '"': emit("\\\"", 2); break;
      case '\\': emit("\\\\", 2); break;
      case '\n': emit("\\n", 2); break;
      case '\r': emit("\\r", 2); break;
      case '\t': emit("\\t", 2); break;
      default: {
        char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        emit(u, 6);
      }
    }
    ++i;
    run = i;
  }
  emit(s.data() + run, n - run);
}

}  // namespace

void AppendEscaped(std::string& out, std::string_view s, const std::array<std::uint8_t, 256>& table) {
  Escape(s, table, [&out](const char* d, std::size_t k) { out.append(d, k); });
}

std::size_t EscapedSize(std::string_view s, const std::array<std::uint8_t, 256>& table) {
  std::size_t size = 0;
  Escape(s, table, [&size](const char*, std::size_t k) { size += k; });
  return size;
}

void AppendQuoted(std::string& out, std::string_view s) {
  out += '"';
  AppendEscaped(out, s, kQuoteClass);
  out += '"';
}

}  // namespace vg::json::detail

namespace vg::json {

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  detail::AppendQuoted(out, text);
  return out;
}

void AppendQuoted(std::string& out, std::string_view text) { detail::AppendQuoted(out, text); }

}  // namespace vg::json
