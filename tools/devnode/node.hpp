#pragma once
// An in-memory simulated ledger node: a wallet, coin balances, a chain of
// blocks (one per accepted transaction; the last NodeOptions::keep_blocks are
// kept) and the credit-blacklist contract.
// Every JSON-RPC method the gateway uses is answered in the node's shapes.
// All state sits behind one mutex: requests are served one at a time.
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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
  // Blocks kept (about 1 KB each): older ones are pruned, and lookups of them
  // answer as for blocks and transactions the node does not have.
  std::size_t keep_blocks = 100'000;
  std::size_t keep_bytes = std::size_t{256} << 20;  // and at most this much of their encodings
};

// Limits that keep a long-running dev node's memory bounded.
inline constexpr std::size_t kMaxWalletAccounts = 10000;
inline constexpr std::size_t kMaxOrgs = 100000;
inline constexpr std::size_t kMaxBalances = 1'000'000;  // accounts with coins (about 100 B each)
inline constexpr int64_t kMaxListCount = 1000;

using Hash = std::array<uint8_t, 32>;

struct Balance {
  int64_t balance = 0;
  int64_t frozen = 0;
};

// One balance change of a receipt. Its account is always the transaction's
// sender or its recipient, so only the side is kept.
struct BalanceChange {
  uint8_t ty = 0;   // 2 LogFee, 3 LogTransfer, 11 LogGenesisTransfer
  bool to = false;  // the recipient's account; the sender's otherwise
  Balance prev, cur;
};

// A transaction that has been executed and waits for its block.
struct TxEntry {
  glue::Tx tx;
  std::vector<BalanceChange> changes;  // the receipt's logs (always ExecOk)
  int64_t amount = 0;                  // coins moved, base units
  std::string action;                  // action name
};

// A block of one transaction, kept compactly: the transaction as its
// encoding (its decoded form, payload and receipt are rebuilt for an answer,
// to the same bytes) and what the node added when it executed it.
struct Block {
  int64_t block_time = 0;
  Hash hash{}, parent_hash{}, tx_hash{}, state_hash{};
  Hash txid{};  // the transaction's hash
  ledger::Bytes encoded;
  std::string from, to;  // kept for lookups by address
  std::string action;
  int64_t amount = 0;
  std::vector<BalanceChange> changes;
};

struct HashOf {
  std::size_t operator()(const Hash& h) const noexcept {
    std::size_t v;
    std::memcpy(&v, h.data(), sizeof v);  // a digest: any 8 bytes are spread evenly
    return v;
  }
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
  // A block made on the node's own (--block-interval): a transfer of nothing
  // from the genesis account to itself. Its height.
  int64_t MakeBlock();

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
  Value BalanceLog(const BalanceChange& c, const std::string& from, const std::string& to) const;
  // Moves amount (+fee to nobody) from the sender to the recipient; changes appended.
  [[nodiscard]] vg::Result<void> MoveCoins(const std::string& from, const std::string& to, int64_t amount, int64_t fee,
                                           std::vector<BalanceChange>& changes);
  // Charges the sender the fee when it can pay it (a fresh key cannot: the
  // simulated node lets such transactions through without a fee).
  void ChargeFee(const std::string& payer, int64_t fee, std::vector<BalanceChange>& changes);
  [[nodiscard]] vg::Result<std::string> Transfer(const WalletEntry& from, const std::string& to, int64_t amount,
                                                 std::string_view note);
  // Puts one executed transaction into a new block, prunes the oldest blocks
  // past the bounds; returns the transaction's hash.
  std::string Commit(TxEntry entry);
  void Prune();
  int64_t Tip() const { return first_height_ + static_cast<int64_t>(blocks_.size()) - 1; }
  int64_t NextHeight() const { return first_height_ + static_cast<int64_t>(blocks_.size()); }
  // The kept block at a height, or nullptr (pruned, or beyond the tip).
  const Block* BlockAt(int64_t height) const;
  // The height of a kept transaction given by its hash text (any case, with or without 0x).
  std::optional<int64_t> FindTx(std::string_view hash) const;
  bool HasTx(const std::string& hash) const;
  Value TxJson(const glue::Tx& tx, const Block& b) const;
  Value PayloadJson(const glue::Tx& tx) const;
  Value ReceiptJson(const Block& b) const;
  Value HeaderJson(const Block& b, int64_t height) const;
  Value TxDetailJson(const Block& b, int64_t height, bool wallet_form) const;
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
  // ledger: the kept blocks, blocks_[0] at first_height_
  std::map<std::string, Balance, std::less<>> balances_;
  std::deque<Block> blocks_;
  int64_t first_height_ = 0;
  std::unordered_map<Hash, int64_t, HashOf> tx_by_hash_;  // height of each kept transaction
  std::size_t stored_bytes_ = 0;                          // encodings of the kept transactions
  // contract: organisations by orgId
  std::map<std::string, Value, std::less<>> orgs_;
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

// SHA-256 of text (its "0x" + lower-case hex is a hash as the node writes it).
Hash HashText(std::string_view text);
std::string HashHex(const Hash& h);
// A hash given by a client (any case, with or without 0x); nullopt when it is none.
std::optional<Hash> ParseHash(std::string_view h);

}  // namespace vg::devnode
