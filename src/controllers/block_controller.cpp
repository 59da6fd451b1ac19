#include "controllers/block_controller.hpp"

namespace vg::controllers {

http::Answer BlockController::GetLastHeader(http::Context&) { return http::NotImplemented(); }
http::Answer BlockController::GetBlockHashByHeight(http::Context&) { return http::NotImplemented(); }
http::Answer BlockController::GetBlockViewByHash(http::Context&) { return http::NotImplemented(); }
http::Answer BlockController::GetBlockHeaders(http::Context&) { return http::NotImplemented(); }
http::Answer BlockController::GetBlockList(http::Context&) { return http::NotImplemented(); }

}  // namespace vg::controllers
