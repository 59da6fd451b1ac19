/*
 * Builds and signs a transaction with a key drawn for it alone, then returns its hex and hash.
 * Driver and key generation errors become exceptions here, so no caller gets a half-made
 * transaction.
 */
#include "signing/genaddress.hpp"

#include "ledger/account/address.hpp"
#include "ledger/common/common.hpp"
#include "ledger/crypto/secp256k1/secp256k1.hpp"
#include "ledger/types/transaction.hpp"

namespace vg::signing {

std::pair<std::string, ledger::crypto::PrivKeyPtr> Genaddress() {
  auto driver = ledger::crypto::New(ledger::crypto::secp256k1::Name);
  if (!driver) throw ledger::FatalError(driver.error().message);
  auto priv = (*driver)->GenKey();
  if (!priv) throw ledger::FatalError(priv.error().message);
  auto addr = ledger::account::PubKeyToAddress((*priv)->PubKey()->Bytes());
  return {addr.String(), std::move(*priv)};
}

// Drops the hash; a caller that may retry needs SignTx, since calling this again draws another key
// and makes a different transaction.
std::string SignedTxHex(std::string_view execer, std::string_view payload, int64_t nonce) {
  return SignTx(execer, payload, nonce).hex;
}

SignedTx SignTx(std::string_view execer, std::string_view payload, int64_t nonce) {
  ledger::types::Transaction tx;
  tx.execer = ledger::ToBytes(execer);
  tx.payload = ledger::ToBytes(payload);
  tx.fee = kTxFee;
  tx.expire = 0;
  tx.nonce = nonce;
  {
    auto [address, priv] = Genaddress();
    tx.to = std::move(address);
    // Comes after every other field is set, including to: a change made after signing would not
    // match the signature.
    tx.Sign(ledger::crypto::secp256k1::SignatureType, *priv);
  }  // the only reference to the key ends here, which wipes it
  const auto hash = tx.Hash();
  return {ledger::common::ToHex(ledger::types::Encode(tx)), ledger::common::ToHex(hash)};
}

}  // namespace vg::signing
