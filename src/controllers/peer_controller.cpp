#include "controllers/peer_controller.hpp"

#include "controllers/ledger_helpers.hpp"
#include "rpc/records.hpp"

namespace vg::controllers {

Action PeerController::GetPeers(http::Context&) {
  rpc::RpcCtx<rpc::NoParams, rpc::PeerList> ctx(s.node, "Vantrel.GetPeerInfo");
  co_return co_await AnswerOf(ctx);
}

}  // namespace vg::controllers
