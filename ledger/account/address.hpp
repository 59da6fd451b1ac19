#pragma once
// Ledger addresses: Base58 of version 0, RIPEMD-160(SHA-256(pubkey)) and a
// four-byte double-SHA-256 checksum.
#include <array>
#include <string>
#include <string_view>

#include "ledger/common/bytes.hpp"

namespace vg::ledger::account {

inline constexpr std::string_view AddressSeed = "address seed bytes for public key";
inline constexpr size_t MaxExecNameLength = 100;

struct Address {
  uint8_t Version = 0;
  std::array<uint8_t, 20> Hash160{};
  Bytes Checksum;        // empty until String() computes it
  Bytes Pubkey;          // the key bytes the address was made from
  std::string Enc58str;  // empty until String() computes it

  // The address text, computed once and cached (not thread-safe while the
  // cache is being filled).
  std::string String();
};

// Any byte string is accepted.
Address PubKeyToAddress(ByteView pub);
// The address of an executor; FatalError "name too long" above 100 bytes.
Address ExecAddress(std::string_view name);

// Base58 with the Bitcoin alphabet; one '1' per leading zero byte.
std::string Base58Encode(ByteView b);

}  // namespace vg::ledger::account
