#pragma once
#include "http/answer.hpp"
#include "http/context.hpp"

namespace vg::controllers {

// Actions of /v1/contract. A fresh controller serves each request; it holds no state.
struct ContractController {
  http::Answer Invoke(http::Context& ctx);
};

}  // namespace vg::controllers
