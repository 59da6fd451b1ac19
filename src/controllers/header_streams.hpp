#pragma once
// The subscribers of /v1/events/headers, fed from one source of new heights
// (the chain follower) for all of them: each new header is formatted once,
// and the same bytes are queued on every live subscriber's stream.
//
// A subscriber that resumes (after a height) first replays the headers
// after it from the node in ranges, then turns live. Turning live and
// publishing take the same lock: a subscriber is live only when the next
// height it needs is the next one to be published, so nothing is missed
// and nothing is sent twice. One that is live and finds a published height
// beyond the next it needs (it joined before the tip was known) replays the
// gap first.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/async.hpp"
#include "http/answer.hpp"
#include "http/event_stream.hpp"
#include "rpc/jsonclient.hpp"
#include "rpc/records.hpp"

namespace vg::controllers {

struct HeaderStreamOptions {
  int64_t max_replay = 10000;  // heights replayed at most; more: `event: reset`
  int64_t range = 200;         // heights of one Vantrel.GetHeaders call of a replay
  size_t queue = 64;           // EventQueue
};

class HeaderStreams {
 public:
  HeaderStreams(const rpc::NodeEndpoint& node, http::EventStreams& streams, HeaderStreamOptions options);

  // A new height, in order, from the source (any thread). A repeated or
  // older height is ignored.
  void Publish(const rpc::Header& header);
  // Subscribers now; the source follows the chain only while there are any.
  size_t Subscribers() const;
  // Called (on the subscriber's thread) when the first subscriber comes.
  void OnWanted(std::function<void()> fn) { on_wanted_ = std::move(fn); }

  // The answer of a new subscriber: after `after` (nullopt: live only).
  vg::Awaitable<http::Answer> Subscribe(std::optional<int64_t> after);

 private:
  struct Sub {
    std::shared_ptr<http::EventStream> stream;
    int64_t next = -1;  // the next height it needs; -1: the next published one
    bool live = false;
    std::optional<Executor> executor;  // the subscriber's I/O thread, where its replays run
  };
  vg::Awaitable<void> Replay(std::shared_ptr<Sub> sub);
  void Remove(const Sub* sub);

  const rpc::NodeEndpoint& node_;
  http::EventStreams& streams_;
  const HeaderStreamOptions options_;
  std::function<void()> on_wanted_;
  mutable std::mutex mu_;
  int64_t tip_ = -1;  // the last height published; -1: none yet
  std::vector<std::shared_ptr<Sub>> subs_;
};

// The event of a header: id the height, data the header's compact JSON.
std::string HeaderEvent(const rpc::Header& h);

}  // namespace vg::controllers
