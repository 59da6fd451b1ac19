#pragma once
#include "controllers/services.hpp"
#include "http/context.hpp"

namespace vg::controllers {

// Actions of /v1/contract. A fresh controller serves each request; it holds only its services.
struct ContractController {
  Services& s;
  Action Invoke(http::Context& ctx);
};

}  // namespace vg::controllers
