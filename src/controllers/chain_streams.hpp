#pragma once
// The subscribers of one chain stream (/v1/events/headers, or blocks with or
// without detail), fed by the chain follower for all of them: the stream is
// one listener of the follower while it has subscribers, and each new
// height's event is formatted once and the same bytes queued on every live
// subscriber's stream.
//
// A subscriber that resumes (after a height) first replays the heights after
// it through the follower's reads, as its queue takes them, then turns live.
// Turning live and publishing take the same lock: a subscriber turns live
// only when the next height it needs is the next one to be published, so
// nothing is missed and nothing is sent twice. A live subscriber that finds
// a height beyond the next it needs (it joined before the follower stood
// anywhere) replays the gap first.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/async.hpp"
#include "chain/follower.hpp"
#include "http/answer.hpp"
#include "http/event_stream.hpp"

namespace vg::controllers {

struct ChainStreamOptions {
  int64_t max_replay = 10000;  // heights replayed at most; more: `event: reset`
  size_t queue = 64;           // EventQueue
  // How long a subscriber waits for the follower to stand somewhere (its
  // first poll answered) before it is refused with 503: the node is down.
  std::chrono::milliseconds start_wait{10000};
};

class ChainStreams {
 public:
  enum class Kind { Headers, Blocks, BlocksWithDetail };
  ChainStreams(Kind kind, chain::Follower& follower, http::EventStreams& streams, ChainStreamOptions options);
  ~ChainStreams();
  ChainStreams(const ChainStreams&) = delete;
  ChainStreams& operator=(const ChainStreams&) = delete;

  // The answer of a new subscriber: after `after` (nullopt: live only).
  vg::Awaitable<http::Answer> Subscribe(std::optional<int64_t> after);
  size_t Subscribers() const;

 private:
  struct Sub {
    std::shared_ptr<http::EventStream> stream;
    int64_t next = -1;  // the next height it needs; -1: the next published one
    bool live = false;
    std::optional<Executor> executor;  // the subscriber's I/O thread, where its replays run
  };
  class Feed;  // the follower's listener

  void Start(int64_t height);
  void Publish(const chain::ChainEvent& e);
  void Reset(int64_t height);
  vg::Awaitable<void> Replay(std::shared_ptr<Sub> sub);
  void Remove(const Sub* sub);
  std::string_view DataOf(const chain::ChainEvent& e) const;

  const Kind kind_;
  chain::Follower& follower_;
  http::EventStreams& streams_;
  const ChainStreamOptions options_;
  std::shared_ptr<Feed> feed_;
  mutable std::mutex mu_;
  std::optional<chain::ListenerId> listening_;
  int64_t tip_ = -1;  // the last height published; -1: not known
  std::vector<std::shared_ptr<Sub>> subs_;
};

}  // namespace vg::controllers
