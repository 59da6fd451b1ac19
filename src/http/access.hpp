#pragma once
// Who may call: the Host a request names, cross-site changes and the API
// token. A pure decision over the request's method, path and headers; the
// dispatcher asks it first.
#include <optional>
#include <string>
#include <string_view>

#include "http/context.hpp"

namespace vg::http {

struct AccessRules {
  std::string allowed_origins;  // comma-separated origins besides the request's own
  std::string api_token;        // empty: no token asked
  std::string allowed_hosts;    // comma-separated Host names besides IP literals; empty: any Host
};

// The status that refuses the request, or nullopt when it may go on:
// - 421 when allowed_hosts is set and the host the request names (`authority`
//   of an absolute-form target, else the first Host header; its port left
//   out) is neither an IP literal nor a listed name, without letter case.
//   A page whose name was rebound to this address names its own host, so it
//   is refused here. A request that names no host (no Host header) passes;
// - 403 for POST, PUT, PATCH or DELETE carrying an Origin that is neither
//   the request's own (`scheme`://Host, when that host passes the check
//   above) nor listed in allowed_origins; a request without Origin (a
//   program, curl) is never refused here;
// - 401 for a request whose `path` (decoded, any letter case) is under /v1
//   without "Authorization: Bearer <api_token>", when a token is set.
// Origins compare without letter case and without the scheme's default port.
// The token is compared in constant time and appears in no message.
std::optional<int> CheckAccess(std::string_view method, std::string_view path, std::string_view authority,
                               const Pairs& headers, std::string_view scheme, const AccessRules& rules);

// Whether `host` (a Host header's value, port included or not) passes
// allowed_hosts: an IPv4 or bracketed IPv6 literal, or a listed name. An
// empty list lets every host pass.
bool HostAllowed(std::string_view host, std::string_view allowed_hosts);

// Whether a decoded path is under /v1 (any letter case): where tokens are asked.
bool UnderApi(std::string_view path);

// The token of the first Authorization header when its scheme is Bearer (any
// letter case), trimmed; nullopt otherwise.
std::optional<std::string_view> BearerToken(const Pairs& headers);

// Equal texts, in a time that depends only on the lengths.
bool ConstantTimeEquals(std::string_view given, std::string_view expected);

}  // namespace vg::http
