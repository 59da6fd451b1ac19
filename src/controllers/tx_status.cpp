// GET /v1/tx/getTxStatus: where a transaction stands, waiting when asked.
#include <string>

#include "chain/follower.hpp"
#include "controllers/tx_controller.hpp"
#include "controllers/tx_wait.hpp"

namespace vg::controllers {

namespace {
constexpr int64_t kMaxConfirmations = 1000000;
}

Action TxController::GetTxStatus(http::Context& c) {
  // Without txHash: 400 without a body, as every route answers a missing
  // input (the API document holds every 400 to that form); malformed inputs
  // are problems.
  if (c.GetView("txHash").empty()) co_return http::BadRequest();
  const std::string hash = chain::NormalHash(c.GetView("txHash"));
  if (hash.empty()) co_return http::Problem(400, "Bad Request", "txHash must be a hex transaction hash");
  auto wait = ReadWaitSeconds(s, c);
  if (auto* refused = std::get_if<http::Answer>(&wait)) co_return std::move(*refused);
  int64_t confirmations = 1;
  if (!c.GetView("confirmations").empty()) {
    auto k = c.GetInt64("confirmations");
    if (!k || *k < 1 || *k > kMaxConfirmations) {
      co_return http::Problem(400, "Bad Request",
                              "confirmations must be a whole number from 1 to " + std::to_string(kMaxConfirmations));
    }
    confirmations = *k;
  }
  // Named locals only in the wait's arguments: GCC 12 mishandles temporaries there.
  std::chrono::milliseconds how_long{0};
  if (auto* seconds = std::get_if<std::chrono::seconds>(&wait)) how_long = *seconds;
  auto slot = s.follower.Reserve();
  if (!slot) co_return TooManyWaiters(s);
  std::string key = hash;
  auto status = co_await s.follower.WaitTx(std::move(slot), std::move(key), confirmations, how_long);
  if (!status) co_return http::Problem(502, "Bad Gateway", "the node did not answer: " + status.error().message);
  auto body = json::Marshal(*status);
  if (!body) co_return http::InternalFailure();
  co_return http::Answer{200, std::move(*body), "application/json", {}};
}

}  // namespace vg::controllers
