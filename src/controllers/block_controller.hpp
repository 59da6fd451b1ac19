#pragma once
#include "controllers/services.hpp"
#include "http/context.hpp"

namespace vg::controllers {

// Actions of /v1/block. A fresh controller serves each request; it holds only its services.
struct BlockController {
  Services& s;
  Action GetLastHeader(http::Context& ctx);
  Action GetBlockHashByHeight(http::Context& ctx);
  Action GetBlockViewByHash(http::Context& ctx);
  Action GetBlockHeaders(http::Context& ctx);
  Action GetBlockList(http::Context& ctx);
};

}  // namespace vg::controllers
