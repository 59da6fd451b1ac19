/*
 * Turns a finite double into its shortest round-trip decimal text by taking the digits and
 * exponent from std::to_chars and placing the decimal point by ECMAScript's rules.
 */
#include "json/number_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

namespace vg::json::detail {

std::size_t FormatNumber(double d, char* buf) {
  char* o = buf;
  if (d == 0) {  // -0 too, as JavaScript writes it
    *o++ = '0';
    return 1;
  }
  // Integers below 2^53 are exact; their shortest form is their decimal form.
  if (std::fabs(d) < 9007199254740992.0 && d == std::trunc(d)) {
    auto r = std::to_chars(buf, buf + 32, static_cast<std::int64_t>(d));
    return static_cast<std::size_t>(r.ptr - buf);
  }
  char sci[48];
  // Without a precision argument, to_chars yields the fewest digits that read back as d, at most
  // 17, so digits has room.
  auto r = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific);
  const char* p = sci;
  const char* end = r.ptr;
  if (*p == '-') {
    *o++ = '-';
    ++p;
  }
  char digits[24];
  int k = 0;
  while (p < end && *p != 'e') {
    if (*p != '.') digits[k++] = *p;
    ++p;
  }
  int exp = 0;
  // from_chars rejects a leading '+', so that sign is skipped, while '-' is kept for it to parse.
  std::from_chars(p + (p[1] == '+' ? 2 : 1), end, exp);
  // For 0.00015, sci is "1.5e-04": digits "15", k = 2, n = -3, giving "0." then three zeros then
  // "15".
  const int n = exp + 1;  // position of the decimal point after the first digit
  auto put = [&o](const char* from, int count) {
    std::memcpy(o, from, static_cast<std::size_t>(count));
    o += count;
  };
  // 1e20 has n = 21 and is padded with zeros; 1e21 has n = 22 and becomes "1e+21".
  if (k <= n && n <= 21) {
    put(digits, k);
    std::memset(o, '0', static_cast<std::size_t>(n - k));
    o += n - k;
  } else if (0 < n && n <= 21) {
    put(digits, n);
    *o++ = '.';
    put(digits + n, k - n);
  } else if (-6 < n && n <= 0) {
    *o++ = '0';
    *o++ = '.';
    std::memset(o, '0', static_cast<std::size_t>(-n));
    o += -n;
    put(digits, k);
  } else {
    *o++ = digits[0];
    if (k > 1) {
      *o++ = '.';
      put(digits + 1, k - 1);
    }
    *o++ = 'e';
    *o++ = n - 1 >= 0 ? '+' : '-';
    auto e = std::to_chars(o, buf + 32, n - 1 >= 0 ? n - 1 : 1 - n);
    o = e.ptr;
  }
  return static_cast<std::size_t>(o - buf);
}

void AppendNumber(std::string& out, double d) {
  char buf[32];
  out.append(buf, FormatNumber(d, buf));
}

}  // namespace vg::json::detail
