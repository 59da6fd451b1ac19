#include "controllers/event_controller.hpp"

#include <charconv>
#include <optional>
#include <string>

#include "controllers/header_streams.hpp"
#include "controllers/input_limits.hpp"

namespace vg::controllers {
namespace {

http::Answer Problem(int status, std::string_view title, std::string_view detail) {
  http::Answer a;
  a.status = status;
  a.content_type = "application/problem+json";
  a.body = "{\"type\":\"about:blank\",\"title\":\"" + std::string(title) + "\",\"status\":" + std::to_string(status) +
           ",\"detail\":\"" + std::string(detail) + "\"}";
  return a;
}

http::Answer NotFollowing() {
  return Problem(503, "Service Unavailable", "This gateway does not follow the chain for event streams.");
}

// Where a stream resumes: after Last-Event-ID, else before fromHeight;
// nullopt: live only. False when either is given and malformed.
bool ResumePoint(const http::Context& c, std::optional<int64_t>& after) {
  const std::string last = c.Header("Last-Event-ID");
  const bool from_given = !c.GetView("fromHeight").empty();
  const auto from = c.GetInt64("fromHeight");
  if (!last.empty()) {
    int64_t h = 0;
    auto [end, ec] = std::from_chars(last.data(), last.data() + last.size(), h);
    if (ec != std::errc{} || end != last.data() + last.size() || h < -1) return false;
    after = h;
    return true;
  }
  if (from_given) {
    if (!from || *from < 0) return false;
    after = *from - 1;
  }
  return true;
}

}  // namespace

Action EventController::Headers(http::Context& c) {
  std::optional<int64_t> after;
  if (!ResumePoint(c, after))
    co_return Problem(400, "Bad Request", "Last-Event-ID and fromHeight are heights (whole numbers, 0 or more).");
  if (!s.header_streams) co_return NotFollowing();
  co_return co_await s.header_streams->Subscribe(after);
}

Action EventController::Blocks(http::Context& c) {
  std::optional<int64_t> after;
  const bool ok = ResumePoint(c, after);
  const bool detail_given = !c.GetView("detail").empty();
  const auto detail = c.GetBool("detail");
  if (!ok || (detail_given && !detail))
    co_return Problem(400, "Bad Request", "Last-Event-ID and fromHeight are heights; detail is true or false.");
  co_return NotFollowing();  // the block stream is not served by this build yet
}

Action EventController::Tx(http::Context& c) {
  const std::string hash = c.GetString("txHash");
  const auto confirmations = c.GetInt32("confirmations");
  const auto wait = c.GetInt32("waitSeconds");
  if (hash.empty() || hash.size() > kMaxHash || (confirmations && *confirmations < 1) || (wait && *wait < 0))
    co_return Problem(400, "Bad Request", "txHash is required; confirmations is 1 or more; waitSeconds 0 or more.");
  co_return NotFollowing();  // the transaction stream is not served by this build yet
}

}  // namespace vg::controllers
