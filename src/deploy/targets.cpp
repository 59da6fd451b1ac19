#include "deploy/targets.hpp"

#include <arpa/inet.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "app/strings.hpp"
#include "base/quoted.hpp"

namespace vg::deploy {
namespace {

// An address as 16 bytes; IPv4 (and IPv4-mapped IPv6) in the mapped form.
struct Address {
  std::array<uint8_t, 16> bytes{};
  bool v4 = false;
};

std::optional<Address> ParseAddress(std::string_view text) {
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  // The longest IPv6 text has 45 characters (INET6_ADDRSTRLEN less its terminator). The brackets
  // are already gone here and do not count.
  if (text.empty() || text.size() > 45) return std::nullopt;
  const std::string s(text);
  Address a;
  in_addr v4{};
  if (inet_pton(AF_INET, s.c_str(), &v4) == 1) {
    a.bytes[10] = a.bytes[11] = 0xff;
    std::memcpy(a.bytes.data() + 12, &v4, 4);
    a.v4 = true;
    return a;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, s.c_str(), &v6) != 1) return std::nullopt;
  std::memcpy(a.bytes.data(), &v6, 16);
  static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  a.v4 = std::memcmp(a.bytes.data(), kMapped, 12) == 0;
  return a;
}

// "a.b.c.d/n" or "x::y/n" holds `addr`; a plain address equals it.
bool EntryHolds(std::string_view entry, const Address& addr) {
  auto slash = entry.find('/');
  auto base = ParseAddress(entry.substr(0, slash));
  if (!base) return false;
  // Without a "/n" the full width of the family is compared, which amounts to equality.
  int bits = base->v4 ? 32 : 128;
  if (slash != std::string_view::npos) {
    auto n = app::ParseInteger(entry.substr(slash + 1), 0, bits);
    // A signed length such as "/+8" makes the entry match nothing, even if the number itself is in
    // range.
    if (!n || entry.substr(slash + 1).starts_with('+') || entry.substr(slash + 1).starts_with('-')) return false;
    bits = static_cast<int>(*n);
  }
  // Without this test "::/0", which compares no bits, would also hold every IPv4 address.
  if (base->v4 != addr.v4) return false;
  const int skip = base->v4 ? 96 : 0;  // the mapped prefix is equal by construction
  for (int i = 0; i < bits; ++i) {
    const int bit = skip + i;
    const uint8_t mask = static_cast<uint8_t>(0x80 >> (bit % 8));
    if ((base->bytes[bit / 8] & mask) != (addr.bytes[bit / 8] & mask)) return false;
  }
  return true;
}

// Drops one dot at most, so "a.." still ends in an empty label and IsHostName refuses it.
std::string_view WithoutFinalDot(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  return name;
}

}  // namespace

bool IsIpAddress(std::string_view host) { return ParseAddress(host).has_value(); }

bool IsHostName(std::string_view host) {
  host = WithoutFinalDot(host);
  if (host.empty() || host.size() > 253) return false;
  std::string_view last;
  while (true) {
    auto dot = host.find('.');
    std::string_view label = host.substr(0, dot);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
      if (!ok) return false;
    }
    last = label;
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  for (char c : last) {
    if (c < '0' || c > '9') return true;
  }
  return false;
}

Result<void> CheckTarget(std::string_view host, int64_t port, std::string_view allowed) {
  auto addr = ParseAddress(host);
  if (!addr && !IsHostName(host)) return Fail("ssh: dial: the host is not an IP address or a host name");
  if (app::Trim(allowed).empty()) return {};
  while (!allowed.empty()) {
    auto comma = allowed.find(',');
    std::string_view entry = app::Trim(allowed.substr(0, comma));
    allowed = comma == std::string_view::npos ? std::string_view{} : allowed.substr(comma + 1);
    if (entry.empty()) continue;
    if (addr ? EntryHolds(entry, *addr) : app::EqualsNoCase(WithoutFinalDot(entry), WithoutFinalDot(host))) return {};
  }
  return Fail("ssh: dial " + std::string(vg::Quoted(host)) + ":" + std::to_string(port) +
              ": the host is not in DeployAllowedHosts");
}

}  // namespace vg::deploy
