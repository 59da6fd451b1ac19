#pragma once
// Who may call: cross-site changes and the API token. A pure decision over
// the request's method, target and headers; the dispatcher asks it first and
// answers its refusal with an empty body.
#include <optional>
#include <string>
#include <string_view>

#include "http/context.hpp"

namespace vg::http {

struct AccessRules {
  std::string allowed_origins;  // comma-separated origins besides the request's own
  std::string api_token;        // empty: no token asked
};

// The status that refuses the request, or nullopt when it may go on:
// - 403 for POST, PUT, PATCH or DELETE carrying an Origin that is neither
//   the request's own (`scheme`://Host) nor listed in allowed_origins;
//   a request without Origin (a program, curl) is never refused here;
// - 401 for a request whose path is under /v1 (decoded, any letter case)
//   without "Authorization: Bearer <api_token>", when a token is set.
// Origins compare without letter case and without the scheme's default port.
// The token is compared in constant time and appears in no message.
std::optional<int> CheckAccess(std::string_view method, std::string_view target, const Pairs& headers,
                               std::string_view scheme, const AccessRules& rules);

// Equal texts, in a time that depends only on the lengths.
bool ConstantTimeEquals(std::string_view given, std::string_view expected);

}  // namespace vg::http
