#pragma once
// Hex text and digests used by transactions and addresses.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "ledger/common/bytes.hpp"

namespace vg::ledger::common {

// "0x" followed by lower-case hex, two digits per byte; "0x0" for no bytes.
std::string ToHex(ByteView b);
// Lower-case hex, two digits per byte, no prefix.
std::string Bytes2Hex(ByteView b);
// Hex digits (an optional "0x" prefix, either letter case) back to bytes;
// nullopt for an odd count or a non-hex character.
std::optional<Bytes> HexToBytes(std::string_view text);

// SHA-256 of b.
std::array<uint8_t, 32> Sha256(ByteView b);
// SHA-256 of the SHA-256 of b.
std::array<uint8_t, 32> Sha2Sum(ByteView b);
// RIPEMD-160 of the SHA-256 of b.
std::array<uint8_t, 20> Rimp160AfterSha256(ByteView b);

}  // namespace vg::ledger::common
