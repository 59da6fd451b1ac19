/*
 * Runs one polling loop that turns the node's moving height into answers for waiters and calls to
 * listeners. WaitTx and Subscribe add demand and start the loop; each Step compares the node's
 * last header with tip_ and passes new heights to ReadHeight, or falls back to ResetTo and
 * AskAgain after a jump. A waiter not settled by its first lookup moves from waiting_ to found_,
 * or through need_tip_ while the tip is unknown, until SettleFound resolves it. mu_ guards these
 * lists and tip_, and is released before every node call and listener callback.
 */
#include "chain/follower.hpp"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>

#include "chain/chain_metrics.hpp"
#include "chain/chain_reads.hpp"

namespace vg::chain {

namespace net = boost::asio;
using Clock = std::chrono::steady_clock;

// Shared by WaitTx's coroutine and the loop. hash and confirmations are set before it enters
// waiting_; from then on status and the flags change under mu_. It sits in at most one of
// waiting_, need_tip_ and found_, and in none once done.
struct Follower::Waiter {
  explicit Waiter(Executor ex) : timer(ex) {}
  std::string hash;  // NormalHash
  int64_t confirmations = 1;
  TxStatus status;
  bool found = false;     // included: height, index and receipt known
  bool need_tip = false;  // found before the follower knew the last height
  bool done = false;      // settled: the answer is ready
  SteadyTimer timer;      // on the waiting request's executor
};

namespace {

template <class T>
void Remove(std::vector<T>& v, const T& x) {
  std::erase(v, x);
}

}  // namespace

// Locks mu_ itself, so the last reference to a slot must be dropped with the mutex free, and while
// the Follower still exists.
Follower::Slot::~Slot() {
  std::lock_guard g(f_.mu_);
  --f_.slots_;
  Metrics().waiters.Sub();
}

// The node is kept by reference and must outlive the follower.
Follower::Follower(const rpc::NodeEndpoint& node, Executor executor, FollowerOptions options)
    : node_(node), executor_(executor), options_(options), sleep_(executor) {}

Follower::~Follower() = default;

std::size_t Follower::waiters() const {
  std::lock_guard g(mu_);
  return slots_;
}

std::size_t Follower::listeners() const {
  std::lock_guard g(mu_);
  return listeners_.size();
}

bool Follower::polling() const {
  std::lock_guard g(mu_);
  return running_;
}

// Found waiters count as demand because their confirmations grow only with further heights. The
// caller holds mu_.
bool Follower::DemandLocked() const {
  return !waiting_.empty() || !found_.empty() || !need_tip_.empty() || !listeners_.empty();
}

void Follower::StartLocked() {
  // Callers add their demand under the same lock, and Loop clears running_ in the locked section
  // where it sees no demand. A newcomer is thus either seen by that check or starts a new loop,
  // with no second one beside it.
  if (running_) return;
  running_ = true;
  net::co_spawn(executor_, Loop(), net::detached);
}

Result<ListenerId> Follower::Subscribe(std::shared_ptr<Listener> listener, bool blocks) {
  std::lock_guard g(mu_);
  if (listeners_.size() >= options_.max_listeners) return Fail(std::string(kBusy));
  const ListenerId id = next_id_++;
  listeners_.push_back({id, std::move(listener), blocks, false});
  if (running_ && tip_ >= 0) {
    // Started between two heights on the follower's own thread, so that
    // OnStart comes before the first OnHeight.
    net::post(executor_, [this] {
      // Read again, since the loop may have moved on after the post. With the tip unknown, the
      // loop's first step starts the listener instead.
      int64_t tip = 0;
      {
        std::lock_guard g(mu_);
        tip = tip_;
      }
      if (tip >= 0) StartListeners(tip);
    });
  }
  StartLocked();
  return id;
}

void Follower::Unsubscribe(ListenerId id) {
  std::lock_guard g(mu_);
  std::erase_if(listeners_, [id](const ListenerEntry& e) { return e.id == id; });
}

// started is set under the lock, so OnStart reaches a listener once even if a posted start and a
// step both come by. The calls follow after unlocking, because a listener may call Unsubscribe,
// which takes mu_.
void Follower::StartListeners(int64_t height) {
  std::vector<std::shared_ptr<Listener>> starting;
  {
    std::lock_guard g(mu_);
    for (auto& e : listeners_) {
      if (e.started) continue;
      e.started = true;
      starting.push_back(e.listener);
    }
  }
  for (auto& l : starting) l->OnStart(height);
}

std::shared_ptr<Follower::Slot> Follower::Reserve() {
  std::lock_guard g(mu_);
  if (slots_ >= options_.max_waiters) return nullptr;
  ++slots_;
  Metrics().waiters.Add();
  return std::make_shared<Slot>(*this);
}

// Wakes the waiter's coroutine on its own executor: its timer is only
// touched from there.
void Follower::Wake(const std::shared_ptr<Waiter>& w) {
  net::post(w->timer.get_executor(), [w] { w->timer.cancel(); });
}

void Follower::Resolve(const std::shared_ptr<Waiter>& w) {
  w->done = true;
  Wake(w);
}

vg::Awaitable<Result<TxStatus>> Follower::WaitTx(std::shared_ptr<Slot> slot, std::string hash, int64_t confirmations,
                                                 std::chrono::milliseconds wait) {
  // Taken before the lookup, whose time therefore counts towards the wait.
  const auto deadline = Clock::now() + wait;
  auto w = std::make_shared<Waiter>(co_await net::this_coro::executor);
  w->hash = NormalHash(hash);
  w->confirmations = std::max<int64_t>(confirmations, 1);
  w->status.txHash = w->hash;
  {
    // In the map before the lookup: a block read after this point is
    // matched, and one read before it is already known to the node.
    std::lock_guard g(mu_);
    waiting_[w->hash].push_back(w);
    StartLocked();
  }
  // Needs mu_ held. A waiter left in one of the lists would count as demand and keep the loop
  // polling.
  auto forget = [&] {
    if (auto it = waiting_.find(w->hash); it != waiting_.end()) {
      Remove(it->second, w);
      if (it->second.empty()) waiting_.erase(it);
    }
    Remove(found_, w);
    Remove(need_tip_, w);
  };

  std::string key = w->hash;  // named: GCC 12 mishandles temporaries of a co_await
  auto looked = co_await LookUpTx(node_, std::move(key));
  {
    std::lock_guard g(mu_);
    if (!looked) {
      forget();
      co_return std::unexpected(looked.error());
    }
    // A block read during the lookup may have found the waiter already; adding it again would put
    // it in found_ twice.
    if (*looked && !w->found) {
      const TxStatus& s = **looked;
      w->found = true;
      w->status.Include(*s.height, *s.index, *s.blockTime, *s.receiptTy);
      if (auto it = waiting_.find(w->hash); it != waiting_.end()) {
        Remove(it->second, w);
        if (it->second.empty()) waiting_.erase(it);
      }
      if (tip_ < 0) {
        w->need_tip = true;
        need_tip_.push_back(w);
      } else {
        w->status.ConfirmAt(tip_);
        if (*w->status.confirmations >= w->confirmations) {
          w->done = true;
        } else {
          found_.push_back(w);
        }
      }
    }
  }

  // Until settled, or the deadline; a transaction found before the last
  // height was known waits for the follower's next step, which tells it.
  for (;;) {
    bool past = Clock::now() >= deadline;
    {
      std::lock_guard g(mu_);
      if (w->done || (past && !w->need_tip)) break;
    }
    // Past the deadline only a waiter with need_tip gets here; the hour is a mere placeholder, as
    // SettleFound cancels the timer after the next step.
    w->timer.expires_at(past ? Clock::now() + std::chrono::hours(1) : deadline);
    boost::system::error_code ec;
    co_await w->timer.async_wait(net::redirect_error(kUseAwaitable, ec));
  }

  std::lock_guard g(mu_);
  forget();
  TxStatus out = w->status;
  // Short of its confirmations, the answer counts them against the newest tip; a settled one keeps
  // the status it was settled with.
  if (w->found && !w->done) out.ConfirmAt(tip_);
  (void)slot;  // held to here: the waiter counts until it has answered
  co_return out;
}

vg::Awaitable<void> Follower::Loop() {
  for (;;) {
    auto stepped = co_await Step();
    {
      std::lock_guard g(mu_);
      // Found waiters learn the last height from this step; when the node
      // did not answer, their own block's height stands in (one confirmation).
      SettleFound(stepped ? tip_ : -1);
      if (!DemandLocked()) {
        running_ = false;
        tip_ = -1;  // nobody followed the heights from here on
        co_return;
      }
    }
    sleep_.expires_after(options_.poll_interval);
    boost::system::error_code ec;
    co_await sleep_.async_wait(net::redirect_error(kUseAwaitable, ec));
    // Checked again after the sleep, so that no header is asked for when everyone left meanwhile.
    std::lock_guard g(mu_);
    if (!DemandLocked()) {
      running_ = false;
      tip_ = -1;
      co_return;
    }
  }
}

// Needs mu_ held. Waiters without a tip join found_ first, so the pass below gives them their
// confirmations too.
void Follower::SettleFound(int64_t tip) {
  for (auto& w : need_tip_) {
    w->need_tip = false;
    found_.push_back(w);
    Wake(w);  // past its deadline, it answers now
  }
  need_tip_.clear();
  std::erase_if(found_, [&](const std::shared_ptr<Waiter>& w) {
    w->status.ConfirmAt(tip);
    if (*w->status.confirmations < w->confirmations) return false;
    Resolve(w);
    return true;
  });
}

vg::Awaitable<Result<void>> Follower::Step() {
  auto last = co_await ReadLastHeader(node_);
  if (!last) co_return std::unexpected(last.error());
  const int64_t height = last->height;
  int64_t base = 0;
  {
    std::lock_guard g(mu_);
    base = tip_;
    // The first step of a loop only adopts the node's height; blocks are read from the next height
    // on.
    if (base < 0) tip_ = height;
  }
  if (base < 0) {
    StartListeners(height);
    co_return Result<void>{};
  }
  // With the default limit of 1000 and a tip of 100, height 1100 is still caught up one by one,
  // while 1101 or 99 is a reset.
  if (height < base || height - base > options_.max_catch_up) {
    ResetTo(height);
    co_await AskAgain();
    co_return Result<void>{};
  }
  if (height > base) {
    std::vector<rpc::Header> heads;
    // From tip 100 to height 103, headers 101 and 102 are read and the one at hand is appended;
    // from 100 to 101 no range read is needed.
    if (height - 1 > base) {
      auto before = co_await ReadHeaders(base + 1, height - 1);
      if (!before) co_return std::unexpected(before.error());
      heads = std::move(*before);
    }
    heads.push_back(std::move(*last));
    for (const auto& h : heads) {
      // A height the node gave out of order would be a gap: read again next time.
      int64_t want = 0;
      {
        std::lock_guard g(mu_);
        want = tip_ + 1;
      }
      if (h.height != want) co_return Fail("headers out of order at height " + std::to_string(h.height));
      // tip_ stays at the last height completed, so after a failure the next poll resumes there.
      if (auto read = co_await ReadHeight(h); !read) co_return read;
    }
  }
  int64_t tip = 0;
  {
    std::lock_guard g(mu_);
    tip = tip_;
  }
  StartListeners(tip);
  co_return Result<void>{};
}

vg::Awaitable<Result<void>> Follower::ReadHeight(const rpc::Header& header) {
  std::string block_hash = header.hash;
  auto hashes = co_await ReadTxHashes(node_, std::move(block_hash));
  if (!hashes) co_return std::unexpected(hashes.error());
  bool matched = false, blocks = false;
  {
    std::lock_guard g(mu_);
    for (const auto& h : *hashes) matched = matched || waiting_.contains(NormalHash(h));
    for (const auto& e : listeners_) blocks = blocks || (e.started && e.blocks);
  }
  auto event = std::make_shared<ChainEvent>();
  event->height = header.height;
  event->header = header;
  if (auto j = json::Marshal(header)) event->header_json = std::move(*j);
  event->tx_hashes = std::move(*hashes);
  std::optional<convert::BlockDetailResult> block;
  if (matched || blocks) {
    auto read = co_await ReadBlock(node_, header.height);
    if (!read) co_return std::unexpected(read.error());
    block = std::move(*read);
    if (blocks) {
      if (auto j = json::Marshal(*block)) event->block_json = std::move(*j);
      auto plain = *block;
      // Done on a copy, because the receipts in block are still needed for the waiters below.
      plain.receipts.reset();
      if (auto j = json::Marshal(plain)) event->block_plain_json = std::move(*j);
    }
  }

  std::vector<std::shared_ptr<Listener>> to;
  {
    std::lock_guard g(mu_);
    // Moved only once the node reads have succeeded: a height that failed is read again, and no
    // listener has seen it yet.
    tip_ = header.height;
    for (std::size_t i = 0; i < event->tx_hashes.size(); ++i) {
      auto it = waiting_.find(NormalHash(event->tx_hashes[i]));
      if (it == waiting_.end()) continue;
      int32_t ty = 0;
      // The hash list and the receipts run in parallel: the hash at position 2 has index 2 and
      // receipt 2. The list may be absent, shorter or hold an empty entry.
      if (block && block->receipts && i < block->receipts->size() && (*block->receipts)[i]) {
        ty = (*block->receipts)[i]->ty;
      }
      for (auto& w : it->second) {
        w->found = true;
        w->status.Include(header.height, static_cast<int64_t>(i), header.blockTime, ty);
        found_.push_back(w);
      }
      waiting_.erase(it);
    }
    SettleFound(tip_);
    for (const auto& e : listeners_) {
      if (e.started) to.push_back(e.listener);
    }
  }
  Metrics().heights.Inc();
  for (auto& l : to) l->OnHeight(event);
  co_return Result<void>{};
}

// Listeners to reset are collected before the new ones start, so that none gets both OnReset and
// OnStart for this height.
void Follower::ResetTo(int64_t height) {
  std::vector<std::shared_ptr<Listener>> to;
  {
    std::lock_guard g(mu_);
    tip_ = height;
    for (const auto& e : listeners_) {
      if (e.started) to.push_back(e.listener);
    }
  }
  for (auto& l : to) l->OnReset(height);
  StartListeners(height);
}

vg::Awaitable<void> Follower::AskAgain() {
  // The heights skipped may hold a waiter's transaction: each asks the node once more.
  std::vector<std::string> hashes;
  {
    std::lock_guard g(mu_);
    for (const auto& [hash, ws] : waiting_) hashes.push_back(hash);
  }
  for (const auto& hash : hashes) {
    std::string key = hash;
    auto looked = co_await LookUpTx(node_, std::move(key));
    // On an error or an unknown transaction the waiters stay in waiting_, to be matched by later
    // blocks.
    if (!looked || !*looked) continue;
    std::lock_guard g(mu_);
    // Looked up afresh, since the waiters may have left during the call. Those moved to found_ are
    // settled by Loop after this step.
    auto it = waiting_.find(hash);
    if (it == waiting_.end()) continue;
    const TxStatus& s = **looked;
    for (auto& w : it->second) {
      w->found = true;
      w->status.Include(*s.height, *s.index, *s.blockTime, *s.receiptTy);
      found_.push_back(w);
    }
    waiting_.erase(it);
  }
}

vg::Awaitable<Result<std::vector<rpc::Header>>> Follower::ReadHeaders(int64_t from, int64_t to) {
  // The qualifier picks the free function; the bare name would find this member.
  return chain::ReadHeaders(node_, from, to);
}

vg::Awaitable<Result<std::vector<std::string>>> Follower::ReadBlocks(int64_t from, int64_t to, bool detail) {
  return chain::ReadBlocks(node_, from, to, detail);
}

}  // namespace vg::chain
