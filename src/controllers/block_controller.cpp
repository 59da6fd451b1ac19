#include "controllers/block_controller.hpp"

#include <string>

#include "controllers/input_limits.hpp"
#include "controllers/ledger_helpers.hpp"
#include "convert/convert.hpp"
#include "rpc/ledger_requests.hpp"
#include "rpc/records.hpp"

namespace vg::controllers {

Action BlockController::GetLastHeader(http::Context&) {
  rpc::RpcCtx<rpc::NoParams, rpc::Header> ctx(s.node, "Vantrel.GetLastHeader");
  return AnswerOf(std::move(ctx));
}

Action BlockController::GetBlockHashByHeight(http::Context& c) {
  auto height = c.GetInt64("height");
  // Tests whether a value was read, not what it is, so height 0 is accepted.
  if (!height) return vg::Ready(http::BadRequest());
  rpc::RpcCtx<rpc::types::ReqInt, rpc::ReplyHash> ctx(s.node, "Vantrel.GetBlockHash", {*height});
  return AnswerOf(std::move(ctx));
}

Action BlockController::GetBlockViewByHash(http::Context& c) {
  if (c.GetView("blockHash").size() > kMaxHash) return vg::Ready(http::BadRequest());
  std::string hash = c.GetString("blockHash");
  if (hash.empty()) return vg::Ready(http::BadRequest());
  rpc::RpcCtx<rpc::QueryParm, rpc::BlockOverview> ctx(s.node, "Vantrel.GetBlockOverview", {std::move(hash)});
  return AnswerOf(std::move(ctx));
}

Action BlockController::GetBlockHeaders(http::Context& c) {
  auto start = c.GetInt64("startHeight");
  auto end = c.GetInt64("endHeight");
  auto detail = c.GetBool("detail");
  // All three values are required. A detail of false is valid, because the test looks at the
  // optional and not at the bool inside.
  if (!start || !end || !detail) return vg::Ready(http::BadRequest());
  rpc::RpcCtx<rpc::types::ReqBlocks, rpc::Headers> ctx(s.node, "Vantrel.GetHeaders", {*start, *end, *detail});
  return AnswerOf(std::move(ctx));
}

Action BlockController::GetBlockList(http::Context& c) {
  auto start = c.GetInt64("startHeight");
  auto end = c.GetInt64("endHeight");
  auto detail = c.GetBool("detail");
  if (!start || !end || !detail) return vg::Ready(http::BadRequest());
  // Takes the same inputs as GetBlockHeaders, but reads the reply into its own type, which
  // ParseBlockDetail converts before it is answered.
  rpc::RpcCtx<rpc::BlockParam, convert::BlockDetailsAsRead, convert::BlockDetailsResult> ctx(
      s.node, "Vantrel.GetBlocks", {*start, *end, *detail});
  ctx.SetResultCb(convert::ParseBlockDetail);
  return AnswerOf(std::move(ctx));
}

}  // namespace vg::controllers
