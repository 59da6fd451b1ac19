// One keep-alive POST through the asynchronous client to an in-process
// keep-alive server on 127.0.0.1 that answers every request with a fixed body
// of the size given as the argument. (The libcurl client it replaced was
// measured next to it once; the figures are in bench/README.md.) The client side runs on the
// benchmark thread; the server on its own threads.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <string>
#include <thread>
#include <vector>

#include "base/async.hpp"
#include "http/client.hpp"

namespace {

constexpr std::string_view kRequest = R"({"jsonrpc":"2.0","method":"Vantrel.GetLastHeader","params":[null],"id":0})";

// Thread-per-connection keep-alive server with one canned answer.
class FixedServer {
 public:
  explicit FixedServer(size_t answer_size) {
    std::string body = R"({"id":0,"error":null,"result":")" + std::string(answer_size, 'x') + R"("})";
    answer_ = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
              "\r\n\r\n" + body;
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 1024);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    url_ = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/";
    accept_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        int c = ::accept(fd_, nullptr, nullptr);
        if (c >= 0) conns_.emplace_back([this, c] { Serve(c); });
      }
    });
  }
  ~FixedServer() {
    stop_ = true;
    accept_.join();
    for (auto& t : conns_) t.join();
    ::close(fd_);
  }
  const std::string& url() const { return url_; }

 private:
  void Serve(int c) {
    std::string buf;
    char tmp[65536];
    while (!stop_) {
      size_t end = buf.find("\r\n\r\n");
      if (end != std::string::npos) {
        size_t cl = buf.find("Content-Length: ");
        size_t length = cl == std::string::npos ? 0 : std::stoul(buf.substr(cl + 16));
        if (buf.size() >= end + 4 + length) {
          buf.erase(0, end + 4 + length);
          if (::send(c, answer_.data(), answer_.size(), MSG_NOSIGNAL) < 0) break;
          continue;
        }
      }
      pollfd p{c, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      ssize_t n = ::recv(c, tmp, sizeof tmp, 0);
      if (n <= 0) break;
      buf.append(tmp, static_cast<size_t>(n));
    }
    ::close(c);
  }

  std::string answer_;
  std::string url_;
  int fd_;
  std::atomic<bool> stop_{false};
  std::thread accept_;
  std::vector<std::thread> conns_;
};

void BM_AsyncClientPost(benchmark::State& state) {
  FixedServer server(static_cast<size_t>(state.range(0)));
  boost::asio::io_context io(1);
  vg::http::Client client;
  vg::http::ClientRequest request;
  request.url = server.url();
  request.body = std::string(kRequest);
  boost::asio::co_spawn(
      io,
      [&]() -> vg::Awaitable<void> {
        for (auto _ : state) {
          auto answer = co_await client.Post(request);
          if (!answer) {
            state.SkipWithError(answer.error().message.c_str());
            break;
          }
          benchmark::DoNotOptimize(answer->body.data());
        }
      },
      boost::asio::detached);
  io.run();
}

// Heap kept per idle pooled connection: N calls at once open N connections,
// which stay in the pool when they end. The figure is the growth of the heap
// in use (mallinfo2) over N; it includes the server's few bytes per
// connection, so it is an upper bound for the client's share.
void BM_IdleConnectionHeap(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  FixedServer server(200);
  for (auto _ : state) {
    boost::asio::io_context io(1);
    vg::http::Client client(vg::http::ClientOptions{.max_connections_per_host = static_cast<size_t>(n)});
    vg::http::ClientRequest request;
    request.url = server.url();
    request.body = std::string(kRequest);
    auto call = [&]() -> vg::Awaitable<void> { co_await client.Post(request); };
    // One call first, so that lazily made state (the pool, Asio's services) is not counted.
    boost::asio::co_spawn(io, call(), boost::asio::detached);
    io.run();
    size_t before = mallinfo2().uordblks;
    for (int i = 0; i < n; ++i) boost::asio::co_spawn(io, call(), boost::asio::detached);
    io.restart();
    io.run();
    size_t after = mallinfo2().uordblks;
    state.counters["heap_per_idle_connection"] = static_cast<double>(after > before ? after - before : 0) /
                                                 static_cast<double>(n - 1);
  }
}

BENCHMARK(BM_IdleConnectionHeap)->Arg(500)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_AsyncClientPost)->Arg(200)->Arg(1 << 20)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
