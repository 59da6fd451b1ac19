#include <chrono>
#include <limits>
#include <mutex>
#include <random>

#include "signing/genaddress.hpp"
#include "controllers/input_limits.hpp"
#include "controllers/ledger_helpers.hpp"
#include "controllers/send_once.hpp"
#include "controllers/tx_controller.hpp"
#include "controllers/tx_limits.hpp"
#include "rpc/records.hpp"
#include "rpc/rpc_ctx.hpp"

namespace vg::controllers {
namespace {

// The nonce keeps otherwise equal transactions apart; it needs no secrecy, so
// one clock-seeded generator of the process serves every request, one draw
// under the lock at a time.
int64_t nextNonce() {
  static std::mutex mtx;
  static std::mt19937_64 gen(static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()));
  static std::uniform_int_distribution<int64_t> dist(0, std::numeric_limits<int64_t>::max());
  std::lock_guard lock(mtx);
  return dist(gen);
}

}  // namespace

Action TxController::SendTx(http::Context& c) {
  if (auto refused = RefuseMalformedKey(c)) co_return *std::move(refused);
  if (c.GetView("execerName").size() > kMaxExecer) co_return http::BadRequest();
  std::string execer = c.GetString("execerName");
  const std::string& body = c.RawBody();
  if (execer.empty() || body.empty()) co_return http::BadRequest();
  if (auto refused = RefuseOversizedTx(execer, body.size())) co_return *std::move(refused);

  // Named, not temporaries of the co_await expression (which GCC 12 destroys twice).
  idempotency::Send send = [&node = s.node](std::string hex) { return SendSigned(node, std::move(hex)); };
  Action once = SendOnce(s, c, {}, signing::SignTx(execer, body, nextNonce()), std::move(send));
  co_return co_await std::move(once);
}

}  // namespace vg::controllers
