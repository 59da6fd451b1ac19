#include "controllers/tx_controller.hpp"

namespace vg::controllers {

http::Answer TxController::SendTx(http::Context&) { return http::NotImplemented(); }

}  // namespace vg::controllers
