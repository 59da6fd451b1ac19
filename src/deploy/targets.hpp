#pragma once
// Which deployment targets may be dialled: a hostIp must be an IP address or
// a host name, and, when the setting DeployAllowedHosts lists anything, one of
// those listed. Checked before any connection is made.
#include <string_view>

#include "base/error.hpp"

namespace vg::deploy {

// True for an IPv4 address in dotted-quad form or an IPv6 address (bare or
// in brackets, no zone).
bool IsIpAddress(std::string_view host);

// True for a host name: dot-separated labels of letters, digits, '-' and '_'
// (1 to 63 bytes each, no '-' at either end), at most 253 bytes, an optional
// final dot, and a last label that is not all digits (so that "1.2.3" is not
// taken for a name while the resolver would read it as an address).
bool IsHostName(std::string_view host);

// Whether `host` may be dialled under the comma-separated `allowed` list of
// addresses, CIDR ranges (a.b.c.d/n, x::y/n) and host names; an empty list
// allows any valid target. An address matches an equal address or a range
// holding it (an IPv4-mapped IPv6 address counts as its IPv4 address); a
// host name matches the same name in any letter case, and is never resolved
// to match an address or a range. Fails, naming the host only when it is
// valid, with "ssh: dial HOST:PORT: the host is not in DeployAllowedHosts"
// or "ssh: dial: the host is not an IP address or a host name".
[[nodiscard]] Result<void> CheckTarget(std::string_view host, int64_t port, std::string_view allowed);

}  // namespace vg::deploy
