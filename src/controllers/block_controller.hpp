#pragma once
#include "http/answer.hpp"
#include "http/context.hpp"

namespace vg::controllers {

// Actions of /v1/block. A fresh controller serves each request; it holds no state.
struct BlockController {
  http::Answer GetLastHeader(http::Context& ctx);
  http::Answer GetBlockHashByHeight(http::Context& ctx);
  http::Answer GetBlockViewByHash(http::Context& ctx);
  http::Answer GetBlockHeaders(http::Context& ctx);
  http::Answer GetBlockList(http::Context& ctx);
};

}  // namespace vg::controllers
