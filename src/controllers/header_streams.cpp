#include "controllers/header_streams.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <chrono>
#include <utility>

#include "json/json.hpp"
#include "rpc/ledger_requests.hpp"

namespace vg::controllers {
namespace {

namespace net = boost::asio;

std::string HeightData(int64_t h) { return "{\"height\":" + std::to_string(h) + "}"; }

}  // namespace

std::string HeaderEvent(const rpc::Header& h) {
  return http::EventStream::Format(std::to_string(h.height), "header", json::Marshal(h).value_or("{}"));
}

HeaderStreams::HeaderStreams(const rpc::NodeEndpoint& node, http::EventStreams& streams, HeaderStreamOptions options)
    : node_(node), streams_(streams), options_(options) {}

size_t HeaderStreams::Subscribers() const {
  std::lock_guard lock(mu_);
  return subs_.size();
}

void HeaderStreams::Publish(const rpc::Header& header) {
  std::vector<std::shared_ptr<Sub>> gaps;
  {
    std::lock_guard lock(mu_);
    if (header.height <= tip_) return;
    tip_ = header.height;
    auto bytes = std::make_shared<const std::string>(HeaderEvent(header));
    const std::string id = std::to_string(header.height);
    for (auto& sub : subs_) {
      if (!sub->live) continue;  // replaying: it reads up to this tip itself
      if (sub->next == -1 || sub->next == header.height) {
        sub->next = header.height + 1;
        (void)sub->stream->Send(bytes, id);  // Full: it closes itself with its lag event
      } else if (sub->next < header.height) {
        sub->live = false;  // joined before the tip was known: the gap first
        gaps.push_back(sub);
      }
    }
  }
  for (auto& sub : gaps) net::co_spawn(*sub->executor, Replay(sub), net::detached);
}

vg::Awaitable<http::Answer> HeaderStreams::Subscribe(std::optional<int64_t> after) {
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
  sub->stream = streams_.Open("headers", std::move(o));
  if (!sub->stream) co_return http::TooManySubscribers(streams_.max());
  sub->next = first;
  sub->executor.emplace(co_await net::this_coro::executor);
  bool first_one = false;
  bool replay = false;
  {
    std::lock_guard lock(mu_);
    first_one = subs_.empty();
    subs_.push_back(sub);
    replay = first != -1 && tip_ != -1 && first <= tip_;
    sub->live = !replay;
  }
  sub->stream->OnClosed([this, raw = sub.get()] { Remove(raw); });
  if (first_one && on_wanted_) on_wanted_();
  if (replay) net::co_spawn(*sub->executor, Replay(sub), net::detached);
  co_return http::StreamAnswer(sub->stream);
}

void HeaderStreams::Remove(const Sub* sub) {
  std::lock_guard lock(mu_);
  std::erase_if(subs_, [sub](const auto& s) { return s.get() == sub; });
}

// Reads the heights from sub->next up to the tip from the node, as the
// subscriber's queue takes them, then turns it live.
vg::Awaitable<void> HeaderStreams::Replay(std::shared_ptr<Sub> sub) {
  auto& stream = *sub->stream;
  SteadyTimer pause(co_await net::this_coro::executor);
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
    // No more than the queue takes at once: a replay never overflows it.
    while (stream.Queued() > options_.queue / 2 && !stream.closed()) {
      pause.expires_after(std::chrono::milliseconds(10));
      co_await pause.async_wait(vg::kUseAwaitable);
    }
    const int64_t room = std::max<int64_t>(1, static_cast<int64_t>(options_.queue / 2));
    const int64_t end = std::min({tip, sub->next + options_.range - 1, sub->next + room - 1});
    rpc::Headers got;
    auto called = co_await rpc::CallNode(node_, "Vantrel.GetHeaders", rpc::types::ReqBlocks{sub->next, end, false},
                                         got);
    if (!called || !got.items || got.items->empty()) {
      stream.Close(http::EventStream::Format({}, "error", "{\"detail\":\"the node did not answer the replay\"}"));
      co_return;
    }
    for (const auto& h : *got.items) {
      if (h.height != sub->next) continue;  // only the heights asked for, in order
      (void)stream.Send(std::make_shared<const std::string>(HeaderEvent(h)), std::to_string(h.height));
      ++sub->next;
    }
    if (sub->next <= end) {  // the node left out heights it has: not served with a gap
      stream.Close(http::EventStream::Format({}, "error", "{\"detail\":\"the node's headers have a gap\"}"));
      co_return;
    }
  }
}

}  // namespace vg::controllers
