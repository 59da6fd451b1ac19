#pragma once
#include "http/answer.hpp"
#include "http/context.hpp"

namespace vg::controllers {

// Actions of /v1/tx. A fresh controller serves each request; it holds no state.
struct TxController {
  http::Answer QueryTxByHash(http::Context& ctx);
  http::Answer QueryTxByAddr(http::Context& ctx);
  http::Answer SendTx(http::Context& ctx);
};

}  // namespace vg::controllers
