#pragma once
#include "http/answer.hpp"
#include "http/context.hpp"

namespace vg::controllers {

// Actions of /v1/account. A fresh controller serves each request; it holds no state.
struct AccountController {
  http::Answer GetAccounts(http::Context& ctx);
  http::Answer CreateAccount(http::Context& ctx);
  http::Answer Transfer(http::Context& ctx);
  http::Answer SetLabel(http::Context& ctx);
  http::Answer GetBalance(http::Context& ctx);
  http::Answer ImportKey(http::Context& ctx);
};

}  // namespace vg::controllers
