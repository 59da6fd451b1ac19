#include "controllers/peer_controller.hpp"

#include "controllers/ledger_helpers.hpp"
#include "rpc/records.hpp"

namespace vg::controllers {

http::Answer PeerController::GetPeers(http::Context&) {
  rpc::RpcCtx<rpc::NoParams, rpc::PeerList> ctx(ledger::NodeUrl(), "Vantrel.GetPeerInfo");
  return ledger::Reply(ctx);
}

}  // namespace vg::controllers
