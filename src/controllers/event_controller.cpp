/*
 * Opens the Server-Sent Events streams for headers, blocks and a single transaction. Each action
 * validates its parameters first and answers 422 as problem JSON, then 503 when s.events is null,
 * so a malformed request gets 422 even on a gateway that follows nothing. Headers and Blocks
 * reduce the request to the last height the client has and join a stream shared by all
 * subscribers. Tx opens a stream of its own, fed by a detached coroutine.
 */
#include "controllers/event_controller.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <charconv>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "chain/tx_status.hpp"
#include "controllers/chain_streams.hpp"
#include "controllers/tx_stream.hpp"
#include "json/json.hpp"
#include "controllers/input_limits.hpp"

namespace vg::controllers {
namespace {

// Title and detail go into the JSON unescaped: pass only text without quotes, backslashes or
// control characters, as the literals in this file are.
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
  // An EventSource that reconnects repeats its URL, fromHeight included, so the newer
  // Last-Event-ID wins and fromHeight is not looked at.
  if (!last.empty()) {
    int64_t h = 0;
    auto [end, ec] = std::from_chars(last.data(), last.data() + last.size(), h);
    // The end check refuses trailing text such as 12x. -1 is accepted and means that nothing was
    // seen yet: the stream starts at height 0.
    if (ec != std::errc{} || end != last.data() + last.size() || h < -1) return false;
    after = h;
    return true;
  }
  if (from_given) {
    if (!from || *from < 0) return false;
    // Subscribe starts at after + 1, so fromHeight=100 becomes 99. fromHeight=0 becomes -1, which
    // replays from 0, unlike nullopt, which is live only.
    after = *from - 1;
  }
  return true;
}

}  // namespace

Action EventController::Headers(http::Context& c) {
  std::optional<int64_t> after;
  if (!ResumePoint(c, after))
    co_return Problem(422, "Unprocessable Content",
                      "Last-Event-ID and fromHeight are heights (whole numbers, 0 or more).");
  if (!s.events) co_return NotFollowing();
  co_return co_await s.events->headers.Subscribe(after);
}

Action EventController::Blocks(http::Context& c) {
  std::optional<int64_t> after;
  const bool ok = ResumePoint(c, after);
  // Tells an absent detail, which means false, from one that does not parse, which is refused.
  const bool detail_given = !c.GetView("detail").empty();
  const auto detail = c.GetBool("detail");
  if (!ok || (detail_given && !detail))
    co_return Problem(422, "Unprocessable Content",
                      "Last-Event-ID and fromHeight are heights; detail is true or false.");
  if (!s.events) co_return NotFollowing();
  auto& stream = detail.value_or(false) ? s.events->blocks_detail : s.events->blocks;
  co_return co_await stream.Subscribe(after);
}

Action EventController::Tx(http::Context& c) {
  const std::string hash = c.GetString("txHash");
  const auto confirmations = c.GetInt32("confirmations");
  const auto wait = c.GetInt32("waitSeconds");
  if (hash.empty() || hash.size() > kMaxHash || (confirmations && *confirmations < 1) || (wait && *wait < 0))
    co_return Problem(422, "Unprocessable Content",
                      "txHash is required; confirmations is 1 or more; waitSeconds 0 or more.");
  if (!s.events) co_return NotFollowing();
  const std::string key = chain::NormalHash(hash);
  if (key.empty())
    co_return Problem(422, "Unprocessable Content", "txHash is 1 to 128 hex digits, with or without 0x.");
  // The stream, the waiter slot and the listener each have a limit. All three are obtained before
  // anything is spawned, so a refusal is still an ordinary answer and not a stream that breaks
  // off.
  auto stream = s.events->streams.Open("tx", http::EventStreamOptions{});
  if (!stream) co_return http::TooManySubscribers(s.events->streams.max());
  auto slot = s.follower.Reserve();
  if (!slot) co_return http::TooManySubscribers(s.follower.options().max_waiters);
  auto follow = TxStream::Open(s.follower, stream);
  if (!follow) co_return http::TooManySubscribers(s.follower.options().max_listeners);
  const int64_t k = confirmations.value_or(1);
  const std::chrono::seconds limit{s.settings.max_tx_wait};
  // waitSeconds can only shorten the limit: with max_tx_wait at 60, 10 gives 10 seconds, while 300
  // or no value gives 60.
  const auto deadline = std::chrono::steady_clock::now() +
                        (wait ? std::min<std::chrono::seconds>(std::chrono::seconds(*wait), limit) : limit);
  // Follow goes on after this action has returned its answer, so it takes over the listener and
  // the slot and is handed nothing of the request context.
  boost::asio::co_spawn(co_await boost::asio::this_coro::executor,
                        TxStream::Follow(std::move(follow), std::move(slot), key, k, deadline), boost::asio::detached);
  co_return http::StreamAnswer(std::move(stream));
}

}  // namespace vg::controllers
