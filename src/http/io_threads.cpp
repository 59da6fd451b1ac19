#include "http/io_threads.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <exception>
#include <string>
#include <thread>

#include "app/log.hpp"

namespace vg::http {

namespace net = boost::asio;

IoThreads::IoThreads(size_t n) {
  for (size_t i = 0; i < n; ++i) {
    contexts_.push_back(std::make_unique<net::io_context>(BOOST_ASIO_CONCURRENCY_HINT_UNSAFE_IO));
    guards_.emplace_back(contexts_.back()->get_executor());
  }
}

Result<void> IoThreads::MakeReactors() {
  for (auto& context : contexts_) {
    try {
      net::ip::tcp::socket make_reactor(*context);
    } catch (const std::exception& e) {
      return Fail(std::string("I/O threads: ") + e.what());
    }
  }
  return {};
}

void IoThreads::Run() {
  auto run = [](net::io_context& ioc) {
    // The thread's log lines are written together, at the latest before the
    // loop waits again.
    log::LineBatch lines([&ioc] { net::post(ioc, [] { log::FlushLines(); }); });
    // A handler that throws (out of memory) ends its connection, never the process.
    while (true) {
      try {
        ioc.run();
        return;
      } catch (const std::exception& e) {
        log::Root().Error("http server", {{"err", e.what()}});
      }
    }
  };
  std::vector<std::thread> threads;
  for (size_t i = 1; i < contexts_.size(); ++i) threads.emplace_back([&, i] { run(*contexts_[i]); });
  run(*contexts_.front());
  for (auto& t : threads) t.join();
}

void IoThreads::Stop() {
  for (auto& g : guards_) g.reset();
  for (auto& c : contexts_) c->stop();
}

}  // namespace vg::http
