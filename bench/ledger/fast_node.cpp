// A node stand-in for load tests: answers every JSON-RPC POST with one fixed
// body (a transaction hash for SendTx, or the contents of a file), at once or
// after a fixed delay, as a slow node would. Thread per connection (so a
// delayed answer holds only its own connection), keep-alive, loopback only;
// headers and bodies are bounded.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>

namespace {

std::atomic<long> gAnswered{0};

bool sendAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    s.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

size_t contentLength(std::string_view head) {
  size_t pos = 0;
  while ((pos = head.find("\r\n", pos)) != std::string_view::npos) {
    pos += 2;
    std::string_view line = head.substr(pos, head.find("\r\n", pos) - pos);
    constexpr std::string_view key = "content-length:";
    if (line.size() > key.size() && strncasecmp(line.data(), key.data(), key.size()) == 0) {
      return std::strtoul(std::string(line.substr(key.size())).c_str(), nullptr, 10);
    }
  }
  return 0;
}

const char kTxHashAnswer[] =
    R"({"id":0,"result":"0x1f6c7a0b9e4d3c2b1a0998877665544332211000ffeeddccbbaa998877665544","error":null})";

void serve(int fd, const std::string& answer, std::chrono::milliseconds delay) {
  constexpr size_t kMaxHead = 64 << 10, kMaxBody = 16 << 20;
  std::string buf;
  char chunk[65536];
  for (;;) {
    size_t end;
    while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
      if (buf.size() > kMaxHead) return;
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return;
      buf.append(chunk, static_cast<size_t>(n));
    }
    size_t need = end + 4 + contentLength(std::string_view(buf).substr(0, end));
    if (need - end - 4 > kMaxBody) return;
    while (buf.size() < need) {
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return;
      buf.append(chunk, static_cast<size_t>(n));
    }
    buf.erase(0, need);
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    if (!sendAll(fd, answer)) return;
    gAnswered.fetch_add(1, std::memory_order_relaxed);
  }
}

}  // namespace

// Serves on 127.0.0.1:port until killed, answering each request after
// delay_ms with the fixed transaction hash, or with the contents of
// body_file when one is named. Returns non-zero when it cannot start.
int RunFastNode(int port, int delay_ms, const char* body_file) {
  std::string body = kTxHashAnswer;
  if (body_file != nullptr) {
    std::ifstream in(body_file, std::ios::binary);
    if (!in) {
      std::perror("fast node: answer file");
      return 1;
    }
    body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body;
  const std::chrono::milliseconds delay(delay_ms);
  int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(lfd, 4096) != 0) {
    std::perror("fast node: listen");
    return 1;
  }
  for (;;) {
    int fd = ::accept(lfd, nullptr, nullptr);
    if (fd < 0) continue;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::thread([fd, &answer, delay] {
      serve(fd, answer, delay);
      ::close(fd);
    }).detach();
  }
}
