#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "http/server.hpp"

using namespace std::chrono_literals;
using vg::http::Answer;
using vg::http::Context;

namespace {

std::atomic<int> g_entered{0};
std::shared_future<void> g_gate;

Answer Block(Context&) {
  ++g_entered;
  g_gate.wait_for(10s);
  return vg::http::PassThrough("released");
}
Answer Quick(Context&) { return vg::http::PassThrough("quick"); }

// A client socket with a receive time-out, so no test waits for ever.
int Connect(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::string Get(int fd, const std::string& path) {
  std::string req = "GET " + path + " HTTP/1.1\r\nHost: t\r\n\r\n";
  if (send(fd, req.data(), req.size(), 0) != static_cast<ssize_t>(req.size())) return "send failed";
  return {};
}

// Reads one answer; returns the whole text (head and body) or "" on time-out.
std::string ReadAnswer(int fd) {
  std::string got;
  char buf[4096];
  while (true) {
    auto head_end = got.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      auto cl = got.find("Content-Length: ");
      size_t len = cl == std::string::npos ? 0 : std::stoul(got.substr(cl + 16));
      if (got.size() >= head_end + 4 + len) return got;
    }
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return got;
    got.append(buf, static_cast<size_t>(n));
  }
}

template <class F>
bool WaitFor(F cond, std::chrono::milliseconds limit = 5000ms) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

struct Running {
  vg::http::Dispatcher dispatcher{vg::http::DispatchOptions{}};
  std::unique_ptr<vg::http::Server> server;
  std::thread thread;
  uint16_t port = 0;

  explicit Running(size_t max_threads, int timeout_seconds = 0) {
    dispatcher.Add("GET", "/block", &Block);
    dispatcher.Add("GET", "/quick", &Quick);
    vg::http::ServerOptions o;
    o.address = "127.0.0.1";
    o.port = 0;
    o.max_threads = max_threads;
    o.thread_idle = 200ms;
    o.timeout_seconds = timeout_seconds;
    server = std::make_unique<vg::http::Server>(dispatcher, o);
    auto listening = server->Listen();
    EXPECT_TRUE(listening.has_value()) << listening.error().message;
    port = static_cast<uint16_t>(std::stoi(server->Address().substr(server->Address().rfind(':') + 1)));
    thread = std::thread([this] { server->Run(); });
  }
  ~Running() {
    server->Stop();
    thread.join();
  }
};

}  // namespace

// A hung action (the node not answering) must not keep other requests waiting.
TEST(Server, BlockedActionsDoNotStallOthers) {
  std::promise<void> release;
  g_gate = release.get_future().share();
  g_entered = 0;
  Running srv(256);
  constexpr int kBlocked = 8;
  std::vector<int> blocked;
  for (int i = 0; i < kBlocked; ++i) {
    int fd = Connect(srv.port);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(Get(fd, "/block"), "");
    blocked.push_back(fd);
  }
  ASSERT_TRUE(WaitFor([] { return g_entered.load() == kBlocked; })) << "entered " << g_entered.load();

  int fd = Connect(srv.port);
  ASSERT_GE(fd, 0);
  for (const char* path : {"/quick", "/nothing"}) {
    ASSERT_EQ(Get(fd, path), "");
    std::string answer = ReadAnswer(fd);
    EXPECT_NE(answer.find(path == std::string("/quick") ? "200 OK" : "404 Not Found"), std::string::npos)
        << path << ": " << answer;
  }
  close(fd);
  EXPECT_GE(srv.server->Threads(), static_cast<size_t>(kBlocked + 1));

  release.set_value();
  for (int b : blocked) {
    std::string answer = ReadAnswer(b);
    EXPECT_NE(answer.find("released"), std::string::npos) << answer;
    close(b);
  }
  // Threads added for the actions end once idle.
  EXPECT_TRUE(WaitFor([&] { return srv.server->Threads() <= 2; })) << srv.server->Threads();
}

TEST(Server, TooManyRunningActionsAnswer503) {
  std::promise<void> release;
  g_gate = release.get_future().share();
  g_entered = 0;
  Running srv(4);  // 2 I/O threads, at most 3 actions at once
  std::vector<int> blocked;
  for (int i = 0; i < 3; ++i) {
    int fd = Connect(srv.port);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(Get(fd, "/block"), "");
    blocked.push_back(fd);
  }
  ASSERT_TRUE(WaitFor([] { return g_entered.load() == 3; })) << "entered " << g_entered.load();
  int fd = Connect(srv.port);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(Get(fd, "/quick"), "");
  EXPECT_NE(ReadAnswer(fd).find("503 Service Unavailable"), std::string::npos);
  close(fd);
  release.set_value();
  for (int b : blocked) {
    EXPECT_NE(ReadAnswer(b).find("released"), std::string::npos);
    close(b);
  }
  fd = Connect(srv.port);
  ASSERT_EQ(Get(fd, "/quick"), "");
  EXPECT_NE(ReadAnswer(fd).find("quick"), std::string::npos) << "serves again once actions end";
  close(fd);
}

// The time limit counts from each read: a connection that keeps asking stays
// open past the limit, and one left idle is closed once the limit has passed.
TEST(Server, TimeLimitStartsAgainWithEachRequest) {
  Running r(16, 1);
  int fd = Connect(r.port);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < 6; ++i) {  // 6 x 300 ms: longer than the limit of 1 s
    ASSERT_EQ(Get(fd, "/quick"), "");
    std::string got = ReadAnswer(fd);
    EXPECT_NE(got.find("\r\n\r\nquick"), std::string::npos) << "request " << i << ": " << got;
    std::this_thread::sleep_for(300ms);
  }
  char c;
  EXPECT_EQ(recv(fd, &c, 1, 0), 0) << "the idle connection was not closed";  // 5 s receive time-out
  close(fd);
}

// A request that stalls half-way is cut off at the limit.
TEST(Server, StalledRequestIsClosedAtTheLimit) {
  Running r(16, 1);
  int fd = Connect(r.port);
  ASSERT_GE(fd, 0);
  std::string part = "GET /quick HTTP/1.1\r\nHo";
  ASSERT_EQ(send(fd, part.data(), part.size(), 0), static_cast<ssize_t>(part.size()));
  char c;
  EXPECT_EQ(recv(fd, &c, 1, 0), 0) << "the stalled connection was not closed";
  close(fd);
}
