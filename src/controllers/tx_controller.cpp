#include "controllers/tx_controller.hpp"

namespace vg::controllers {

http::Answer TxController::QueryTxByHash(http::Context&) { return http::NotImplemented(); }
http::Answer TxController::QueryTxByAddr(http::Context&) { return http::NotImplemented(); }

}  // namespace vg::controllers
