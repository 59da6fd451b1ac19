#pragma once
#include "controllers/services.hpp"
#include "http/context.hpp"

namespace vg::controllers {

// Actions of /v1/contract. A controller holds only its services; one serves every request of its route.
struct ContractController {
  Services& s;
  Action Invoke(http::Context& ctx);
};

}  // namespace vg::controllers
