#pragma once
// The service's own result records: the node's answers converted, amounts as
// amount text (coins with four decimals), keys mostly in lower case. Fields
// are written in declaration order. Lists built by the converters stay
// std::nullopt until their first element, so that an empty one is null.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "json/json.hpp"
#include "rpc/records.hpp"

namespace vg::convert {

// Leaves the key out of the JSON when the value is empty; without it the key is written in every
// case.
inline constexpr auto kOmit = json::kOmitEmpty;

// How the API document shows an amount text.
inline constexpr json::FieldDoc kAmountText{.description = "Amount text: coins with four decimals",
                                            .example = "1.5000"};

struct AccountResult {
  int32_t currency = 0;
  std::string balance;
  std::string frozen;
  std::string addr;
  static constexpr auto JsonFields() {
    return std::tuple{json::Field("currency", &AccountResult::currency, kOmit),
                      json::Field("balance", &AccountResult::balance, kOmit),
                      json::Field("frozen", &AccountResult::frozen, kOmit),
                      json::Field("addr", &AccountResult::addr, kOmit)};
  }
  static constexpr auto JsonDocs() {
    return std::array{json::KeyDoc{"balance", kAmountText}, json::KeyDoc{"frozen", kAmountText}};
  }
};

struct WalletResult {
  // The converters set this for every wallet; a wallet without an account gets one with zero
  // amounts and no address.
  std::optional<AccountResult> acc;
  std::string label;
  static constexpr auto JsonFields() {
    return std::tuple{json::Field("acc", &WalletResult::acc, kOmit), json::Field("label", &WalletResult::label, kOmit)};
  }
};

struct AccountsResult {
  // nullopt when the node gave no wallets, whether its list was absent or empty.
  std::optional<std::vector<WalletResult>> wallets;
  static constexpr auto JsonFields() { return std::tuple{json::Field("wallets", &AccountsResult::wallets)}; }
};

struct TxResult {
  std::string execer;
  json::Value payload;
  std::string rawpayload;
  std::optional<rpc::Signature> signature;
  std::string fee;
  int64_t expire = 0;
  int64_t nonce = 0;
  std::string to;
  std::string amount;
  std::string from;
  static constexpr auto JsonFields() {
    return std::tuple{json::Field("execer", &TxResult::execer),
                      json::Field("payload", &TxResult::payload),
                      json::Field("rawpayload", &TxResult::rawpayload),
                      json::Field("signature", &TxResult::signature),
                      json::Field("fee", &TxResult::fee),
                      json::Field("expire", &TxResult::expire),
                      json::Field("nonce", &TxResult::nonce),
                      json::Field("to", &TxResult::to),
                      json::Field("amount", &TxResult::amount, kOmit),
                      json::Field("from", &TxResult::from, kOmit)};
  }
  static constexpr auto JsonDocs() {
    return std::array{
        json::KeyDoc{"payload",
                     {.description = "The node's decoded action; transfer amounts rewritten as amount text"}},
        json::KeyDoc{"fee", kAmountText}, json::KeyDoc{"amount", kAmountText}};
  }
};

// A balance change of one account.
struct ReceiptAccountTransfer {
  // prev and current are read apart from each other, so one can be missing while the other is
  // written.
  std::optional<AccountResult> prev;
  std::optional<AccountResult> current;
  static constexpr auto JsonFields() {
    return std::tuple{json::Field("prev", &ReceiptAccountTransfer::prev, kOmit),
                      json::Field("current", &ReceiptAccountTransfer::current, kOmit)};
  }
};

// A balance change of one account held under an executor.
struct ReceiptExecAccountTransfer {
  // Read from the node's "execaddr" member but written as "execAddr"; the two spellings must not
  // be swapped.
  std::string execAddr;
  std::optional<AccountResult> prev;
  std::optional<AccountResult> current;
  static constexpr auto JsonFields() {
    return std::tuple{json::Field("execAddr", &ReceiptExecAccountTransfer::execAddr, kOmit),
                      json::Field("prev", &ReceiptExecAccountTransfer::prev, kOmit),
                      json::Field("current", &ReceiptExecAccountTransfer::current, kOmit)};
  }
};

struct ReceiptLog {
  int32_t ty = 0;
  std::string tyname;
  // The content: the node's value as it came, or one of the two transfer
  // records above (written in their own member order).
  std::variant<json::Value, ReceiptAccountTransfer, ReceiptExecAccountTransfer> log;
  std::string rawlog;
  static constexpr auto JsonFields() {
    return std::tuple{json::Field("ty", &ReceiptLog::ty), json::Field("tyname", &ReceiptLog::tyname),
                      json::Field("log", &ReceiptLog::log), json::Field("rawlog", &ReceiptLog::rawlog)};
  }
  static constexpr auto JsonDocs() {
    return std::array{json::KeyDoc{
        "log",
        {.description =
             "Typed account change (prev/current, execAddr) for balance logs; the node's content otherwise"}}};
  }
};

struct ReceiptData {
  int32_t ty = 0;
  std::string tyname;
  // Never a partial list: one log of an unknown type drops the whole receipt. It is null when
  // there are no logs.
  std::optional<std::vector<ReceiptLog>> logs;
  static constexpr auto JsonFields() {
    return std::tuple{json::Field("ty", &ReceiptData::ty), json::Field("tyname", &ReceiptData::tyname),
                      json::Field("logs", &ReceiptData::logs)};
  }
};

struct BlockResult {
  int64_t version = 0;
  std::string parenthash;
  std::string txhash;
  std::string statehash;
  int64_t height = 0;
  int64_t blocktime = 0;
  // In the node's order; null when the block lists no transactions.
  std::optional<std::vector<TxResult>> txs;
  static constexpr auto JsonFields() {
    return std::tuple{
        json::Field("version", &BlockResult::version), json::Field("parenthash", &BlockResult::parenthash),
        json::Field("txhash", &BlockResult::txhash),   json::Field("statehash", &BlockResult::statehash),
        json::Field("height", &BlockResult::height),   json::Field("blocktime", &BlockResult::blocktime),
        json::Field("txs", &BlockResult::txs)};
  }
};

struct BlockDetailResult {
  // null when the node's entry has no block; receipts are converted even then.
  std::optional<BlockResult> block;
  // null entries where a receipt did not convert
  std::optional<std::vector<std::optional<ReceiptData>>> receipts;
  static constexpr auto JsonFields() {
    return std::tuple{json::Field("block", &BlockDetailResult::block),
                      json::Field("receipts", &BlockDetailResult::receipts)};
  }
};

struct BlockDetailsResult {
  // One entry for each block read, in the order of arrival.
  std::optional<std::vector<BlockDetailResult>> items;
  static constexpr auto JsonFields() { return std::tuple{json::Field("items", &BlockDetailsResult::items)}; }
};

struct TxDetailResult {
  std::optional<TxResult> tx;
  std::optional<ReceiptData> receipt;
  std::vector<std::string> proofs;
  int64_t height = 0;
  int64_t index = 0;
  int64_t blocktime = 0;
  std::string amount;
  std::string fromaddr;
  std::string actionname;
  static constexpr auto JsonFields() {
    return std::tuple{json::Field("tx", &TxDetailResult::tx),
                      json::Field("receipt", &TxDetailResult::receipt),
                      json::Field("proofs", &TxDetailResult::proofs, kOmit),
                      json::Field("height", &TxDetailResult::height),
                      json::Field("index", &TxDetailResult::index),
                      json::Field("blocktime", &TxDetailResult::blocktime),
                      json::Field("amount", &TxDetailResult::amount),
                      json::Field("fromaddr", &TxDetailResult::fromaddr),
                      json::Field("actionname", &TxDetailResult::actionname)};
  }
  static constexpr auto JsonDocs() { return std::array{json::KeyDoc{"amount", kAmountText}}; }
};

struct WalletTxDetailResult {
  std::optional<TxResult> tx;
  std::optional<ReceiptData> receipt;
  int64_t height = 0;
  int64_t index = 0;
  int64_t blocktime = 0;
  std::string amount;
  std::string fromaddr;
  std::string txhash;
  std::string actionname;
  static constexpr auto JsonFields() {
    return std::tuple{json::Field("tx", &WalletTxDetailResult::tx),
                      json::Field("receipt", &WalletTxDetailResult::receipt),
                      json::Field("height", &WalletTxDetailResult::height),
                      json::Field("index", &WalletTxDetailResult::index),
                      json::Field("blocktime", &WalletTxDetailResult::blocktime),
                      json::Field("amount", &WalletTxDetailResult::amount),
                      json::Field("fromaddr", &WalletTxDetailResult::fromaddr),
                      json::Field("txhash", &WalletTxDetailResult::txhash),
                      json::Field("actionname", &WalletTxDetailResult::actionname)};
  }
  static constexpr auto JsonDocs() { return std::array{json::KeyDoc{"amount", kAmountText}}; }
};

struct WalletTxDetailsResult {
  // The key keeps its capital letter, unlike most keys here. It is null when the wallet has no
  // transactions to list.
  std::optional<std::vector<WalletTxDetailResult>> txDetails;
  static constexpr auto JsonFields() { return std::tuple{json::Field("txDetails", &WalletTxDetailsResult::txDetails)}; }
};

}  // namespace vg::convert
