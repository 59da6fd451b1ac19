#pragma once
// The longest text inputs that the node's formats allow. A longer input is
// answered 400 before it is copied or sent, so that a 64 MiB form field never
// travels to the node in several copies.
#include <cstddef>

#include "ledger/types/transaction.hpp"

namespace vg::controllers {

// An address is the base58 text of 25 bytes (at most 35 characters); room is
// left for other spellings of an address, such as "0x" and 40 hex digits.
inline constexpr std::size_t kMaxAddress = 64;
// A block or transaction hash: "0x" and the hex of 32 bytes, with room to spare.
inline constexpr std::size_t kMaxHash = 130;
// The node refuses executor names over 100 bytes ("name too long").
inline constexpr std::size_t kMaxExecer = 100;
// Labels, passwords and private keys: short texts of the wallet.
inline constexpr std::size_t kMaxLabel = 1024;
inline constexpr std::size_t kMaxPassword = 1024;
inline constexpr std::size_t kMaxPrivateKey = 256;
inline constexpr std::size_t kMaxTokenSymbol = 64;
// Amounts and flags are short numbers and words.
inline constexpr std::size_t kMaxNumberText = 64;
// A note travels in a transaction, which holds at most MaxTxSize bytes.
inline constexpr std::size_t kMaxNote = static_cast<std::size_t>(ledger::types::MaxTxSize);

}  // namespace vg::controllers
