#include "controllers/chain_streams.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <chrono>
#include <utility>

#include "json/json.hpp"

namespace vg::controllers {
namespace {

namespace net = boost::asio;

std::string HeightData(int64_t h) { return "{\"height\":" + std::to_string(h) + "}"; }

std::string_view NameOf(ChainStreams::Kind k) { return k == ChainStreams::Kind::Headers ? "headers" : "blocks"; }
std::string_view EventOf(ChainStreams::Kind k) { return k == ChainStreams::Kind::Headers ? "header" : "block"; }

http::Answer NodeDown() {
  http::Answer a;
  a.status = 503;
  a.content_type = "application/problem+json";
  a.headers.emplace_back("Retry-After", "5");
  a.body =
      "{\"type\":\"about:blank\",\"title\":\"Service Unavailable\",\"status\":503,"
      "\"detail\":\"The node does not answer: the chain cannot be followed now.\"}";
  return a;
}

}  // namespace

class ChainStreams::Feed : public chain::Listener {
 public:
  explicit Feed(ChainStreams& s) : s_(s) {}
  void OnStart(int64_t height) override { s_.Start(height); }
  void OnHeight(const std::shared_ptr<const chain::ChainEvent>& e) override { s_.Publish(*e); }
  void OnReset(int64_t height) override { s_.Reset(height); }

