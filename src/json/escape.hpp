#pragma once
// The escapes of the writer's strings, shared by its parts (json internal):
// which bytes a string literal writes escaped, the quick scan over the bytes
// that are not, and the escaping itself, appended or only measured.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include <emmintrin.h>

namespace vg::json::detail {

// 1: ASCII byte written escaped; 2: start of a multi-byte sequence to check.
inline constexpr std::array<std::uint8_t, 256> kQuoteClass = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 1;
  t['"'] = t['\\'] = t['<'] = t['>'] = t['&'] = 1;
  for (int c = 0x80; c < 0x100; ++c) t[c] = 2;
  return t;
}();

// Inside a string token that is already escaped only these need care.
inline constexpr std::array<std::uint8_t, 256> kRawClass = [] {
  std::array<std::uint8_t, 256> t{};
  t['<'] = t['>'] = t['&'] = 1;
  for (int c = 0x80; c < 0x100; ++c) t[c] = 2;
  return t;
}();

// Skips plain ASCII bytes from p[i] on (none of < 0x20, >= 0x80, '"', '\\',
// '<', '>', '&'), sixteen then eight at a time, and returns where it stopped:
// at a byte of that set, or a few bytes before the end (at most seven), or at
// the end. Both tables only mark bytes of this set.
inline std::size_t SkipPlain(const unsigned char* p, std::size_t i, std::size_t n) {
  while (n - i >= 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // As signed bytes, both < 0x20 and >= 0x80 are less than 0x20.
    __m128i hit = _mm_or_si128(
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('"')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'))),
                     _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('<')), _mm_cmpeq_epi8(x, _mm_set1_epi8('>')))),
        _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('&')), _mm_cmplt_epi8(x, _mm_set1_epi8(0x20))));
    if (int mask = _mm_movemask_epi8(hit); mask != 0)
      return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    i += 16;
  }
  while (n - i >= 8) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    std::uint64_t x;
    std::memcpy(&x, p + i, 8);
    auto zero = [](std::uint64_t v) { return (v - kOnes) & ~v; };
    std::uint64_t hit = ((x - kOnes * 0x20) | x | zero(x ^ (kOnes * '"')) | zero(x ^ (kOnes * '\\')) |
                         zero(x ^ (kOnes * '<')) | zero(x ^ (kOnes * '>')) | zero(x ^ (kOnes * '&'))) &
                        0x8080808080808080ULL;
    if (hit != 0) return i;
    i += 8;
  }
  return i;
}

// True when s is written between quotes as it is (no byte of it is escaped
// or checked as UTF-8).
inline bool WrittenAsIs(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  for (std::size_t i = SkipPlain(p, 0, s.size()); i < s.size(); ++i)
    if (kQuoteClass[p[i]] != 0) return false;
  return true;
}

// Appends s with the bytes whose class in table is non-zero escaped (no
// quotes around it).
void AppendEscaped(std::string& out, std::string_view s, const std::array<std::uint8_t, 256>& table);
// The size AppendEscaped would append.
std::size_t EscapedSize(std::string_view s, const std::array<std::uint8_t, 256>& table);

}  // namespace vg::json::detail
