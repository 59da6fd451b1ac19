#pragma once
#include "controllers/services.hpp"
#include "http/context.hpp"

namespace vg::controllers {

// Actions of /v1/account. A controller holds only its services; one serves every request of its route.
struct AccountController {
  Services& s;
  Action GetAccounts(http::Context& ctx);
  Action CreateAccount(http::Context& ctx);
  Action Transfer(http::Context& ctx);
  Action SetLabel(http::Context& ctx);
  Action GetBalance(http::Context& ctx);
  Action ImportKey(http::Context& ctx);
};

}  // namespace vg::controllers
