#pragma once
#include "controllers/services.hpp"
#include "http/context.hpp"

namespace vg::controllers {

// Actions of /v1/block. A controller holds only its services; one serves every request of its route.
struct BlockController {
  Services& s;
  Action GetLastHeader(http::Context& ctx);
  Action GetBlockHashByHeight(http::Context& ctx);
  Action GetBlockViewByHash(http::Context& ctx);
  Action GetBlockHeaders(http::Context& ctx);
  Action GetBlockList(http::Context& ctx);
};

}  // namespace vg::controllers
