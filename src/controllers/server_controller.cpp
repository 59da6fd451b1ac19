#include "controllers/server_controller.hpp"

namespace vg::controllers {

http::Answer ServerController::DeployChain(http::Context&) { return http::NotImplemented(); }
http::Answer ServerController::StopChain(http::Context&) { return http::NotImplemented(); }
http::Answer ServerController::ClearChain(http::Context&) { return http::NotImplemented(); }

}  // namespace vg::controllers
