#pragma once
// The tests' one HTTP server on 127.0.0.1, in three ways:
// - scripted: every accepted connection runs the test's script on its own
//   thread, which reads requests and writes whatever bytes the case needs (cut
//   answers, early answers, silence); plain TCP, or TLS when given an SSL_CTX;
// - canned (no script): every request on a kept-alive connection gets the
//   answer set last by Answer() (status, JSON body, delay), as a node would;
// - holding (Hold): listens and accepts nothing, so connections wait in the
//   kernel's backlog and are never answered (or, once it is full, never made).
// Records every request and how many connections were open at once.
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vg::testing {

struct Received {
  std::string head;  // request line and headers, without the blank line
  std::string body;
};

class LoopbackServer;

// One accepted connection, as the script sees it (blocking calls).
class Peer {
 public:
  Peer(LoopbackServer& server, int fd, SSL* ssl) : server_(server), fd_(fd), ssl_(ssl) {}

  // The next request head; nullopt when the client closed first.
  std::optional<std::string> ReadHead() {
    size_t end;
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill()) return std::nullopt;
    }
    std::string head = buf_.substr(0, end);
    buf_.erase(0, end + 4);
    return head;
  }
  // The next whole request (Content-Length body), recorded by the server.
  inline std::optional<Received> Read();
  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ssl_ ? SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()))
                       : ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  int fd() const { return fd_; }
  inline bool stopping() const;
  // Over TLS, says goodbye (close_notify) before the connection ends.
  void CloseNotify() {
    if (ssl_) SSL_shutdown(ssl_);
  }
  // Waits (without reading) until the client closes its end, at most `limit`.
  bool WaitClientGone(std::chrono::milliseconds limit) {
    pollfd p{fd_, POLLRDHUP, 0};
    return ::poll(&p, 1, static_cast<int>(limit.count())) > 0;
  }

 private:
  bool Fill() {
    char tmp[65536];
    ssize_t n = ssl_ ? SSL_read(ssl_, tmp, sizeof tmp) : ::recv(fd_, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf_.append(tmp, static_cast<size_t>(n));
    return true;
  }

  LoopbackServer& server_;
  int fd_;
  SSL* ssl_;
  std::string buf_;
};

// Listens without accepting; `backlog` bounds the connections the kernel
// completes. `full`: the server fills that queue itself, so the kernel drops
// further SYNs and connecting hangs as it does to a host that never answers.
struct Hold {
  int backlog = 8;
  bool full = false;
};

class LoopbackServer {
 public:
  using Script = std::function<void(Peer&)>;

  explicit LoopbackServer(Script script, SSL_CTX* tls = nullptr) : script_(std::move(script)), tls_(tls) {
    Listen(64);
    accept_ = std::thread([this] { AcceptLoop(); });
  }
  // Canned: answers every request with Answer()'s last setting.
  LoopbackServer() : LoopbackServer([this](Peer& p) { AnswerCanned(p); }) {}
  explicit LoopbackServer(Hold hold) {
    Listen(hold.backlog);
    if (hold.full) Fill(hold.backlog);
  }
  ~LoopbackServer() { Stop(); }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // The canned answer from now on: `status`, a JSON `body`, sent after `delay_ms`.
  void Answer(int status, std::string body, int delay_ms = 0) {
    std::lock_guard g(mu_);
    status_ = status;
    body_ = std::move(body);
    delay_ms_ = delay_ms;
  }

  int port() const { return port_; }
  // scheme://127.0.0.1:port, without a path.
  std::string origin() const {
    return std::string(tls_ ? "https://" : "http://") + "127.0.0.1:" + std::to_string(port_);
  }
  std::string url(std::string_view host = "127.0.0.1", std::string_view path = "/") const {
    return std::string(tls_ ? "https://" : "http://") + std::string(host) + ":" + std::to_string(port_) +
           std::string(path);
  }
  std::vector<Received> requests() const {
    std::lock_guard g(mu_);
    return requests_;
  }
  // The last request as it came: head, blank line, body ("" before any).
  std::string last_request() const {
    std::lock_guard g(mu_);
    return requests_.empty() ? std::string() : requests_.back().head + "\r\n\r\n" + requests_.back().body;
  }
  int connections() const { return accepted_.load(); }
  int most_open_at_once() const { return most_open_.load(); }
  int scripts_done() const { return done_.load(); }

