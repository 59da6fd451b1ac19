#pragma once
#include "controllers/services.hpp"
#include "http/context.hpp"

namespace vg::controllers {

// Actions of /v1/server. A controller holds only its services; one serves every request of its route.
struct ServerController {
  Services& s;
  Action DeployChain(http::Context& ctx);
  Action StopChain(http::Context& ctx);
  Action ClearChain(http::Context& ctx);
  Action CheckChain(http::Context& ctx);
};

}  // namespace vg::controllers
