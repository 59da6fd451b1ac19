#include "controllers/tx_controller.hpp"

#include <limits>
#include <string>

#include "controllers/input_limits.hpp"
#include "controllers/ledger_helpers.hpp"
#include "convert/convert.hpp"
#include "rpc/ledger_requests.hpp"
#include "rpc/records.hpp"

namespace vg::controllers {
namespace {

// The converted lookup: the transaction detail as indented JSON.
Action queryByHash(const rpc::NodeEndpoint& node, std::string hash) {
  rpc::RpcCtx<rpc::QueryParm, rpc::TransactionDetail, convert::TxDetailResult> ctx(node, "Vantrel.QueryTransaction",
                                                                                   {std::move(hash)});
  // Set before the move below, since ctx must not be used after it.
  ctx.SetResultCb(convert::ParseQueryTxRes);
  return AnswerOf(std::move(ctx));
}

// The raw lookup: the node's hex encoding written as one JSON text.
Action queryByHashOutputHex(const rpc::NodeEndpoint& node, std::string hash) {
  rpc::RpcCtx<rpc::QueryParm, std::string> ctx(node, "Vantrel.GetHexTxByHash", {std::move(hash)});
  return AnswerOf(std::move(ctx));
}

}  // namespace

Action TxController::QueryTxByHash(http::Context& c) {
  if (c.GetView("txHash").size() > kMaxHash) return vg::Ready(http::BadRequest());
  std::string hash = c.GetString("txHash");
  auto raw = c.GetBool("isRawHex");
  if (hash.empty() || !raw) return vg::Ready(http::BadRequest());
  if (*raw) return queryByHashOutputHex(s.node, std::move(hash));
  return queryByHash(s.node, std::move(hash));
}

Action TxController::QueryTxByAddr(http::Context& c) {
  if (c.GetView("addr").size() > kMaxAddress) return vg::Ready(http::BadRequest());
  rpc::types::ReqAddr param{c.GetString("addr"),        Int32Input(c, "flag"),   Int32Input(c, "count"),
                            Int32Input(c, "direction"), Int64Input(c, "height"), Int64Input(c, "index")};
  rpc::RpcCtx<rpc::types::ReqAddr, rpc::ReplyTxInfos> ctx(s.node, "Vantrel.GetTxByAddr", std::move(param));
  return AnswerOf(std::move(ctx));
}

}  // namespace vg::controllers
