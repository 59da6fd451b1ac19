#pragma once
#include "controllers/services.hpp"
#include "http/context.hpp"

namespace vg::controllers {

// Actions of /v1/peer. A controller holds only its services; one serves every request of its route.
struct PeerController {
  Services& s;
  Action GetPeers(http::Context& ctx);
};

}  // namespace vg::controllers