  void Stop() {
    if (stopping_.exchange(true)) return;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    if (accept_.joinable()) accept_.join();
    std::vector<std::thread> threads;
    {
      std::lock_guard g(mu_);
      for (int c : open_fds_) ::shutdown(c, SHUT_RDWR);
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
    for (int c : fillers_) ::close(c);
  }

 private:
  friend class Peer;
  void Listen(int backlog) {
    ::signal(SIGPIPE, SIG_IGN);  // OpenSSL writes to a socket the client closed
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, backlog);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  inline void AnswerCanned(Peer& p);
  // Linux queues backlog + 1 completed connections; a few more make sure.
  void Fill(int backlog) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port_));
    for (int i = 0; i < backlog + 3; ++i) {
      int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      (void)::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
      fillers_.push_back(c);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the handshakes complete
  }
  void Record(const Received& r) {
    std::lock_guard g(mu_);
    requests_.push_back(r);
  }

  void AcceptLoop() {
    while (!stopping_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      ++accepted_;
      int now = ++open_;
      for (int seen = most_open_.load(); now > seen && !most_open_.compare_exchange_weak(seen, now);) {
      }
      std::lock_guard g(mu_);
      open_fds_.push_back(c);
      threads_.emplace_back([this, c] { Serve(c); });
    }
  }

  void Serve(int c) {
    SSL* ssl = nullptr;
    bool ready = true;
    if (tls_) {
      ssl = SSL_new(tls_);
      SSL_set_fd(ssl, c);
      ready = SSL_accept(ssl) == 1;
    }
    if (ready) {
      Peer peer(*this, c, ssl);
      script_(peer);
    }
    if (ssl) SSL_free(ssl);
    {
      std::lock_guard g(mu_);
      std::erase(open_fds_, c);
      ::close(c);
    }
    --open_;
    ++done_;
  }

  Script script_;
  SSL_CTX* tls_ = nullptr;
  int status_ = 200;  // the canned answer
  std::string body_ = R"({"id":0,"result":null,"error":null})";
  int delay_ms_ = 0;
  int fd_ = -1;
  int port_ = 0;
  std::thread accept_;
  mutable std::mutex mu_;
  std::vector<std::thread> threads_;
  std::vector<int> open_fds_;
  std::vector<int> fillers_;  // Hold{.full}: the connections that fill the queue
  std::vector<Received> requests_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0}, open_{0}, most_open_{0}, done_{0};
};

std::optional<Received> Peer::Read() {
  auto head = ReadHead();
  if (!head) return std::nullopt;
  Received r{*head, {}};
  std::string lower = r.head;
  std::ranges::transform(lower, lower.begin(), [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  size_t length = 0;
  if (auto p = lower.find("content-length:"); p != std::string::npos) length = std::stoul(lower.substr(p + 15));
  while (buf_.size() < length) {
    if (!Fill()) return std::nullopt;
  }
  r.body = buf_.substr(0, length);
  buf_.erase(0, length);
  server_.Record(r);
  return r;
}

bool Peer::stopping() const { return server_.stopping_.load(); }

// An answer with a Content-Length body.
inline std::string Answer(int status, std::string_view body, std::string_view extra_headers = "") {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
         std::string(extra_headers) + "\r\n" + std::string(body);
}

// A port nothing listens on (bound, then closed): connecting is refused.
inline int ClosedPort() {
  LoopbackServer gone(Hold{});
  return gone.port();
}

// Answers every request on the connection with `answer`, then closes when
// the client does.
inline LoopbackServer::Script AnswerEach(std::string answer) {
  return [answer](Peer& p) {
    while (p.Read()) {
      if (!p.Send(answer)) return;
    }
  };
}

// Reads one request, sends `bytes` and closes.
inline LoopbackServer::Script SendAndClose(std::string bytes) {
  return [bytes](Peer& p) {
    if (p.Read()) p.Send(bytes);
  };
}

void LoopbackServer::AnswerCanned(Peer& p) {
  while (p.Read()) {
    int status, delay;
    std::string body;
    {
      std::lock_guard g(mu_);
      status = status_;
      body = body_;
      delay = delay_ms_;
    }
    for (int waited = 0; waited < delay && !p.stopping(); waited += 10) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!p.Send(testing::Answer(status, body, "Content-Type: application/json\r\n"))) return;
  }
}

}  // namespace vg::testing
