#include "controllers/account_controller.hpp"

namespace vg::controllers {

http::Answer AccountController::GetAccounts(http::Context&) { return http::NotImplemented(); }
http::Answer AccountController::CreateAccount(http::Context&) { return http::NotImplemented(); }
http::Answer AccountController::Transfer(http::Context&) { return http::NotImplemented(); }
http::Answer AccountController::SetLabel(http::Context&) { return http::NotImplemented(); }
http::Answer AccountController::GetBalance(http::Context&) { return http::NotImplemented(); }
http::Answer AccountController::ImportKey(http::Context&) { return http::NotImplemented(); }

}  // namespace vg::controllers
