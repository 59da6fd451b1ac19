#pragma once
// Result conversion: the node's records into the service's result records.
// The Parse* functions are result callbacks of rpc::RpcCtx; each takes the
// filled reply record (and may move values out of it: the reply lives for one
// request only) and returns the converted record.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "convert/results.hpp"
#include "rpc/ledger_requests.hpp"
#include "rpc/records.hpp"

namespace vg::convert {

// 1 coin in base units.
inline constexpr int64_t kCoin = 100000000;

// Amount text: units / 100000000.0 in double precision, written with exactly
// four decimals, rounded to nearest from the exact binary quotient with ties
// to even; "-0.0000" for a small negative.
std::string AmountText(double units);
std::string AmountText(int64_t units);

// Account amounts as amount text (divisor in base units); an absent account
// gives currency 0, "0.0000" twice and no address.
AccountResult decodeAccount(const std::optional<rpc::Account>& acc, int64_t divisor);

// The account under `member` ("prev" or "current") of the log's content.
// Absent (nullopt) when the content is not an object or the member is missing
// or not an object; inside it, members of another kind read as 0 or "".
std::optional<rpc::Account> constructAccFromLog(const rpc::ReceiptLogResult& log, std::string_view member);

// A receipt with its logs converted; nullopt when a log has a type number that
// is not decoded (the warning is logged and the whole receipt is dropped).
// A transfer log whose content is not an object is passed through unchanged;
// a missing or malformed "prev"/"current" is left out of its record.
std::optional<ReceiptData> decodeLog(int32_t ty, const std::string& tyName,
                                     std::optional<std::vector<rpc::ReceiptLogResult>>& logs);

// A transaction with amounts as amount text; the payload is moved out of tx
// and rewritten in place.
TxResult decodeTransaction(rpc::Transaction& tx);

// A block list ("Vantrel.GetBlocks", whose result has the shape of
// rpc::BlockDetails) converted block by block as the node's answer is read,
// so that the node's records of the whole list are never held at once: read
// the result into BlockDetailsAsRead, call AfterRead, then take the list with
// ParseBlockDetail.
//
// The warnings of the conversion (a receipt log of an unknown kind) wait in
// the sink until AfterRead logs them, in the order they came: an answer can
// then be read before it is known to be a result, and a read that is thrown
// away (the record made anew) has logged nothing.
struct BlockListSink {
  BlockDetailsResult out;
  std::vector<int32_t> undecoded;      // the kinds of the held warnings
  void Clear() { out.items.reset(); }  // what was held stays: it was met
  void operator()(rpc::BlockDetail&& d);
  void LogHeldWarnings();
};
struct BlockDetailsAsRead {
  json::Each<rpc::BlockDetail, BlockListSink> items;
  // Once the result has been read into the record, whether the read
  // succeeded or not.
  void AfterRead() { items.sink.LogHeldWarnings(); }
  static constexpr auto JsonFields() { return std::tuple{json::Field("items", &BlockDetailsAsRead::items)}; }
};

[[nodiscard]] Result<BlockDetailsResult> ParseBlockDetail(BlockDetailsAsRead& reply);
[[nodiscard]] Result<TxDetailResult> ParseQueryTxRes(rpc::TransactionDetail& reply);
[[nodiscard]] Result<WalletTxDetailsResult> ParseWalletTxListRes(rpc::WalletTxDetails& reply);

[[nodiscard]] Result<AccountsResult> ParseListAccountRes(rpc::WalletAccounts& reply);
[[nodiscard]] Result<WalletResult> ParseCreateAccountRes(rpc::WalletAccount& reply);
[[nodiscard]] Result<WalletResult> ParseSetLabelRes(rpc::WalletAccount& reply);
[[nodiscard]] Result<WalletResult> ParseImportKeyRes(rpc::WalletAccount& reply);
// The first account of the list; an empty list is an error.
[[nodiscard]] Result<AccountResult> ParseGetBalanceRes(std::vector<rpc::Account>& reply);

}  // namespace vg::convert
