/*
 * Decides from a request's method, path and headers whether it is refused, and with which status.
 * CheckAccess tests the host, then the origin, then the token, and the first test that fails gives
 * the answer. The origin test goes through HostAllowed again, so a request's Host vouches for its
 * Origin only when that host passes the list. No state is kept between calls, and BearerToken
 * returns a view into the caller's headers, which must outlive it.
 */
#include "http/access.hpp"

#include <arpa/inet.h>

#include "app/strings.hpp"

namespace vg::http {
namespace {

using app::EqualsNoCase;
using app::Trim;

bool ChangesState(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
}

// "HTTP://Example.org:80/" -> "http://example.org": lower case, no trailing
// slash, no default port of the scheme.
std::string NormalOrigin(std::string_view origin) {
  origin = Trim(origin);
  while (!origin.empty() && origin.back() == '/') origin.remove_suffix(1);
  std::string out = app::Lower(origin);
  for (std::string_view def : {std::string_view("http://"), std::string_view("https://")}) {
    if (!out.starts_with(def)) continue;
    std::string_view port = def == "http://" ? ":80" : ":443";
    if (out.ends_with(port)) out.resize(out.size() - port.size());
  }
  return out;
}

// `origin` must already have gone through NormalOrigin; only the list's items are normalised here.
bool Listed(std::string_view list, const std::string& origin) {
  for (std::string_view item : app::ListItems(list))
    if (NormalOrigin(item) == origin) return true;
  return false;
}

// The first Host header's value, trimmed; empty when there is none.
std::string_view HostHeader(const Pairs& headers) { return Trim(FirstHeader(headers, "Host")); }

bool OriginAllowed(std::string_view origin, const Pairs& headers, std::string_view scheme, const AccessRules& rules) {
  const std::string given = NormalOrigin(origin);
  std::string_view host = HostHeader(headers);
  if (!host.empty() && HostAllowed(host, rules.allowed_hosts) &&
      given == NormalOrigin(std::string(scheme) + "://" + std::string(host)))
    return true;
  return Listed(rules.allowed_origins, given);
}

// inet_pton needs a terminated string, so the view is copied; a name of 64 bytes or more leaves no
// room for the terminator and is no literal.
bool IpLiteral(std::string_view name, int family) {
  char text[64];
  if (name.empty() || name.size() >= sizeof text) return false;
  name.copy(text, name.size());
  text[name.size()] = '\0';
  unsigned char address[16];
  return inet_pton(family, text, address) == 1;
}

bool BearerMatches(const Pairs& headers, std::string_view token) {
  std::optional<std::string_view> given = BearerToken(headers);
  return given && ConstantTimeEquals(*given, token);
}

}  // namespace

bool UnderApi(std::string_view path) {
  constexpr std::string_view kApi = "/v1";
  // The byte after the prefix must end the path or be '/': "/V1/x" is under the API, "/v1x" is
  // not.
  if (path.size() < kApi.size() || !EqualsNoCase(path.substr(0, kApi.size()), kApi)) return false;
  return path.size() == kApi.size() || path[kApi.size()] == '/';
}

std::optional<std::string_view> BearerToken(const Pairs& headers) {
  std::string_view value = Trim(FirstHeader(headers, "Authorization"));
  constexpr std::string_view kScheme = "bearer ";
  // The scheme includes its space, so a bare "Bearer", trimmed to 6 bytes, gives nullopt.
  if (value.size() < kScheme.size() || !EqualsNoCase(value.substr(0, kScheme.size()), kScheme)) return std::nullopt;
  return Trim(value.substr(kScheme.size()));
}

bool ConstantTimeEquals(std::string_view given, std::string_view expected) {
  // Every byte of the expected text is visited whatever matched before.
  unsigned diff = given.size() != expected.size() ? 1u : 0u;
  for (size_t i = 0; i < expected.size(); ++i) {
    unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    diff |= g ^ static_cast<unsigned char>(expected[i]);
  }
  return diff == 0;
}

bool HostAllowed(std::string_view host, std::string_view allowed_hosts) {
  if (allowed_hosts.empty()) return true;
  host = Trim(host);
  if (host.starts_with('[')) {
    auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    // For "[::1]:8801" the address is "::1" and `after` is ":8801"; other text behind the bracket
    // refuses the host.
    std::string_view after = host.substr(close + 1);
    if (!after.empty() && !(after.front() == ':' && app::ParseInteger(after.substr(1), 0, 65535))) return false;
    return IpLiteral(host.substr(1, close - 1), AF_INET6);
  }
  if (auto colon = host.rfind(':'); colon != std::string_view::npos) {
    if (!app::ParseInteger(host.substr(colon + 1), 0, 65535)) return false;
    host = host.substr(0, colon);
  }
  // Done after the port is cut, so "example.org.:80" becomes "example.org".
  if (host.ends_with('.')) host.remove_suffix(1);  // the root's dot names the same host
  if (host.empty()) return false;
  if (IpLiteral(host, AF_INET)) return true;
  for (std::string_view name : app::ListItems(allowed_hosts))
    if (EqualsNoCase(name, host)) return true;
  return false;
}

std::optional<int> CheckAccess(std::string_view method, std::string_view path, std::string_view authority,
                               const Pairs& headers, std::string_view scheme, const AccessRules& rules) {
  if (!rules.allowed_hosts.empty()) {
    std::string_view host = authority.empty() ? HostHeader(headers) : authority;
    if (!host.empty() && !HostAllowed(host, rules.allowed_hosts)) return 421;
  }
  if (ChangesState(method)) {
    // Each Origin header is checked, not just the first, so one that is not allowed refuses the
    // request.
    for (const auto& [k, v] : headers) {
      if (EqualsNoCase(k, "Origin") && !OriginAllowed(v, headers, scheme, rules)) return 403;
    }
  }
  if (!rules.api_token.empty() && UnderApi(path) && !BearerMatches(headers, rules.api_token)) return 401;
  return std::nullopt;
}

}  // namespace vg::http
