#pragma once
#include "http/answer.hpp"
#include "http/context.hpp"

namespace vg::controllers {

// Actions of /v1/peer. A fresh controller serves each request; it holds no state.
struct PeerController {
  http::Answer GetPeers(http::Context& ctx);
};

}  // namespace vg::controllers
