/*
 * Parses numbers, switches, lists and addresses strictly, answering nullopt instead of throwing,
 * and masks credentials in URLs. The items from ListItems are views into the caller's text, which
 * must outlive them.
 */
#include "app/strings.hpp"

namespace vg::app {

std::optional<int64_t> ParseInteger(std::string_view s, int64_t min, int64_t max) {
  bool neg = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    neg = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // Accumulate as a negative number so that INT64_MIN fits.
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    int d = c - '0';
    // Tested before multiplying, because signed overflow is undefined. With v =
    // -922337203685477580, a next digit 8 gives a limit equal to v and passes, reaching INT64_MIN;
    // a 9 gives a limit ending in 579 and is refused.
    if (v < (INT64_MIN + d) / 10) return std::nullopt;
    v = v * 10 - d;
  }
  if (!neg) {
    // INT64_MIN has no positive counterpart, so 9223372036854775808 is accepted only with a minus
    // sign.
    if (v == INT64_MIN) return std::nullopt;
    v = -v;
  }
  if (v < min || v > max) return std::nullopt;
  return v;
}

std::optional<bool> ParseBool(std::string_view s) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"})
    if (s == t) return true;
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"})
    if (s == f) return false;
  return std::nullopt;
}

std::string RedactedUrl(std::string_view url) {
  auto scheme = url.find("://");
  size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  // The search for '@' stops where the host part ends, so one in a path or query is not taken for
  // credentials.
  auto end = url.find_first_of("/?#", start);
  auto at = url.rfind('@', end == std::string_view::npos ? url.size() : end);
  if (at == std::string_view::npos || at < start) return std::string(url);
  return std::string(url.substr(0, start)) + "***@" + std::string(url.substr(at + 1));
}

std::vector<std::string_view> ListItems(std::string_view list) {
  std::vector<std::string_view> items;
  while (true) {
    auto comma = list.find(',');
    std::string_view item = Trim(list.substr(0, comma));
    if (!item.empty()) items.push_back(item);
    if (comma == std::string_view::npos) return items;
    list.remove_prefix(comma + 1);
  }
}

// Unlike ListItems, this keeps blanks, empty items and every comma, so the list retains its shape.
std::string RedactedUrls(std::string_view urls) {
  std::string out;
  while (true) {
    auto comma = urls.find(',');
    out += RedactedUrl(urls.substr(0, comma));
    if (comma == std::string_view::npos) return out;
    out += ',';
    urls.remove_prefix(comma + 1);
  }
}

std::optional<HostPort> SplitHostPort(std::string_view addr) {
  // The last colon separates the port, as a bracketed IPv6 host has colons of its own.
  auto colon = addr.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = addr.substr(0, colon), port = addr.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  else if (host.find(':') != std::string_view::npos) return std::nullopt;  // IPv6 needs brackets
  // Five digits at most keep n below 100000, so the sum cannot overflow before the range check.
  if (host.empty() || port.empty() || port.size() > 5) return std::nullopt;
  unsigned n = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  if (n < 1 || n > 65535) return std::nullopt;
  return HostPort{std::string(host), static_cast<uint16_t>(n)};
}

}  // namespace vg::app
