#pragma once
#include "http/answer.hpp"
#include "http/context.hpp"

namespace vg::controllers {

// Actions of /v1/wallet. A fresh controller serves each request; it holds no state.
struct WalletController {
  http::Answer Lock(http::Context& ctx);
  http::Answer UnLock(http::Context& ctx);
  http::Answer MergeBalance(http::Context& ctx);
  http::Answer WalletStatus(http::Context& ctx);
  http::Answer WalletListTxs(http::Context& ctx);
  http::Answer ModifyPwd(http::Context& ctx);
};

}  // namespace vg::controllers
