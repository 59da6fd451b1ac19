#pragma once
#include "controllers/services.hpp"
#include "http/context.hpp"

namespace vg::controllers {

// Actions of /v1/wallet. A controller holds only its services; one serves every request of its route.
struct WalletController {
  Services& s;
  Action Lock(http::Context& ctx);
  Action UnLock(http::Context& ctx);
  Action MergeBalance(http::Context& ctx);
  Action WalletStatus(http::Context& ctx);
  Action WalletListTxs(http::Context& ctx);
  Action ModifyPwd(http::Context& ctx);
};

}  // namespace vg::controllers
