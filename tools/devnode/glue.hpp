#pragma once
// The few ledger-library operations the simulated node needs, behind plain
// functions so the node's logic does not depend on the library's shapes.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "json/value.hpp"
#include "ledger/common/bytes.hpp"
#include "ledger/crypto/crypto.hpp"

namespace vg::devnode::glue {

using ledger::Bytes;
using ledger::crypto::PrivKeyPtr;

// One transaction as the node keeps it.
struct Tx {
  std::string execer;
  Bytes payload;
  int64_t fee = 0;
  int64_t expire = 0;
  int64_t nonce = 0;
  std::string to;
  bool has_sig = false;
  int32_t sig_ty = 0;
  Bytes pubkey;
  Bytes sig;
  std::string from;  // address of the signer's public key; empty when unsigned
  std::string hash;  // "0x" + hex of the transaction hash
  Bytes encoded;     // the full encoding, signature included
};

// A fresh secp256k1 key.
PrivKeyPtr NewKey();
// A secp256k1 key from its 32 bytes in hex (with or without 0x); error texts
// "ErrFromHex" and "ErrPrivkey".
[[nodiscard]] vg::Result<PrivKeyPtr> KeyFromHex(std::string_view hex);
// The address text of a key, or of public key bytes.
std::string AddressOf(const ledger::crypto::PrivKey& key);
std::string AddressOfPub(ledger::ByteView pubkey);
// True for a well-formed address text (Base58 of version 0, hash and checksum).
bool ValidAddress(std::string_view addr);

// Builds a transaction, signs it with key (scheme 1) when key is set, and
// fills hash, from and encoded.
Tx Make(std::string_view execer, Bytes payload, int64_t fee, int64_t nonce, std::string_view to,
        const ledger::crypto::PrivKey* key);

// Decodes the hex text of a sent transaction and applies the node's entry
// checks: signature ("ErrSign"), executor name, size and fee against min_fee
// (the library's error texts). "ErrDecode" when the text is no transaction.
[[nodiscard]] vg::Result<Tx> Accept(std::string_view hex, int64_t min_fee);

// A kept transaction back from its encoding (what Tx::encoded holds), with
// no entry checks: they were made when it was accepted. "ErrDecode" when the
// bytes are no transaction.
[[nodiscard]] vg::Result<Tx> Decode(ledger::ByteView encoded);

// The credit-blacklist action carried in a payload, as JSON with the
// message's keys; "ErrActionDecode" when the bytes are no action.
[[nodiscard]] vg::Result<json::Value> DecodeBlackAction(ledger::ByteView payload);

}  // namespace vg::devnode::glue
