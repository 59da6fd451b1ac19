#pragma once
// An in-memory simulated ledger node: a wallet, coin balances, a chain of
// blocks (one per accepted transaction) and the credit-blacklist contract.
// Every JSON-RPC method the gateway uses is answered in the node's shapes.
// All state sits behind one mutex: requests are served one at a time.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "devnode/glue.hpp"
#include "json/value.hpp"

namespace vg::devnode {

using json::Array;
using json::Object;
using json::Value;

inline constexpr int64_t kCoin = 100000000;

struct NodeOptions {
  int64_t genesis_coins = 10'000'000;   // balance of the first wallet account
  int64_t genesis_frozen_coins = 3000;  // part of it frozen (as if staked)
  int64_t min_fee = 100000;             // per started 1000 bytes
  int64_t transfer_fee = 100000;        // fee of the node's own transfers
  std::string wallet_password;          // empty: the wallet has no password
  int listen_port = 8801;               // reported as the node's own peer entry
};

// Limits that keep a long-running dev node's memory bounded.
inline constexpr std::size_t kMaxWalletAccounts = 10000;
inline constexpr std::size_t kMaxBlocks = 1000000;
inline constexpr std::size_t kMaxStoredBytes = std::size_t{512} << 20;  // encoded transactions
inline constexpr std::size_t kMaxOrgs = 100000;
inline constexpr int64_t kMaxListCount = 1000;

struct Balance {
  int64_t balance = 0;
  int64_t frozen = 0;
};

struct TxEntry {
  glue::Tx tx;
  Value payload;       // the decoded action, as the node reports it
  Value receipt;       // ReceiptDataResult
  int64_t amount = 0;  // coins moved, base units
  std::string action;  // action name
  int64_t height = 0;
  int64_t index = 0;
  int64_t block_time = 0;
};

struct BlockEntry {
  int64_t height = 0;
  int64_t block_time = 0;
  std::string hash, parent_hash, tx_hash, state_hash;
  std::vector<std::size_t> txs;  // indices into Node::txs_
};

struct WalletEntry {
  std::string addr;
  std::string label;
  glue::PrivKeyPtr key;
};

class Node {
 public:
  explicit Node(NodeOptions opt);

  // One JSON-RPC request body in, the answer body out. Never throws.
  std::string Handle(std::string_view body);
  // One method call: the result, or the node's error text.
  [[nodiscard]] vg::Result<Value> Call(std::string_view method, const Value& param);

 private:
  using Method = vg::Result<Value> (Node::*)(const Value&);
  static const std::map<std::string, Method, std::less<>>& Methods();

  // wallet (node_wallet.cpp)
  [[nodiscard]] vg::Result<Value> GetAccounts(const Value&);
  [[nodiscard]] vg::Result<Value> NewAccount(const Value&);
  [[nodiscard]] vg::Result<Value> SetLabl(const Value&);
  [[nodiscard]] vg::Result<Value> ImportPrivkey(const Value&);
  [[nodiscard]] vg::Result<Value> GetBalance(const Value&);
  [[nodiscard]] vg::Result<Value> SendToAddress(const Value&);
  [[nodiscard]] vg::Result<Value> Lock(const Value&);
  [[nodiscard]] vg::Result<Value> UnLock(const Value&);
  [[nodiscard]] vg::Result<Value> SetPasswd(const Value&);
  [[nodiscard]] vg::Result<Value> MergeBalance(const Value&);
  [[nodiscard]] vg::Result<Value> GetWalletStatus(const Value&);
  [[nodiscard]] vg::Result<Value> WalletTxList(const Value&);
  // blocks and lookups (node_chain.cpp)
  [[nodiscard]] vg::Result<Value> GetLastHeader(const Value&);
  [[nodiscard]] vg::Result<Value> GetBlockHash(const Value&);
  [[nodiscard]] vg::Result<Value> GetBlockOverview(const Value&);
  [[nodiscard]] vg::Result<Value> GetHeaders(const Value&);
  [[nodiscard]] vg::Result<Value> GetBlocks(const Value&);
  [[nodiscard]] vg::Result<Value> GetPeerInfo(const Value&);
  [[nodiscard]] vg::Result<Value> QueryTransaction(const Value&);
  [[nodiscard]] vg::Result<Value> GetHexTxByHash(const Value&);
  [[nodiscard]] vg::Result<Value> GetTxByAddr(const Value&);
  // sent transactions and the contract (node_tx.cpp)
  [[nodiscard]] vg::Result<Value> SendTransaction(const Value&);
  [[nodiscard]] vg::Result<Value> Query(const Value&);

