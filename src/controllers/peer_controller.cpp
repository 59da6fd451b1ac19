/*
 * Asks the node for its peer list and passes the reply on without reading the request.
 */
#include "controllers/peer_controller.hpp"

#include "controllers/ledger_helpers.hpp"
#include "rpc/records.hpp"

namespace vg::controllers {

Action PeerController::GetPeers(http::Context&) {
  rpc::RpcCtx<rpc::NoParams, rpc::PeerList> ctx(s.node, "Vantrel.GetPeerInfo");
  return AnswerOf(std::move(ctx));
}

}  // namespace vg::controllers