 private:
  ChainStreams& s_;
};

ChainStreams::ChainStreams(Kind kind, chain::Follower& follower, http::EventStreams& streams,
                           ChainStreamOptions options)
    : kind_(kind), follower_(follower), streams_(streams), options_(options), feed_(std::make_shared<Feed>(*this)) {}

ChainStreams::~ChainStreams() {
  if (listening_) follower_.Unsubscribe(*listening_);
}

size_t ChainStreams::Subscribers() const {
  std::lock_guard lock(mu_);
  return subs_.size();
}

std::string_view ChainStreams::DataOf(const chain::ChainEvent& e) const {
  switch (kind_) {
    case Kind::Headers: return e.header_json;
    case Kind::Blocks: return e.block_plain_json;
    case Kind::BlocksWithDetail: break;
  }
  return e.block_json;
}

// Where the follower stands as this stream joins it: live subscribers that
// wait for an earlier height replay up to it.
void ChainStreams::Start(int64_t height) {
  std::vector<std::shared_ptr<Sub>> gaps;
  {
    std::lock_guard lock(mu_);
    tip_ = height;
    for (auto& sub : subs_) {
      if (!sub->live) continue;
      if (sub->next == -1) {
        sub->next = height + 1;
      } else if (sub->next <= height) {
        sub->live = false;
        gaps.push_back(sub);
      }
    }
  }
  for (auto& sub : gaps) net::co_spawn(*sub->executor, Replay(sub), net::detached);
}

void ChainStreams::Publish(const chain::ChainEvent& e) {
  std::vector<std::shared_ptr<Sub>> gaps;
  {
    std::lock_guard lock(mu_);
    if (e.height <= tip_) return;
    tip_ = e.height;
    const std::string id = std::to_string(e.height);
    auto bytes = std::make_shared<const std::string>(http::EventStream::Format(id, EventOf(kind_), DataOf(e)));
    for (auto& sub : subs_) {
      if (!sub->live) continue;  // replaying: it reads up to this tip itself
      if (sub->next == -1 || sub->next == e.height) {
        sub->next = e.height + 1;
        (void)sub->stream->Send(bytes, id);  // Full: it closes itself with its lag event
      } else if (sub->next < e.height) {
        sub->live = false;
        gaps.push_back(sub);
      }
    }
  }
  for (auto& sub : gaps) net::co_spawn(*sub->executor, Replay(sub), net::detached);
}

// The node jumped (or went back): live subscribers are told, and go on after it.
void ChainStreams::Reset(int64_t height) {
  std::lock_guard lock(mu_);
  tip_ = height;
  auto bytes = http::EventStream::Share({}, "reset", HeightData(height));
  for (auto& sub : subs_) {
    if (!sub->live) continue;
    sub->next = height + 1;
    (void)sub->stream->Send(bytes, {});
  }
}

vg::Awaitable<http::Answer> ChainStreams::Subscribe(std::optional<int64_t> after) {
  auto sub = std::make_shared<Sub>();
  const int64_t first = after ? std::max<int64_t>(*after + 1, 0) : -1;
  http::EventStreamOptions o;
  o.queue = options_.queue;
  o.overflow = [first](std::string_view last) {
    // Resume from the height after the last one handed to the socket.
    int64_t from = first;
    if (!last.empty()) from = std::stoll(std::string(last)) + 1;
    return http::EventStream::Format({}, "lag", HeightData(std::max<int64_t>(from, 0)));
  };
  sub->stream = streams_.Open(NameOf(kind_), std::move(o));
  if (!sub->stream) co_return http::TooManySubscribers(streams_.max());
  sub->next = first;
  sub->executor.emplace(co_await net::this_coro::executor);
  bool replay = false;
  {
    std::lock_guard lock(mu_);
    if (!listening_) {
      auto id = follower_.Subscribe(feed_, kind_ != Kind::Headers);
      if (!id) {
        sub->stream.reset();
        co_return http::TooManySubscribers(streams_.max());
      }
      listening_ = *id;
      tip_ = -1;  // known again at the follower's OnStart
    }
    subs_.push_back(sub);
    replay = first != -1 && tip_ != -1 && first <= tip_;
    sub->live = !replay;
  }
  sub->stream->OnClosed([this, raw = sub.get()] { Remove(raw); });
  if (replay) net::co_spawn(*sub->executor, Replay(sub), net::detached);
  // Before the follower stands anywhere, the stream is not begun: a node
  // that does not answer is a refusal the client sees, not a silent stream.
  SteadyTimer pause(*sub->executor);
  for (const auto until = std::chrono::steady_clock::now() + options_.start_wait;;) {
    {
      std::lock_guard lock(mu_);
      if (tip_ != -1) break;
    }
    if (std::chrono::steady_clock::now() >= until) {
      Remove(sub.get());
      co_return NodeDown();
    }
    pause.expires_after(std::chrono::milliseconds(20));
    co_await pause.async_wait(vg::kUseAwaitable);
  }
  co_return http::StreamAnswer(sub->stream);
}

// The last subscriber gone, the follower is left: it polls the node only
// while someone listens.
void ChainStreams::Remove(const Sub* sub) {
  std::optional<chain::ListenerId> leave;
  {
    std::lock_guard lock(mu_);
    std::erase_if(subs_, [sub](const auto& s) { return s.get() == sub; });
    if (subs_.empty()) leave = std::exchange(listening_, std::nullopt);
  }
  if (leave) follower_.Unsubscribe(*leave);
}

// Reads the heights from sub->next up to the tip through the follower, as
// the subscriber's queue takes them, then turns it live.
vg::Awaitable<void> ChainStreams::Replay(std::shared_ptr<Sub> sub) {
  auto& stream = *sub->stream;
  SteadyTimer pause(co_await net::this_coro::executor);
  const int64_t room = std::max<int64_t>(1, static_cast<int64_t>(options_.queue / 2));
  while (!stream.closed()) {
    int64_t tip = 0;
    {
      std::lock_guard lock(mu_);
      tip = tip_;
      if (sub->next > tip) {
        sub->live = true;
        co_return;
      }
      if (tip - sub->next + 1 > options_.max_replay) {
        (void)stream.Send(http::EventStream::Share({}, "reset", HeightData(tip)), {});
        sub->next = tip + 1;
        sub->live = true;
        co_return;
      }
    }
    // No more at once than the queue takes: a replay never overflows it.
    while (stream.Queued() > static_cast<size_t>(room) && !stream.closed()) {
      pause.expires_after(std::chrono::milliseconds(10));
      co_await pause.async_wait(vg::kUseAwaitable);
    }
    const int64_t from = sub->next;
    const int64_t to = std::min(tip, from + room - 1);
    std::vector<std::string> data;
    bool read = false;
    if (kind_ == Kind::Headers) {
      auto got = co_await follower_.ReadHeaders(from, to);
      if ((read = got.has_value()))
        for (const auto& h : *got) data.push_back(json::Marshal(h).value_or("{}"));
    } else {
      auto got = co_await follower_.ReadBlocks(from, to, kind_ == Kind::BlocksWithDetail);
      if ((read = got.has_value())) data = std::move(*got);
    }
    if (!read || data.size() != static_cast<size_t>(to - from + 1)) {
      // Never a gap: the client resumes from what it had.
      stream.Close(http::EventStream::Format({}, "error", "{\"detail\":\"the node did not answer the replay\"}"));
      co_return;
    }
    for (const auto& d : data) {
      const std::string id = std::to_string(sub->next++);
      (void)stream.Send(std::make_shared<const std::string>(http::EventStream::Format(id, EventOf(kind_), d)), id);
    }
  }
}

}  // namespace vg::controllers
