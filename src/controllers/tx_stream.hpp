#pragma once
// The transaction stream of /v1/events/tx: one lookup when it starts (the
// follower's transaction waiter), then the heights the follower hands its
// listeners, counted as confirmations (last height - the transaction's
// height + 1), with no further call to the node.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "base/async.hpp"
#include "chain/follower.hpp"
#include "http/event_stream.hpp"

namespace vg::controllers {

// Follows `hash` on `stream` until `confirmations` or `deadline`: a state
// event at inclusion and at each new confirmation, then the end. The place
// of the waiter (`slot`) and of the listener are taken by the caller, so
// that a full follower refuses before the stream begins; the listener is
// left when the stream ends.
class TxStream {
 public:
  // Null: the follower has no room for another listener.
  static std::shared_ptr<TxStream> Open(chain::Follower& follower, std::shared_ptr<http::EventStream> stream);
  ~TxStream();
  TxStream(const TxStream&) = delete;
  TxStream& operator=(const TxStream&) = delete;
  static vg::Awaitable<void> Follow(std::shared_ptr<TxStream> self, std::shared_ptr<chain::Follower::Slot> slot,
                                    std::string hash, int64_t confirmations,
                                    std::chrono::steady_clock::time_point deadline);

 private:
  class Heights;  // the follower's listener
  TxStream(chain::Follower& follower, std::shared_ptr<http::EventStream> stream);
  chain::Follower& follower_;
  std::shared_ptr<http::EventStream> stream_;
  std::shared_ptr<Heights> heights_;
  chain::ListenerId id_ = 0;
};

}  // namespace vg::controllers
