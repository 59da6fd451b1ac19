/*
 * Plain data records with no logic of their own. RpcCtx sends a parameter record such as
 * BlockParam with the call, has the node's result read into a result record, then writes that
 * record out or hands it to a converter. The block records nest: BlockDetails holds BlockDetail,
 * which holds a Block of Transactions and the ReceiptDataResults with their logs. Plain numbers,
 * flags and texts start at zero, false or empty and cannot tell a missing member from such a
 * value; the optional members can.
 */
#pragma once
// The node's JSON-RPC records: what the node answers and the parameter records
// of the rpc package. Each record lists its fields once (JsonFields), which
// drives both reading the node's answer and writing it back to clients.
//
// Lists are std::optional<std::vector<T>> and nested records std::optional<T>
// so that a list or record the node left out (or sent as null) is written back
// as null, and an empty list as [].
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "json/json.hpp"
#include "rpc/receipt_log.hpp"

namespace vg::rpc {

// Where a single header is nested, as in BlockOverview and Peer, it is optional, so a header the
// node left out stays null instead of becoming one full of zeros.
struct Header {
  int64_t version = 0;
  std::string parentHash;
  std::string txHash;
  std::string stateHash;
  int64_t height = 0;
  int64_t blockTime = 0;
  int64_t txCount = 0;
  std::string hash;
  // Each entry pairs a JSON name with a pointer to member, so the list needs no instance and
  // serves reading and writing alike. A member added to the struct but not listed here is neither
  // read nor written. Renaming the C++ member leaves the JSON as it is; changing the quoted name
  // does not.
  static constexpr auto JsonFields() {
    return std::tuple{json::Field("version", &Header::version), json::Field("parentHash", &Header::parentHash),
                      json::Field("txHash", &Header::txHash),   json::Field("stateHash", &Header::stateHash),
                      json::Field("height", &Header::height),   json::Field("blockTime", &Header::blockTime),
                      json::Field("txCount", &Header::txCount), json::Field("hash", &Header::hash)};
  }
};

struct Signature {
  int32_t ty = 0;
  std::string pubkey;
  std::string signature;
  static constexpr auto JsonFields() {
    return std::tuple{json::Field("ty", &Signature::ty), json::Field("pubkey", &Signature::pubkey),
                      json::Field("signature", &Signature::signature)};
  }
};

struct Transaction {
  std::string execer;
  // Generic, so this record sets no shape for it. Its numbers are held as doubles, which are exact
  // for whole numbers only up to 2^53.
  json::Value payload;
  std::string rawPayload;
  std::optional<Signature> signature;
  int64_t fee = 0;
  int64_t expire = 0;
  int64_t nonce = 0;
  std::string from;
  std::string to;
  int64_t amount = 0;
  // Only from and amount carry kOmitEmpty: with an empty from and amount 0 the written transaction
  // has neither member, while a fee of 0 still appears as "fee":0. Moving the flag changes which
  // members clients see.
  static constexpr auto JsonFields() {
    return std::tuple{json::Field("execer", &Transaction::execer),
                      json::Field("payload", &Transaction::payload),
                      json::Field("rawPayload", &Transaction::rawPayload),
                      json::Field("signature", &Transaction::signature),
                      json::Field("fee", &Transaction::fee),
                      json::Field("expire", &Transaction::expire),
                      json::Field("nonce", &Transaction::nonce),
                      json::Field("from", &Transaction::from, json::kOmitEmpty),
                      json::Field("to", &Transaction::to),
                      json::Field("amount", &Transaction::amount, json::kOmitEmpty)};
  }
};

// The first six members match Header's, but there is no txCount or hash here. The number of
// transactions is the size of txs, so test txs before using it: null means no list came, which
// differs from an empty block's [].
struct Block {
  int64_t version = 0;
  std::string parentHash;
  std::string txHash;
  std::string stateHash;
  int64_t height = 0;
  int64_t blockTime = 0;
  std::optional<std::vector<Transaction>> txs;
  static constexpr auto JsonFields() {
    return std::tuple{json::Field("version", &Block::version), json::Field("parentHash", &Block::parentHash),
                      json::Field("txHash", &Block::txHash),   json::Field("stateHash", &Block::stateHash),
                      json::Field("height", &Block::height),   json::Field("blockTime", &Block::blockTime),
                      json::Field("txs", &Block::txs)};
  }
};

struct ReceiptLogResult {
  int32_t ty = 0;
  std::string tyName;
  // Not driven by a field list: LogContent has its own ReadJson and WriteJson, and holds either a
  // Transfer or a generic value. Code using it must check which one is there. After TakeValue the
  // content is null, so this record has to be written before that call if the log is still wanted.
  LogContent log;
  std::string rawLog;
  static constexpr auto JsonFields() {
    return std::tuple{json::Field("ty", &ReceiptLogResult::ty), json::Field("tyName", &ReceiptLogResult::tyName),
                      json::Field("log", &ReceiptLogResult::log), json::Field("rawLog", &ReceiptLogResult::rawLog)};
  }
};

struct ReceiptDataResult {
  int32_t ty = 0;
  std::string tyName;
  std::optional<std::vector<ReceiptLogResult>> logs;
  static constexpr auto JsonFields() {
    return std::tuple{json::Field("ty", &ReceiptDataResult::ty), json::Field("tyName", &ReceiptDataResult::tyName),
                      json::Field("logs", &ReceiptDataResult::logs)};
  }
};

struct BlockDetail {
  std::optional<Block> block;
  // The elements are optional as well as the list, so a null entry keeps its place: [null,{...}]
  // is read as two entries and written back as two. Each entry needs a test before it is
  // dereferenced.
  std::optional<std::vector<std::optional<ReceiptDataResult>>> recipts;  // the node spells it so
  static constexpr auto JsonFields() {
    return std::tuple{json::Field("block", &BlockDetail::block), json::Field("recipts", &BlockDetail::recipts)};
  }
};

struct BlockDetails {
  std::optional<std::vector<BlockDetail>> items;
  static constexpr auto JsonFields() { return std::tuple{json::Field("items", &BlockDetails::items)}; }
};

// The outer txCount and the one inside head are separate members, read independently. When head is
// null the outer count is still there, and nothing here makes the two agree.
struct BlockOverview {
  std::optional<Header> head;
  int64_t txCount = 0;
  std::optional<std::vector<std::string>> txHashes;
  static constexpr auto JsonFields() {
    return std::tuple{json::Field("head", &BlockOverview::head), json::Field("txCount", &BlockOverview::txCount),
                      json::Field("txHashes", &BlockOverview::txHashes)};
  }
};

// The block range of "Vantrel.GetBlocks", every value written, zeros included.
// "Vantrel.GetHeaders" takes the same three values as types::ReqBlocks, which
// leaves zeros out: two records, because the node is sent exactly what it was
// always sent for each method.
struct BlockParam {
  // No field carries kOmitEmpty, so a default record goes out as start 0, end 0 and isDetail
  // false. Keep the member order: start and end have the same type, and a positional initialiser
  // such as {5, 9, true} would still compile with them swapped.
  int64_t start = 0;
  int64_t end = 0;
  bool isDetail = false;
  static constexpr auto JsonFields() {
    return std::tuple{json::Field("start", &BlockParam::start), json::Field("end", &BlockParam::end),
                      json::Field("isDetail", &BlockParam::isDetail)};
  }
};

struct Headers {
  std::optional<std::vector<Header>> items;
  static constexpr auto JsonFields() { return std::tuple{json::Field("items", &Headers::items)}; }
};

struct Peer {
  std::string addr;
  int32_t port = 0;
  std::string name;
  int32_t mempoolSize = 0;
  bool self = false;
  // Null when the peer came without a header, which keeps such a peer apart from one whose header
  // reports height 0.
  std::optional<Header> header;
  static constexpr auto JsonFields() {
    return std::tuple{json::Field("addr", &Peer::addr), json::Field("port", &Peer::port),
                      json::Field("name", &Peer::name), json::Field("mempoolSize", &Peer::mempoolSize),
                      json::Field("self", &Peer::self), json::Field("header", &Peer::header)};
  }
};

struct PeerList {
  std::optional<std::vector<Peer>> peers;
  static constexpr auto JsonFields() { return std::tuple{json::Field("peers", &PeerList::peers)}; }
};

// The ledger's account message (balances in base units), as the node answers
// it alone, in a wallet's list, or for a created, relabelled or imported account.
struct Account {
  // Distinct from LogContent::Account, which holds doubles and optionals. Here the amounts are
  // 64-bit integers, so 9007199254740993 (2^53 + 1) is kept exactly where a double would give
  // 9007199254740992. In exchange, a missing balance looks the same as a balance of 0.
  int32_t currency = 0;
  int64_t balance = 0;
  int64_t frozen = 0;
  std::string addr;
  static constexpr auto JsonFields() {
    return std::tuple{json::Field("currency", &Account::currency), json::Field("balance", &Account::balance),
                      json::Field("frozen", &Account::frozen), json::Field("addr", &Account::addr)};
  }
};

struct WalletAccount {
  // Null means no account came with the label, as opposed to an account whose balance is 0.
  std::optional<Account> acc;
  std::string label;
  static constexpr auto JsonFields() {
    return std::tuple{json::Field("acc", &WalletAccount::acc), json::Field("label", &WalletAccount::label)};
  }
};

struct WalletAccounts {
  std::optional<std::vector<WalletAccount>> wallets;
  static constexpr auto JsonFields() { return std::tuple{json::Field("wallets", &WalletAccounts::wallets)}; }
};

// All four flags are written even when false. A false flag may also mean that the node did not
// send it, since a bool has no third state.
struct WalletStatus {
  bool isWalletLock = false;
  bool isAutoMining = false;
  bool isHasSeed = false;
  bool isTicketLock = false;
  static constexpr auto JsonFields() {
    return std::tuple{json::Field("isWalletLock", &WalletStatus::isWalletLock),
                      json::Field("isAutoMining", &WalletStatus::isAutoMining),
                      json::Field("isHasSeed", &WalletStatus::isHasSeed),
                      json::Field("isTicketLock", &WalletStatus::isTicketLock)};
  }
};

// Close to TransactionDetail, but this one has txHash and no proofs, so the two cannot stand in
// for each other.
struct WalletTxDetail {
  std::optional<Transaction> tx;
  std::optional<ReceiptDataResult> receipt;
  int64_t height = 0;
  int64_t index = 0;
  int64_t blockTime = 0;
  // Written even when 0, unlike the amount inside tx: a detail with both at zero shows "amount":0
  // at this level and no amount within "tx".
  int64_t amount = 0;
  std::string fromAddr;
  std::string txHash;
  std::string actionName;
  static constexpr auto JsonFields() {
    return std::tuple{json::Field("tx", &WalletTxDetail::tx),
                      json::Field("receipt", &WalletTxDetail::receipt),
                      json::Field("height", &WalletTxDetail::height),
                      json::Field("index", &WalletTxDetail::index),
                      json::Field("blockTime", &WalletTxDetail::blockTime),
                      json::Field("amount", &WalletTxDetail::amount),
                      json::Field("fromAddr", &WalletTxDetail::fromAddr),
                      json::Field("txHash", &WalletTxDetail::txHash),
                      json::Field("actionName", &WalletTxDetail::actionName)};
  }
};

struct WalletTxDetails {
  std::optional<std::vector<WalletTxDetail>> txDetails;
  static constexpr auto JsonFields() { return std::tuple{json::Field("txDetails", &WalletTxDetails::txDetails)}; }
};

// Here tx and receipt are independently optional, so having the transaction does not imply having
// its receipt; test each before use.
struct TransactionDetail {
  std::optional<Transaction> tx;
  std::optional<ReceiptDataResult> receipt;
  // Null and [] stay distinct, so a client can tell proofs that were not given from an empty list
  // of them.
  std::optional<std::vector<std::string>> proofs;
  int64_t height = 0;
  int64_t index = 0;
  int64_t blockTime = 0;
  int64_t amount = 0;
  std::string fromAddr;
  std::string actionName;
  static constexpr auto JsonFields() {
    return std::tuple{json::Field("tx", &TransactionDetail::tx),
                      json::Field("receipt", &TransactionDetail::receipt),
                      json::Field("proofs", &TransactionDetail::proofs),
                      json::Field("height", &TransactionDetail::height),
                      json::Field("index", &TransactionDetail::index),
                      json::Field("blockTime", &TransactionDetail::blockTime),
                      json::Field("amount", &TransactionDetail::amount),
                      json::Field("fromAddr", &TransactionDetail::fromAddr),
                      json::Field("actionName", &TransactionDetail::actionName)};
  }
};

struct ReplyTxInfo {
  std::string hash;
  int64_t height = 0;
  int64_t index = 0;
  static constexpr auto JsonFields() {
    return std::tuple{json::Field("hash", &ReplyTxInfo::hash), json::Field("height", &ReplyTxInfo::height),
                      json::Field("index", &ReplyTxInfo::index)};
  }
};

struct ReplyTxInfos {
  std::optional<std::vector<ReplyTxInfo>> txInfos;
  static constexpr auto JsonFields() { return std::tuple{json::Field("txInfos", &ReplyTxInfos::txInfos)}; }
};

struct ReplyHash {
  std::string hash;
  static constexpr auto JsonFields() { return std::tuple{json::Field("hash", &ReplyHash::hash)}; }
};

// The list is wrapped in an object, so the JSON is {"hashes":[...]} and not a bare array;
// ReplyHash is the form for a single hash.
struct ReplyHashes {
  std::optional<std::vector<std::string>> hashes;
  static constexpr auto JsonFields() { return std::tuple{json::Field("hashes", &ReplyHashes::hashes)}; }
};

// The node's answer to a wallet command: whether it was done, and why not.
struct CommandReply {
  // Starts as false, so a reply that was never filled does not count as done. RpcCtx does not look
  // at this flag: a call can succeed while isOK is false, and the caller has to check it.
  bool isOK = false;
  std::string msg;
  static constexpr auto JsonFields() {
    return std::tuple{json::Field("isOK", &CommandReply::isOK), json::Field("msg", &CommandReply::msg)};
  }
};

struct QueryParm {
  std::string hash;
  static constexpr auto JsonFields() { return std::tuple{json::Field("hash", &QueryParm::hash)}; }
};

// Built positionally, as in RawParm{hex} for "Vantrel.SendTransaction", so a text member placed
// before data would silently take the value.
struct RawParm {
  std::string data;
  static constexpr auto JsonFields() { return std::tuple{json::Field("data", &RawParm::data)}; }
};

// The payload is raw text where Transaction uses a generic value, so it does not pass through
// doubles: a caller's 9007199254740993 reaches the node with every digit, and spacing and member
// order stay as written.
struct Query4Jrpc {
  std::string execer;
  std::string funcName;
  json::Raw payload;  // sent exactly as the caller wrote it
  static constexpr auto JsonFields() {
    return std::tuple{json::Field("execer", &Query4Jrpc::execer), json::Field("funcName", &Query4Jrpc::funcName),
                      json::Field("payload", &Query4Jrpc::payload)};
  }
};

// Nothing is left out when empty: an unset fromTx is sent as "" and a zero count or direction as
// 0.
struct ReqWalletTransactionList {
  std::string fromTx;
  int32_t count = 0;
  int32_t direction = 0;
  static constexpr auto JsonFields() {
    return std::tuple{json::Field("fromTx", &ReqWalletTransactionList::fromTx),
                      json::Field("count", &ReqWalletTransactionList::count),
                      json::Field("direction", &ReqWalletTransactionList::direction)};
  }
};

}  // namespace vg::rpc
