#pragma once
// Small text helpers shared by the configuration reader and the HTTP layer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vg::app {

constexpr bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

constexpr std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

constexpr char LowerChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = LowerChar(c);
  return out;
}

constexpr bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerChar(a[i]) != LowerChar(b[i])) return false;
  return true;
}

// The items of a comma-separated list, each trimmed; empty items are left out.
std::vector<std::string_view> ListItems(std::string_view list);

// Decimal integer with an optional sign, nothing else (no spaces, no base
// prefix); nullopt when empty, malformed or outside [min, max].
std::optional<int64_t> ParseInteger(std::string_view s, int64_t min, int64_t max);

// "1","t","T","TRUE","true","True" / "0","f","F","FALSE","false","False".
std::optional<bool> ParseBool(std::string_view s);

// A URL as it may be shown in logs and answers: any user name and password
// replaced by "***".
std::string RedactedUrl(std::string_view url);
// The same for a comma-separated list of URLs, each redacted on its own.
std::string RedactedUrls(std::string_view urls);

// A listening address split in host and port (AdminAddr): "127.0.0.1:9090" -> {"127.0.0.1", 9090},
// "[::1]:9090" -> {"::1", 9090}; nothing without a host or a port in 1..65535.
struct HostPort {
  std::string host;
  uint16_t port = 0;
};
std::optional<HostPort> SplitHostPort(std::string_view addr);

}  // namespace vg::app
