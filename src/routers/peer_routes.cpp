// The routes of /v1/peer (PeerController).
#include "controllers/peer_controller.hpp"
#include "routers/route_parts.hpp"

namespace vg::routers {
namespace {

using controllers::PeerController;

Route GetPeers() {
  return {.path = "/v1/peer/getPeers",
          .tag = "peer",
          .scope = http::kScopeRead,
          .bind = Bind<PeerController, &PeerController::GetPeers>,
          .operations = {{
              .method = "GET",
              .operation_id = "getPeers",
              .summary = "The node's peers",
              .outputs = LedgerAnswers("PeerList", "The peer list"),
          }}};
}

}  // namespace

std::vector<Route> PeerRoutes() { return {GetPeers()}; }

}  // namespace vg::routers
