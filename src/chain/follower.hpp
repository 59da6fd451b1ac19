#pragma once
// The chain follower: one per gateway, it follows the node's chain for
// everyone who waits on it, so that many waiting clients cost the node what
// one does.
//
// While someone waits (a transaction waiter or a listener), it asks the node
// for its last header every poll interval. When the height moves, it reads
// each new height once, whatever the number of waiters and listeners: the
// block's overview by its header's hash (its transaction hashes), and, when a
// waiter's transaction is in it or a listener wants blocks, the block itself
// with its receipts. At most two node calls per new height, plus one range
// read of headers when the height moved by more than one. With nobody
// waiting it makes no call at all.
//
// Listeners (the event streams) are handed every height in order, with no
// gap and no repeat: first OnStart with the height the follower stands at,
// then OnHeight for each next height. Waiters (getTxStatus, sends with
// waitSeconds) are kept in a map by transaction hash and settled from the
// blocks read; a waiter holds a timer, never a thread.
//
// Thread safety: every public member may be called from any thread. The
// follower's loop runs on the executor it is given; listeners are called
// there.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/async.hpp"
#include "base/error.hpp"
#include "chain/tx_status.hpp"
#include "rpc/jsonclient.hpp"
#include "rpc/records.hpp"

namespace vg::chain {

struct FollowerOptions {
  std::chrono::milliseconds poll_interval{1000};  // ChainPollInterval
  std::size_t max_waiters = 10000;                // MaxTxWaiters
  std::size_t max_listeners = 10000;              // MaxSubscribers
  // Heights read one by one after the node moved on; a longer jump (or a
  // height that went back) is a reset: listeners are told, waiters that were
  // not yet found ask the node again.
  int64_t max_catch_up = 1000;
};

// One new height, as every listener is handed it (shared, never copied per listener).
struct ChainEvent {
  int64_t height = 0;
  rpc::Header header;
  std::string header_json;             // compact, the record getLastHeader answers
  std::vector<std::string> tx_hashes;  // as the block's overview lists them
  // One item of getBlockList's answer, compact, with detail (receipts) and
  // without (receipts null); empty unless a listener asked for blocks.
  std::string block_json;
  std::string block_plain_json;
};

// Called on the follower's executor, and must return at once: a listener
// puts what it needs in its own bounded queue, and closes itself (through
// Unsubscribe) when that is full.
class Listener {
 public:
  virtual ~Listener() = default;
  // The height the follower stands at when the listener joins: OnHeight
  // follows from the next height on. Heights up to this one are the
  // listener's to replay (ReadHeaders, ReadBlocks).
  virtual void OnStart(int64_t height) = 0;
  virtual void OnHeight(const std::shared_ptr<const ChainEvent>& event) = 0;
  // Heights were skipped (the node jumped further than max_catch_up) or the
  // height went back: OnHeight goes on from `height` + 1.
  virtual void OnReset(int64_t height) = 0;
};

using ListenerId = uint64_t;

// The follower refused: too many waiters or listeners (answered 429).
inline constexpr std::string_view kBusy = "too many waiters";

class Follower {
 public:
  Follower(const rpc::NodeEndpoint& node, Executor executor, FollowerOptions options = {});
  ~Follower();
  Follower(const Follower&) = delete;
  Follower& operator=(const Follower&) = delete;

  const FollowerOptions& options() const { return options_; }

  // Listeners: `blocks` says whether OnHeight's events must carry the block.
  // Fails with kBusy past max_listeners.
  [[nodiscard]] Result<ListenerId> Subscribe(std::shared_ptr<Listener> listener, bool blocks);
  // After it returns, the listener is called no more (from the follower's
  // executor; from another thread, at most a call already under way ends).
  void Unsubscribe(ListenerId id);

  // A waiter's place, taken before a send so that a full follower refuses
  // the request before anything reaches the node. Empty: kBusy.
  class Slot;
  [[nodiscard]] std::shared_ptr<Slot> Reserve();

  // Where the transaction stands once it is included with at least
  // `confirmations`, or when `wait` has passed (its state then). Costs one
  // "Vantrel.QueryTransaction" at the start, nothing after. Fails with the
  // node's error when that first lookup fails otherwise than "not found".
  [[nodiscard]] vg::Awaitable<Result<TxStatus>> WaitTx(std::shared_ptr<Slot> slot, std::string hash,
                                                       int64_t confirmations, std::chrono::milliseconds wait);

  // Past headers, for a listener's replay: heights [from, to] in order, read
  // with "Vantrel.GetHeaders" in ranges the node takes.
  [[nodiscard]] vg::Awaitable<Result<std::vector<rpc::Header>>> ReadHeaders(int64_t from, int64_t to);
  // Past blocks [from, to] as getBlockList's items, compact JSON each.
  [[nodiscard]] vg::Awaitable<Result<std::vector<std::string>>> ReadBlocks(int64_t from, int64_t to, bool detail);

  // For metrics and tests.
  std::size_t waiters() const;
  std::size_t listeners() const;
  bool polling() const;  // the loop runs (someone waits)

 private:
  struct Waiter;
  struct ListenerEntry {
    ListenerId id = 0;
    std::shared_ptr<Listener> listener;
    bool blocks = false;
    bool started = false;
  };

  void StartLocked();  // the loop, when it is not running
  vg::Awaitable<void> Loop();
  vg::Awaitable<Result<void>> Step();
  vg::Awaitable<Result<void>> ReadHeight(const rpc::Header& header);
  static void Wake(const std::shared_ptr<Waiter>& w);
  static void Resolve(const std::shared_ptr<Waiter>& w);
  void SettleFound(int64_t tip);
  void StartListeners(int64_t height);
  void ResetTo(int64_t height);
  vg::Awaitable<void> AskAgain();
  bool DemandLocked() const;

  const rpc::NodeEndpoint& node_;
  Executor executor_;
  FollowerOptions options_;

  mutable std::mutex mu_;
  bool running_ = false;
  bool stopping_ = false;
  int64_t tip_ = -1;  // the last height read (every listener has had it); -1: not known
  std::size_t slots_ = 0;
  std::unordered_map<std::string, std::vector<std::shared_ptr<Waiter>>> waiting_;  // by NormalHash
  std::vector<std::shared_ptr<Waiter>> found_;                                     // included, short of confirmations
  std::vector<std::shared_ptr<Waiter>> need_tip_;  // found, the last height not known yet
  std::vector<ListenerEntry> listeners_;
  ListenerId next_id_ = 1;
  SteadyTimer sleep_;
};

// Held by a waiter from before its send to its answer.
class Follower::Slot {
 public:
  explicit Slot(Follower& f) : f_(f) {}
  ~Slot();
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

 private:
  Follower& f_;
};

}  // namespace vg::chain
