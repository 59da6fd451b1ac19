#pragma once
#include "controllers/services.hpp"
#include "http/context.hpp"

namespace vg::controllers {

// Actions of /v1/tx. A controller holds only its services; one serves every request of its route.
struct TxController {
  Services& s;
  Action QueryTxByHash(http::Context& ctx);
  Action QueryTxByAddr(http::Context& ctx);
  Action SendTx(http::Context& ctx);
  Action GetTxStatus(http::Context& ctx);  // tx_status.cpp
};

}  // namespace vg::controllers
