// The answers that refuse a request for its key or its rate (RFC 9457
// problem details). They name the scope or the limit, never the token.
#include <string>

#include "http/answer.hpp"
#include "http/dispatch.hpp"

namespace vg::http {
namespace {

Reply ProblemReply(int status, std::string_view title, std::string_view detail) {
  Answer a = Problem(status, title, detail);
  Reply r;
  r.status = a.status;
  r.content_type = a.content_type;
  r.body = std::move(a.body);
  return r;
}

}  // namespace

Reply UnknownKey() {
  Reply r = ProblemReply(401, "Unauthorized",
                         "The request carries no token of a known key (Authorization: Bearer <token>).");
  r.challenge = "Bearer";
  return r;
}

Reply OutsideScope(std::string_view scope) {
  return ProblemReply(403, "Forbidden",
                      "The key does not hold the scope \"" + std::string(scope) + "\" of this route.");
}

Reply KeyLimited(uint32_t retry_after) {
  Reply r = ProblemReply(429, "Too Many Requests", "The key's rate limit is spent; retry after Retry-After seconds.");
  r.retry_after = retry_after;
  return r;
}

Reply ClientLimited(uint32_t retry_after) {
  Reply r = ProblemReply(
      429, "Too Many Requests",
      "This client address's rate limit (RateLimitPerClient) is spent; retry after Retry-After seconds.");
  r.retry_after = retry_after;
  return r;
}

}  // namespace vg::http
