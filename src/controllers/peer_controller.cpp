#include "controllers/peer_controller.hpp"

namespace vg::controllers {

http::Answer PeerController::GetPeers(http::Context&) { return http::NotImplemented(); }

}  // namespace vg::controllers
