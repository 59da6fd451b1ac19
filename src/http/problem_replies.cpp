// The answers that refuse a request for its key or its rate (RFC 9457
// problem details). They name the scope or the limit, never the token.
#include <string>

#include "http/dispatch.hpp"

namespace vg::http {
namespace {

constexpr std::string_view kProblem = "application/problem+json";

Reply Problem(int status, std::string_view title, std::string_view detail) {
  Reply r;
  r.status = status;
  r.content_type = kProblem;
  r.body = "{\"type\":\"about:blank\",\"title\":\"";
  r.body.append(title).append("\",\"status\":").append(std::to_string(status)).append(",\"detail\":\"");
  r.body.append(detail).append("\"}");
  return r;
}

}  // namespace

Reply UnknownKey() {
  Reply r = Problem(401, "Unauthorized",
                    "The request carries no token of a known key (Authorization: Bearer <token>).");
  r.challenge = "Bearer";
  return r;
}

Reply OutsideScope(std::string_view scope) {
  // `scope` is one of the fixed scope names: nothing to escape.
  return Problem(403, "Forbidden", "The key does not hold the scope \\\"" + std::string(scope) + "\\\" of this route.");
}

Reply KeyLimited(uint32_t retry_after) {
  Reply r = Problem(429, "Too Many Requests", "The key's rate limit is spent; retry after Retry-After seconds.");
  r.retry_after = retry_after;
  return r;
}

Reply ClientLimited(uint32_t retry_after) {
  Reply r = Problem(429, "Too Many Requests",
                    "This client address's rate limit (RateLimitPerClient) is spent; retry after Retry-After seconds.");
  r.retry_after = retry_after;
  return r;
}

}  // namespace vg::http
