#include "controllers/task_streams.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>

#include "json/json.hpp"

namespace vg::controllers {

vg::Awaitable<http::Answer> TaskStreams::Subscribe(std::string id, int64_t after) {
  auto stream = streams_.Open("task", http::EventStreamOptions{.queue = kTaskWatchQueue});
  if (!stream) co_return http::TooManySubscribers(streams_.max());
  auto ex = co_await boost::asio::this_coro::executor;
  boost::asio::co_spawn(ex, Follow(stream, std::move(id), after), boost::asio::detached);
  co_return http::StreamAnswer(std::move(stream));
}

vg::Awaitable<void> TaskStreams::Follow(std::shared_ptr<http::EventStream> stream, std::string id, int64_t after) {
  const std::string& prefix = details_.prefix();
  const std::string end_key = tasks::EndKey(prefix, id);
  SteadyTimer pause(co_await boost::asio::this_coro::executor);
  while (!stream->closed()) {
    // The events after `after` in order (their keys sort by sequence), and the end mark after them.
    tasks::RangeRequest req{
        .key = tasks::EventKey(prefix, id, after + 1), .range_end = tasks::DetailRangeEnd(prefix, id), .limit = 200};
    auto page = co_await details_.etcd().Range(std::move(req));
    std::string final_status;
    bool more = false;
    if (page) {
      more = page->more;
      for (const auto& kv : page->kvs) {
        if (!kv.key || !kv.value) continue;
        if (*kv.key == end_key) {
          final_status = *kv.value;
          continue;
        }
        tasks::StepEvent e;
        if (!json::Unmarshal(*kv.value, e) || e.seq <= after) continue;
        after = e.seq;
        if (stream->Send(std::to_string(e.seq), "", *kv.value) != http::EventStream::Sent::Queued) co_return;
      }
    }
    if (!final_status.empty() && !more) {
      auto data = json::Marshal(json::Value(json::Object{{"TaskStatus", json::Value(final_status)}}));
      stream->Close("end", data ? *data : std::string("{}"));
      co_return;
    }
    if (more) continue;
    pause.expires_after(kTaskWatchPoll);
    boost::system::error_code ec;
    co_await pause.async_wait(boost::asio::redirect_error(vg::kUseAwaitable, ec));
  }
}

}  // namespace vg::controllers
