#include "controllers/tx_wait.hpp"

#include <string>

#include "chain/follower.hpp"
#include "json/value.hpp"

namespace vg::controllers {

namespace {

// The transaction hash a send answered: one JSON text (sendTX, invoke) or
// {"hash": ...} (transfer); empty for an error text or anything else.
std::string SentHash(const http::Answer& a) {
  if (a.status != 200 || a.body.empty()) return {};
  auto v = json::Parse(a.body);
  if (!v) return {};
  const json::Value* h = v->is_string() ? &*v : v->find("hash");
  if (h == nullptr || !h->is_string()) return {};
  return chain::NormalHash(h->as_string());
}

}  // namespace

WaitInput ReadWaitSeconds(const Services& s, const http::Context& c) {
  if (c.GetView("waitSeconds").empty()) return std::nullopt;
  auto n = c.GetInt64("waitSeconds");
  if (!n || *n < 0 || *n > s.settings.max_tx_wait) {
    return http::Problem(400, "Bad Request",
                         "waitSeconds must be a whole number from 0 to " + std::to_string(s.settings.max_tx_wait));
  }
  return std::chrono::seconds(*n);
}

http::Answer TooManyWaiters(const Services& s) {
  auto a = http::Problem(429, "Too Many Requests", "too many requests are waiting for transactions; try again later");
  const int64_t retry = (s.settings.chain_poll_interval + 999) / 1000;
  a.headers.emplace_back("Retry-After", std::to_string(retry < 1 ? 1 : retry));
  return a;
}

Action SendAndWait(Services& s, http::Context& c, const http::Handler& send) {
  if (c.method != "POST") co_return co_await send(c);  // a query of the same route sends nothing
  auto wait = ReadWaitSeconds(s, c);
  if (auto* refused = std::get_if<http::Answer>(&wait)) co_return std::move(*refused);
  if (std::holds_alternative<std::nullopt_t>(wait)) co_return co_await send(c);
  auto slot = s.follower.Reserve();
  if (!slot) co_return TooManyWaiters(s);
  http::Answer answer = co_await send(c);
  std::string hash = SentHash(answer);
  if (hash.empty()) co_return answer;  // nothing was sent: nothing to follow
  const std::chrono::milliseconds how_long = std::get<std::chrono::seconds>(wait);
  const int64_t included = 1;
  auto status = co_await s.follower.WaitTx(std::move(slot), std::move(hash), included, how_long);
  answer.headers.emplace_back("Tx-State", status && status->included() ? "included" : "pending");
  co_return answer;
}

}  // namespace vg::controllers