  // helpers
  void Genesis();
  void RelockIfDue();
  [[nodiscard]] vg::Result<void> NeedUnlocked() const;
  WalletEntry* FindWallet(std::string_view addr);
  bool LabelUsed(std::string_view label, std::string_view except_addr) const;
  Value WalletAccountJson(const WalletEntry& w) const;
  Value AccountJson(std::string_view addr, const Balance& b) const;
  Value BalanceLog(int ty, std::string_view name, std::string_view addr, const Balance& prev, const Balance& cur) const;
  // Moves amount (+fee to nobody) from one address to another; logs appended.
  [[nodiscard]] vg::Result<void> MoveCoins(const std::string& from, const std::string& to, int64_t amount, int64_t fee,
                                           Array& logs);
  // Charges the fee when the payer can pay it (a fresh key cannot: the
  // simulated node lets such transactions through without a fee).
  void ChargeFee(const std::string& payer, int64_t fee, Array& logs);
  [[nodiscard]] vg::Result<std::string> Transfer(const WalletEntry& from, const std::string& to, int64_t amount,
                                                 std::string_view note);
  // True when no further transaction fits into the node's bounds.
  bool ChainFull() const { return blocks_.size() >= kMaxBlocks || stored_bytes_ >= kMaxStoredBytes; }
  // Puts one executed transaction into a new block; returns its hash.
  std::string Commit(TxEntry entry);
  const TxEntry* FindTx(std::string_view hash) const;
  Value TxJson(const TxEntry& e) const;
  Value HeaderJson(const BlockEntry& b) const;
  Value TxDetailJson(const TxEntry& e, bool wallet_form) const;
  [[nodiscard]] vg::Result<void> ExecBlacklist(const glue::Tx& tx, const Value& action);

  NodeOptions opt_;
  std::mutex mu_;
  // wallet
  std::vector<WalletEntry> wallet_;
  std::string password_;
  bool wallet_locked_ = false;
  bool ticket_locked_ = true;
  std::optional<std::chrono::steady_clock::time_point> wallet_relock_at_;
  std::optional<std::chrono::steady_clock::time_point> ticket_relock_at_;
  // ledger
  std::map<std::string, Balance, std::less<>> balances_;
  std::vector<TxEntry> txs_;
  std::map<std::string, std::size_t, std::less<>> tx_by_hash_;
  std::vector<BlockEntry> blocks_;
  std::size_t stored_bytes_ = 0;
  // contract: organisations by orgId, credit transfers in order
  std::map<std::string, Value, std::less<>> orgs_;
  std::vector<Value> credit_transfers_;
};

// Reading parameters: a missing or null member reads as zero; another JSON
// type than expected is "ErrInvalidParam".
namespace param {
[[nodiscard]] vg::Result<std::string> Str(const Value& obj, std::string_view key);
[[nodiscard]] vg::Result<int64_t> Int(const Value& obj, std::string_view key);
[[nodiscard]] vg::Result<bool> Bool(const Value& obj, std::string_view key);
[[nodiscard]] vg::Result<std::vector<std::string>> Strs(const Value& obj, std::string_view key);
}  // namespace param

// A receipt: ty 0 ExecErr, 1 ExecPack, 2 ExecOk.
Value Receipt(int ty, Array logs);

// A 64-bit integer for a result: a number, exact even beyond 2^53 in the
// text that Handle writes.
Value ExactInt(int64_t v);

// "0x" + lower-case hex of SHA-256 of text.
std::string HashText(std::string_view text);
// Normalises a hash given by a client: lower case, "0x" prefix.
std::string NormHash(std::string_view h);

}  // namespace vg::devnode
