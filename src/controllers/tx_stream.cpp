#include "controllers/tx_stream.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <mutex>
#include <optional>

#include "chain/tx_status.hpp"
#include "json/json.hpp"

namespace vg::controllers {

namespace net = boost::asio;
using Clock = std::chrono::steady_clock;

// Called on the follower's executor for each height; sends a state event
// when the confirmations grew, and wakes the stream's coroutine (on its own
// executor, where its timer lives) once they reach what was asked.
class TxStream::Heights : public chain::Listener {
 public:
  explicit Heights(std::shared_ptr<http::EventStream> stream) : stream_(std::move(stream)) {}
  void OnStart(int64_t height) override { At(height); }
  void OnHeight(const std::shared_ptr<const chain::ChainEvent>& e) override { At(e->height); }
  // A height that went back below the transaction's counts nothing until it passes it again.
  void OnReset(int64_t height) override { At(height); }

  void Begin(std::shared_ptr<SteadyTimer> timer, int64_t want) {
    std::lock_guard g(mu_);
    timer_ = std::move(timer);
    want_ = want;
  }
  void Included(const chain::TxStatus& status) {
    std::lock_guard g(mu_);
    status_ = status;
    Advance();
  }
  // The stream ended (or the wait did): no more events, and the coroutine goes on.
  void Stop() {
    std::lock_guard g(mu_);
    done_ = true;
    Wake();
  }
  void End() {
    std::lock_guard g(mu_);
    done_ = true;
    timer_.reset();
  }
  bool done() const {
    std::lock_guard g(mu_);
    return done_;
  }

 private:
  void At(int64_t height) {
    std::lock_guard g(mu_);
    last_ = height;  // in order, or back after a reset: where the follower stands now
    Advance();
  }
  // Under mu_.
  void Advance() {
    if (!status_ || done_) return;
    const int64_t seen = status_->confirmations.value_or(0);
    const int64_t now = std::max(seen, last_ - *status_->height + 1);
    if (now > sent_) {
      sent_ = now;
      status_->confirmations = now;
      const std::string id = std::to_string(now);
      (void)stream_->Send(http::EventStream::Share(id, "state", json::Marshal(*status_).value_or("{}")), id);
    }
    if (sent_ >= want_) {
      done_ = true;
      Wake();
    }
  }
  void Wake() {
    if (timer_) net::post(timer_->get_executor(), [t = timer_] { t->cancel(); });
  }

  mutable std::mutex mu_;
  const std::shared_ptr<http::EventStream> stream_;
  std::shared_ptr<SteadyTimer> timer_;     // the coroutine's, while it waits
  std::optional<chain::TxStatus> status_;  // once included
  int64_t last_ = -1;                      // the last height the follower handed on
  int64_t sent_ = 0;                       // the confirmations of the last state event
  int64_t want_ = 1;
  bool done_ = false;
};

TxStream::TxStream(chain::Follower& follower, std::shared_ptr<http::EventStream> stream)
    : follower_(follower), stream_(std::move(stream)), heights_(std::make_shared<Heights>(stream_)) {}

std::shared_ptr<TxStream> TxStream::Open(chain::Follower& follower, std::shared_ptr<http::EventStream> stream) {
  std::shared_ptr<TxStream> self(new TxStream(follower, std::move(stream)));
  auto id = follower.Subscribe(self->heights_, false);
  if (!id) return nullptr;
  self->id_ = *id;
  return self;
}

TxStream::~TxStream() {
  if (id_ != 0) follower_.Unsubscribe(id_);
}

vg::Awaitable<void> TxStream::Follow(std::shared_ptr<TxStream> self, std::shared_ptr<chain::Follower::Slot> slot,
                                     std::string hash, int64_t confirmations, Clock::time_point deadline) {
  auto timer = std::make_shared<SteadyTimer>(co_await net::this_coro::executor);
  Heights& heights = *self->heights_;
  http::EventStream& stream = *self->stream_;
  heights.Begin(timer, confirmations);
  // A client gone (or a HEAD answered) ends the wait at once, and with it the waiter's place.
  stream.OnClosed([weak = std::weak_ptr<Heights>(self->heights_)] {
    if (auto h = weak.lock()) h->Stop();
  });
  std::string state = "notFound";
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() > 0 && !heights.done()) {
    // The one lookup: the waiter answers at the inclusion, the heights count from there.
    auto got = co_await self->follower_.WaitTx(slot, std::move(hash), 1, left);
    if (!got) {
      heights.End();
      stream.Close(http::EventStream::Format({}, "error", json::Marshal(got.error().message).value_or("\"\"")));
      co_return;
    }
    if (got->included()) {
      state = "included";
      heights.Included(*got);
      while (!heights.done() && Clock::now() < deadline) {
        timer->expires_at(deadline);
        boost::system::error_code ec;
        co_await timer->async_wait(net::redirect_error(kUseAwaitable, ec));
      }
    }
  }
  heights.End();
  stream.Close(http::EventStream::Format({}, "end", "{\"state\":\"" + state + "\"}"));
  (void)slot;  // held to here: the stream counts as a waiter until it ends
}

}  // namespace vg::controllers
