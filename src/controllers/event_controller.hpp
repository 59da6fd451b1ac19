#pragma once
#include "controllers/services.hpp"
#include "http/context.hpp"

namespace vg::controllers {

// Actions of /v1/events: the chain as Server-Sent Events. A controller holds only its services.
struct EventController {
  Services& s;
  Action Headers(http::Context& ctx);
  Action Blocks(http::Context& ctx);
  Action Tx(http::Context& ctx);
};

}  // namespace vg::controllers
