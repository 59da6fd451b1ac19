#include "controllers/wallet_controller.hpp"

namespace vg::controllers {

http::Answer WalletController::Lock(http::Context&) { return http::NotImplemented(); }
http::Answer WalletController::UnLock(http::Context&) { return http::NotImplemented(); }
http::Answer WalletController::MergeBalance(http::Context&) { return http::NotImplemented(); }
http::Answer WalletController::WalletStatus(http::Context&) { return http::NotImplemented(); }
http::Answer WalletController::WalletListTxs(http::Context&) { return http::NotImplemented(); }
http::Answer WalletController::ModifyPwd(http::Context&) { return http::NotImplemented(); }

}  // namespace vg::controllers
