#pragma once
// Where a transaction stands, as getTxStatus answers it and the chain
// follower settles it for its waiters.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "json/json.hpp"

namespace vg::chain {

// The receipt kind of a transaction that ran and changed the state.
inline constexpr int32_t kExecOk = 2;

struct TxStatus {
  std::string txHash;
  std::string state = "notFound";  // "included" or "notFound"
  // Set only when included.
  std::optional<int64_t> height;
  std::optional<int64_t> index;
  std::optional<int64_t> blockTime;
  std::optional<int64_t> confirmations;  // the last height - height + 1
  std::optional<bool> ok;                // the receipt's kind is ExecOk
  std::optional<int32_t> receiptTy;
  static constexpr auto JsonFields() {
    constexpr auto kOmit = json::kOmitEmpty;
    return std::tuple{json::Field("txHash", &TxStatus::txHash),
                      json::Field("state", &TxStatus::state),
                      json::Field("height", &TxStatus::height, kOmit),
                      json::Field("index", &TxStatus::index, kOmit),
                      json::Field("blockTime", &TxStatus::blockTime, kOmit),
                      json::Field("confirmations", &TxStatus::confirmations, kOmit),
                      json::Field("ok", &TxStatus::ok, kOmit),
                      json::Field("receiptTy", &TxStatus::receiptTy, kOmit)};
  }

  bool included() const { return height.has_value(); }
  // Included at `at`, position `pos` in its block, with the receipt kind `ty`.
  void Include(int64_t at, int64_t pos, int64_t time, int32_t ty);
  // Confirmations as seen from the last height `tip` (never below one).
  void ConfirmAt(int64_t tip);
};

// A transaction hash as the follower keys it: lower case with "0x", so that
// a client's "0xAB.." and the node's "0xab.." meet. Empty when `hash` is not
// 1 to 128 hex digits (with or without 0x).
std::string NormalHash(std::string_view hash);

}  // namespace vg::chain
