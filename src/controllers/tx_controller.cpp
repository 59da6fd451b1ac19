#include "controllers/tx_controller.hpp"

#include <limits>
#include <string>

#include "controllers/ledger_helpers.hpp"
#include "models/models.hpp"
#include "rpc/ledger_requests.hpp"
#include "rpc/records.hpp"

namespace vg::controllers {
namespace {

// The converted lookup: the transaction detail as indented JSON.
Result<std::string> queryByHash(const std::string& addr, std::string hash) {
  rpc::RpcCtx<rpc::QueryParm, rpc::TransactionDetail, models::TxDetailResult> ctx(
      addr, "Vantrel.QueryTransaction", {std::move(hash)});
  ctx.SetResultCb(models::ParseQueryTxRes);
  return ctx.ReplyData();
}

// The raw lookup: the node's hex encoding written as one JSON text.
Result<std::string> queryByHashOutputHex(const std::string& addr, std::string hash) {
  rpc::RpcCtx<rpc::QueryParm, std::string> ctx(addr, "Vantrel.GetHexTxByHash", {std::move(hash)});
  return ctx.ReplyData();
}

}  // namespace

http::Answer TxController::QueryTxByHash(http::Context& c) {
  std::string hash = c.GetString("txHash");
  auto raw = c.GetBool("isRawHex");
  if (hash.empty() || !raw) return http::BadRequest();
  auto bytes = *raw ? queryByHashOutputHex(ledger::NodeUrl(), std::move(hash))
                    : queryByHash(ledger::NodeUrl(), std::move(hash));
  if (!bytes) return http::ErrorText(bytes.error().message);
  return http::PassThrough(std::move(*bytes));
}

http::Answer TxController::QueryTxByAddr(http::Context& c) {
  rpc::types::ReqAddr param{c.GetString("addr"),         ledger::Int32Input(c, "flag"),
                            ledger::Int32Input(c, "count"), ledger::Int32Input(c, "direction"),
                            ledger::Int64Input(c, "height"), ledger::Int64Input(c, "index")};
  rpc::RpcCtx<rpc::types::ReqAddr, rpc::ReplyTxInfos> ctx(ledger::NodeUrl(), "Vantrel.GetTxByAddr",
                                                          std::move(param));
  return ledger::Reply(ctx);
}

}  // namespace vg::controllers
