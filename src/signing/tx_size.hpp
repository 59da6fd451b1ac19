#pragma once
// The ledger's size limit, applied before a transaction is made: a payload
// that cannot fit is refused without drawing a key or signing anything.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/error.hpp"

namespace vg::signing {

// The fewest bytes the encoding of SignedTxHex(execer, payload, nonce) can
// take for a payload of `payload_size` bytes, whatever key is drawn: the
// address, the signature and the nonce at their shortest. The real size is at
// most 90 bytes more (a 72-byte signature, a 34-character address, a 10-byte nonce).
int64_t MinSignedTxSize(std::string_view execer, size_t payload_size);

// The ledger's own "ErrTxMsgSizeTooBig" when even MinSignedTxSize is above
// its limit (100,000 encoded bytes); nothing otherwise. A transaction within
// those few bytes of the limit is left to the node, which refuses it with the
// same text.
[[nodiscard]] Result<void> CheckTxFits(std::string_view execer, size_t payload_size);

}  // namespace vg::signing
