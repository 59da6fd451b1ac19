#pragma once
#include "controllers/services.hpp"
#include "http/context.hpp"

namespace vg::controllers {

// Actions of /v1/peer. A fresh controller serves each request; it holds only its services.
struct PeerController {
  Services& s;
  Action GetPeers(http::Context& ctx);
};

}  // namespace vg::controllers
