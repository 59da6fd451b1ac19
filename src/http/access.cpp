/*
 * Decides whether a request is refused, from its method, target, headers and the access rules.
 * CheckAccess first weighs the Origin of state-changing methods, then the bearer token for API
 * paths, so a request failing both gets 403. Origins, the Host and the list entries all pass
 * through NormalOrigin before they are compared, and paths are decoded and lower-cased before the
 * prefix test.
 */
#include "http/access.hpp"

#include "app/strings.hpp"
#include "http/form.hpp"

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
    // Only the scheme's own default is dropped: an http origin on port 443 keeps its port.
    std::string_view port = def == "http://" ? ":80" : ":443";
    if (out.ends_with(port)) out.resize(out.size() - port.size());
  }
  return out;
}

bool Listed(std::string_view list, const std::string& origin) {
  while (!list.empty()) {
    auto comma = list.find(',');
    std::string_view item = Trim(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    // The origin must already be normalised. Empty items, as in "a,,b", are skipped because an
    // empty Origin would otherwise equal them.
    if (!item.empty() && NormalOrigin(item) == origin) return true;
  }
  return false;
}

bool OriginAllowed(std::string_view origin, const Pairs& headers, std::string_view scheme, const AccessRules& rules) {
  const std::string given = NormalOrigin(origin);
  for (const auto& [k, v] : headers) {
    if (!EqualsNoCase(k, "Host")) continue;
    std::string_view host = Trim(v);
    if (!host.empty() && given == NormalOrigin(std::string(scheme) + "://" + std::string(host))) return true;
    break;  // only the first Host counts
  }
  return Listed(rules.allowed_origins, given);
}

// The path of the request-target, decoded; an absolute-form target keeps its path.
std::string PathOf(std::string_view target) {
  if (target.starts_with("http://") || target.starts_with("https://")) {
    auto scheme_end = target.find("//") + 2;
    auto slash = target.find_first_of("/?#", scheme_end);
    target = slash == std::string_view::npos || target[slash] != '/' ? std::string_view("/") : target.substr(slash);
  }
  // The query is cut off before decoding, so an encoded %3F stays part of the path.
  target = target.substr(0, target.find_first_of("?#"));
  auto decoded = PercentDecode(target, false);
  return decoded ? *decoded : std::string(target);
}

// "/V1/x" and "/%761/x" both count as API paths, while "/v10" does not, because the prefix must
// end at a slash.
bool UnderApi(std::string_view target) {
  std::string path = app::Lower(PathOf(target));
  return path == "/v1" || path.starts_with("/v1/");
}

bool BearerMatches(const Pairs& headers, std::string_view token) {
  for (const auto& [k, v] : headers) {
    if (!EqualsNoCase(k, "Authorization")) continue;
    std::string_view value = Trim(v);
    constexpr std::string_view kScheme = "bearer ";
    // The scheme includes its space, so "Bearerabc" is refused. The first Authorization header
    // decides; later ones are not looked at.
    if (value.size() < kScheme.size() || !EqualsNoCase(value.substr(0, kScheme.size()), kScheme)) return false;
    return ConstantTimeEquals(Trim(value.substr(kScheme.size())), token);
  }
  return false;
}

}  // namespace

// The length difference seeds diff, so "abcdX" fails against "abcd" although the four compared
// bytes match. When the given text is shorter, zero bytes stand in for the missing ones.
bool ConstantTimeEquals(std::string_view given, std::string_view expected) {
  // Every byte of the expected text is visited whatever matched before.
  unsigned diff = given.size() != expected.size() ? 1u : 0u;
  for (size_t i = 0; i < expected.size(); ++i) {
    unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    diff |= g ^ static_cast<unsigned char>(expected[i]);
  }
  return diff == 0;
}

std::optional<int> CheckAccess(std::string_view method, std::string_view target, const Pairs& headers,
                               std::string_view scheme, const AccessRules& rules) {
  if (ChangesState(method)) {
    for (const auto& [k, v] : headers) {
      // Each Origin header is judged, so a single disallowed one refuses the request even beside
      // an allowed one.
      if (EqualsNoCase(k, "Origin") && !OriginAllowed(v, headers, scheme, rules)) return 403;
    }
  }
  if (!rules.api_token.empty() && UnderApi(target) && !BearerMatches(headers, rules.api_token)) return 401;
  return std::nullopt;
}

}  // namespace vg::http
