#pragma once
// Transactions the ledger would refuse for their size are refused here first,
// before any key is drawn or anything is signed.
#include <cstddef>
#include <optional>
#include <string_view>

#include "http/answer.hpp"

namespace vg::controllers {

// The answer for a payload that cannot fit the ledger's size limit under
// `execer`: what a node failure of the send gives ("ErrTxMsgSizeTooBig" on
// standard error, and as a JSON text with status 200). nullopt when it may fit.
std::optional<http::Answer> RefuseOversizedTx(std::string_view execer, size_t payload_size);

}  // namespace vg::controllers
