#include "controllers/block_controller.hpp"

#include <string>

#include "controllers/ledger_helpers.hpp"
#include "models/models.hpp"
#include "rpc/ledger_requests.hpp"
#include "rpc/records.hpp"

namespace vg::controllers {

using ledger::NodeUrl;
using ledger::Reply;

http::Answer BlockController::GetLastHeader(http::Context&) {
  rpc::RpcCtx<rpc::NoParams, rpc::Header> ctx(NodeUrl(), "Vantrel.GetLastHeader");
  return Reply(ctx);
}

http::Answer BlockController::GetBlockHashByHeight(http::Context& c) {
  auto height = c.GetInt64("height");
  if (!height) return http::BadRequest();
  rpc::RpcCtx<rpc::types::ReqInt, rpc::ReplyHash> ctx(NodeUrl(), "Vantrel.GetBlockHash", {*height});
  return Reply(ctx);
}

http::Answer BlockController::GetBlockViewByHash(http::Context& c) {
  std::string hash = c.GetString("blockHash");
  if (hash.empty()) return http::BadRequest();
  rpc::RpcCtx<rpc::QueryParm, rpc::BlockOverview> ctx(NodeUrl(), "Vantrel.GetBlockOverview", {std::move(hash)});
  return Reply(ctx);
}

http::Answer BlockController::GetBlockHeaders(http::Context& c) {
  auto start = c.GetInt64("startHeight");
  auto end = c.GetInt64("endHeight");
  auto detail = c.GetBool("detail");
  if (!start || !end || !detail) return http::BadRequest();
  rpc::RpcCtx<rpc::types::ReqBlocks, rpc::Headers> ctx(NodeUrl(), "Vantrel.GetHeaders", {*start, *end, *detail});
  return Reply(ctx);
}

http::Answer BlockController::GetBlockList(http::Context& c) {
  auto start = c.GetInt64("startHeight");
  auto end = c.GetInt64("endHeight");
  auto detail = c.GetBool("detail");
  if (!start || !end || !detail) return http::BadRequest();
  rpc::RpcCtx<rpc::BlockParam, rpc::BlockDetails, models::BlockDetailsResult> ctx(NodeUrl(), "Vantrel.GetBlocks",
                                                                                  {*start, *end, *detail});
  ctx.SetResultCb(models::ParseBlockDetail);
  return Reply(ctx);
}

}  // namespace vg::controllers
