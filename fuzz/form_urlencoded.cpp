// URL-encoded forms and query strings: what parses, written again with every
// byte escaped, parses to the same pairs; a failure says why.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "http/form.hpp"

namespace {

std::string Escape(std::string_view s) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  // Bytes are taken as unsigned so that one above 0x7F gives a table index of 0 to 15: 0xE9
  // becomes hex[14] and hex[9], "%E9". A signed char could make the index negative.
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      // '&', '=', '+' and '%' inside a name or value end up here, so they can't be mistaken for
      // syntax when the text is parsed again.
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto pairs = vg::http::ParseUrlEncoded(text);
  if (!pairs) {
    FUZZ_CHECK(!pairs.error().message.empty(), "a refused form says why");
    // The percent-decoding checks below therefore run only on text that parsed as a form.
    return 0;
  }
  std::string again;
  for (const auto& [k, v] : *pairs) {
    // Even an empty pair leaves "=" behind, so an empty string means no pair has been written yet.
    if (!again.empty()) again += '&';
    again += Escape(k) + "=" + Escape(v);
  }
  auto reread = vg::http::ParseUrlEncoded(again);
  FUZZ_CHECK(reread.has_value() && *reread == *pairs, "escaped pairs parse to the same pairs");

  auto plain = vg::http::PercentDecode(text, false);
  auto spaced = vg::http::PercentDecode(text, true);
  FUZZ_CHECK(plain.has_value() == spaced.has_value(), "'+' never makes an escape valid or invalid");
  if (plain) FUZZ_CHECK(plain->size() == spaced->size() && plain->size() <= text.size(), "decoding never grows");
  return 0;
}
