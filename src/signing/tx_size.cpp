#include "signing/tx_size.hpp"

#include "signing/genaddress.hpp"
#include "ledger/crypto/secp256k1/secp256k1.hpp"
#include "ledger/types/transaction.hpp"

namespace vg::signing {
namespace {

int64_t VarintSize(uint64_t v) {
  int64_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}

// A length-delimited field of `len` bytes; proto3 leaves an empty one out.
int64_t LenField(uint64_t len) { return len == 0 ? 0 : 1 + VarintSize(len) + static_cast<int64_t>(len); }

// Shortest strict DER signature (30 06 02 01 r 02 01 s).
constexpr uint64_t kShortestSignature = 8;
// Shortest address text: 25 bytes, each leading zero byte one '1'.
constexpr uint64_t kShortestAddress = 25;

}  // namespace

int64_t MinSignedTxSize(std::string_view execer, size_t payload_size) {
  const int64_t signature_record = 2  // ty = 1
                                   + LenField(ledger::crypto::secp256k1::PubKeyLen) + LenField(kShortestSignature);
  return LenField(execer.size()) + LenField(payload_size) + 1 + VarintSize(static_cast<uint64_t>(signature_record)) +
         signature_record +                               // present even when empty
         1 + VarintSize(static_cast<uint64_t>(kTxFee)) +  // fee; expire and nonce 0
         LenField(kShortestAddress);
}

Result<void> CheckTxFits(std::string_view execer, size_t payload_size) {
  if (MinSignedTxSize(execer, payload_size) > ledger::types::MaxTxSize) {
    return Fail(ledger::types::ErrTxMsgSizeTooBig.message);
  }
  return {};
}

}  // namespace vg::signing
