#pragma once
#include "controllers/services.hpp"
#include "http/context.hpp"

namespace vg::controllers {

// Actions of /v1/server. A fresh controller serves each request; it holds only its services.
struct ServerController {
  Services& s;
  Action DeployChain(http::Context& ctx);
  Action StopChain(http::Context& ctx);
  Action ClearChain(http::Context& ctx);
};

}  // namespace vg::controllers
