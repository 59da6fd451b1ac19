/*
 * Runs the size check on a payload and turns its failure into a finished answer; a payload that
 * passes gives nullopt.
 */
#include "controllers/tx_limits.hpp"

#include "signing/tx_size.hpp"
#include "rpc/rpc_ctx.hpp"

namespace vg::controllers {

std::optional<http::Answer> RefuseOversizedTx(std::string_view execer, size_t payload_size) {
  auto fits = signing::CheckTxFits(execer, payload_size);
  if (fits) return std::nullopt;
  rpc::detail::PrintCallError(fits.error());
  return http::ErrorText(fits.error().message);
}

}  // namespace vg::controllers
