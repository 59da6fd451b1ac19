#pragma once
#include "http/answer.hpp"
#include "http/context.hpp"

namespace vg::controllers {

// Actions of /v1/server. A fresh controller serves each request; it holds no state.
struct ServerController {
  http::Answer DeployChain(http::Context& ctx);
  http::Answer StopChain(http::Context& ctx);
  http::Answer ClearChain(http::Context& ctx);
};

}  // namespace vg::controllers
