/*
 * Escapes text in one pass over the input, so an ampersand it writes is never escaped again.
 */
#pragma once
// HTML escaping for the framework's own pages.
#include <string>
#include <string_view>

namespace vg::http {

inline std::string HtmlEscape(std::string_view s) {
  std::string out;
  // A lower bound: each escape makes the output longer.
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace vg::http
