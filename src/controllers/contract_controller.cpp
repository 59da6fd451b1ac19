#include "controllers/contract_controller.hpp"

namespace vg::controllers {

http::Answer ContractController::Invoke(http::Context&) { return http::NotImplemented(); }

}  // namespace vg::controllers
