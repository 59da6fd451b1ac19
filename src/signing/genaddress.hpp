#pragma once
// The service's signing identities: a fresh secp256k1 key for every
// transaction it sends, and the signed transaction's hex form.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "ledger/crypto/crypto.hpp"

namespace vg::signing {

// A new secp256k1 private key from the process random source and the address
// text of its public key. The key is stored nowhere; its secret is wiped when
// the last reference goes. Throws ledger::FatalError when the driver is
// missing or the random source fails.
std::pair<std::string, ledger::crypto::PrivKeyPtr> Genaddress();

// A ledger transaction {execer, payload, fee 1000000, expire 0, nonce, to =
// the fresh address} signed with scheme 1 by a fresh Genaddress key, encoded
// and written as "0x" + lower-case hex. The key is used for this one
// signature and dropped. Throws as Genaddress does.
std::string SignedTxHex(std::string_view execer, std::string_view payload, int64_t nonce);

// The same signed transaction with its hash ("0x" + the hex of the SHA-256 of
// its encoding without the signature, as the node names it): a send that may
// be retried keeps both before the node sees the transaction.
struct SignedTx {
  std::string hex;
  std::string hash;
};
SignedTx SignTx(std::string_view execer, std::string_view payload, int64_t nonce);

// The fee of every transaction the service sends, in base units.
inline constexpr int64_t kTxFee = 1000000;

}  // namespace vg::signing
