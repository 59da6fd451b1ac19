#pragma once
// A tiny HTTP/1.1 server on 127.0.0.1 for the client tests: every POST gets
// the canned answer (status, body, optional delay) and is recorded. One
// thread per connection; keep-alive as a real node; Stop() ends everything.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vg::rpc::testing {

struct Seen {
  std::string head;  // request line and headers
  std::string body;
};

class CannedServer {
 public:
  CannedServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    accept_ = std::thread([this] { AcceptLoop(); });
  }
  ~CannedServer() { Stop(); }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  void Answer(int status, std::string body, int delay_ms = 0) {
    std::lock_guard g(mu_);
    status_ = status;
    body_ = std::move(body);
    delay_ms_ = delay_ms;
  }
  std::vector<Seen> seen() const {
    std::lock_guard g(mu_);
    return seen_;
  }
  int connections() const { return connections_.load(); }

  void Stop() {
    if (stopping_.exchange(true)) return;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    if (accept_.joinable()) accept_.join();
    std::vector<std::thread> conns;
    {
      std::lock_guard g(mu_);
      for (int c : conn_fds_) ::shutdown(c, SHUT_RDWR);
      conns.swap(conns_);
    }
    for (auto& t : conns) t.join();
    for (int c : conn_fds_) ::close(c);
  }

 private:
  void AcceptLoop() {
    while (!stopping_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      ++connections_;
      std::lock_guard g(mu_);
      conn_fds_.push_back(c);
      conns_.emplace_back([this, c] { Serve(c); });
    }
  }

  // Reads until `want` bytes are buffered (or the peer closes); false on close.
  static bool Fill(int c, std::string& buf, size_t want) {
    char tmp[65536];
    while (buf.size() < want) {
      ssize_t n = ::recv(c, tmp, sizeof tmp, 0);
      if (n <= 0) return false;
      buf.append(tmp, static_cast<size_t>(n));
    }
    return true;
  }

  void Serve(int c) {
    std::string buf;
    while (!stopping_) {
      size_t end;
      while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
        if (!Fill(c, buf, buf.size() + 1)) return Close(c);
      }
      Seen s;
      s.head = buf.substr(0, end);
      size_t length = 0;
      std::string lower = s.head;
      std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
      if (auto p = lower.find("content-length:"); p != std::string::npos) length = std::stoul(lower.substr(p + 15));
      if (!Fill(c, buf, end + 4 + length)) return Close(c);
      s.body = buf.substr(end + 4, length);
      buf.erase(0, end + 4 + length);
      int status, delay;
      std::string body;
      {
        std::lock_guard g(mu_);
        seen_.push_back(s);
        status = status_;
        body = body_;
        delay = delay_ms_;
      }
      for (int waited = 0; waited < delay && !stopping_; waited += 10) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      std::string out = "HTTP/1.1 " + std::to_string(status) +
                        " X\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\n\r\n" + body;
      if (::send(c, out.data(), out.size(), MSG_NOSIGNAL) < 0) return Close(c);
    }
    Close(c);
  }
  void Close(int c) { ::shutdown(c, SHUT_RDWR); }

  int fd_ = -1;
  int port_ = 0;
  std::thread accept_;
  mutable std::mutex mu_;
  std::vector<std::thread> conns_;
  std::vector<int> conn_fds_;
  std::vector<Seen> seen_;
  int status_ = 200;
  std::string body_ = R"({"id":0,"result":null,"error":null})";
  int delay_ms_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
};

}  // namespace vg::rpc::testing
