#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/async.hpp"
#include "app/log.hpp"
#include "app/capture.hpp"
#include "http/server.hpp"
#include "support/await.hpp"

using namespace std::chrono_literals;
using vg::http::Answer;
using vg::http::Context;
using vg::testing::WaitFor;

namespace {

namespace net = boost::asio;

std::atomic<int> g_entered{0};
std::atomic<int> g_quick{0};
std::atomic<bool> g_open{false};

// Waits without a thread until the test opens the gate (at most 10 s).
vg::Awaitable<Answer> Block(Context&) {
  ++g_entered;
  net::steady_timer t(co_await net::this_coro::executor);
  for (int i = 0; i < 1000 && !g_open.load(); ++i) {
    t.expires_after(10ms);
    co_await t.async_wait(vg::kUseAwaitable);
  }
  co_return vg::http::PassThrough("released");
}
// A body of three parts (one empty), 300 kB in all.
std::vector<std::string> ThreeParts() { return {std::string(200000, 'a'), {}, std::string(100000, 'b') + "end"}; }
vg::Awaitable<Answer> Parts(Context&) { co_return vg::http::PassThrough(ThreeParts()); }
// Logs a line, and keeps its I/O thread busy for a moment after the answer
// is sent (a handler queued ahead of anything the line queues).
vg::Awaitable<Answer> Logs(Context&) {
  net::post(co_await net::this_coro::executor, [] { std::this_thread::sleep_for(300ms); });
  vg::log::Root().Info("from the action");
  co_return vg::http::PassThrough("logged");
}
// Fails after a wait, as an action whose node call went wrong in a way no
// one foresaw.
vg::Awaitable<Answer> Fails(Context&) {
  net::steady_timer t(co_await net::this_coro::executor, 1ms);
  co_await t.async_wait(vg::kUseAwaitable);
  throw std::runtime_error("went <wrong>");
}
vg::Awaitable<Answer> Quick(Context&) {
  ++g_quick;
  co_return vg::http::PassThrough("quick");
}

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

int Send(int fd, const std::string& bytes) {
  return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size()) ? 0 : -1;
}

// True when the server closed the connection (at most 5 s of waiting).
bool ClosedByServer(int fd) {
  char buf[256];
  while (true) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n == 0) return true;
    if (n < 0) return errno == ECONNRESET;
  }
}

struct Running {
  vg::http::Dispatcher dispatcher{vg::http::DispatchOptions{}};
  std::unique_ptr<vg::http::Server> server;
  std::thread thread;
  uint16_t port = 0;

  explicit Running(vg::http::ServerOptions o = {}) {
    dispatcher.Add("GET", "/block", &Block);
    dispatcher.Add("GET,POST", "/quick", &Quick);
    dispatcher.Add("GET,HEAD", "/parts", &Parts);
    dispatcher.Add("GET", "/logs", &Logs);
    dispatcher.Add("GET", "/fails", &Fails);
    o.address = "127.0.0.1";
    o.port = 0;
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

vg::http::ServerOptions WithTimeout(int seconds) {
  vg::http::ServerOptions o;
  o.timeout_seconds = seconds;
  return o;
}

}  // namespace

// Actions that wait (the node not answering) hold no thread: others are
// answered meanwhile, and the threads stay the I/O threads.
TEST(Server, WaitingActionsDoNotStallOthers) {
  g_open = false;
  g_entered = 0;
  Running srv;
  constexpr int kWaiting = 100;
  std::vector<int> waiting;
  for (int i = 0; i < kWaiting; ++i) {
    int fd = Connect(srv.port);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(Get(fd, "/block"), "");
    waiting.push_back(fd);
  }
  ASSERT_TRUE(WaitFor([] { return g_entered.load() == kWaiting; })) << "entered " << g_entered.load();

  int fd = Connect(srv.port);
  ASSERT_GE(fd, 0);
  for (const char* path : {"/quick", "/nothing"}) {
    ASSERT_EQ(Get(fd, path), "");
    std::string answer = ReadAnswer(fd);
    EXPECT_NE(answer.find(path == std::string("/quick") ? "200 OK" : "404 Not Found"), std::string::npos)
        << path << ": " << answer;
  }
  close(fd);
  EXPECT_EQ(srv.server->Threads(), 2u);

  g_open = true;
  for (int b : waiting) {
    std::string answer = ReadAnswer(b);
    EXPECT_NE(answer.find("released"), std::string::npos) << answer;
    close(b);
  }
}

// A body in parts goes out as one body: its Content-Length is the sum (for
// HEAD too), and the connection serves the next request after it.
TEST(Server, BodyInPartsIsSentWhole) {
  Running srv;
  int fd = Connect(srv.port);
  ASSERT_GE(fd, 0);
  std::string want;
  for (const auto& p : ThreeParts()) want += p;
  ASSERT_EQ(Get(fd, "/parts"), "");
  std::string answer = ReadAnswer(fd);
  EXPECT_NE(answer.find("Content-Length: 300003\r\n"), std::string::npos) << answer.substr(0, 300);
  EXPECT_NE(answer.find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos) << answer.substr(0, 300);
  auto head_end = answer.find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos);
  EXPECT_TRUE(answer.substr(head_end + 4) == want) << "body of " << answer.size() - head_end - 4 << " bytes";

  ASSERT_EQ(Send(fd, "HEAD /parts HTTP/1.1\r\nHost: t\r\n\r\n"), 0);
  std::string head;
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    ASSERT_GT(n, 0) << head;
    head.append(buf, static_cast<size_t>(n));
  }
  EXPECT_NE(head.find("Content-Length: 300003\r\n"), std::string::npos) << head;
  EXPECT_EQ(head.size(), head.find("\r\n\r\n") + 4) << "HEAD answered with a body";

  ASSERT_EQ(Get(fd, "/quick"), "");
  EXPECT_NE(ReadAnswer(fd).find("quick"), std::string::npos);
  close(fd);
}

// A failure that escapes an action is answered with the failure page, and
// the connection goes on; a path with escapes reaches its action.
TEST(Server, FailureOfAnActionIsAnswered) {
  std::string failing, escaped;
  std::string logged = vgtest::CaptureStdout([&] {
    Running srv;
    int fd = Connect(srv.port);
    if (fd < 0) return;
    if (Get(fd, "/fails") == "") failing = ReadAnswer(fd);
    if (Get(fd, "/%71uick") == "") escaped = ReadAnswer(fd);
    close(fd);
  });
  EXPECT_EQ(failing.substr(0, failing.find("\r\n")), "HTTP/1.1 500 Internal Server Error") << failing;
  EXPECT_NE(failing.find("Request: /fails"), std::string::npos) << failing;
  EXPECT_NE(failing.find("went &lt;wrong&gt;"), std::string::npos) << failing;
  EXPECT_NE(logged.find("went <wrong>"), std::string::npos) << logged;
  EXPECT_EQ(escaped.substr(0, escaped.find("\r\n")), "HTTP/1.1 200 OK") << escaped;
  EXPECT_NE(escaped.find("quick"), std::string::npos) << escaped;
}

// Beyond the cap, a new connection waits in the backlog and is served once
// another one ends; it is never refused.
TEST(Server, ConnectionsBeyondTheCapWait) {
  vg::http::ServerOptions o;
  o.max_connections = 2;
  Running srv(o);
  int a = Connect(srv.port), b = Connect(srv.port);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  ASSERT_TRUE(WaitFor([&] { return srv.server->Connections() == 2; }));
  int c = Connect(srv.port);  // completes in the kernel
  ASSERT_GE(c, 0);
  ASSERT_EQ(Get(c, "/quick"), "");
  timeval shortwait{0, 300000};
  setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &shortwait, sizeof shortwait);
  char ch;
  EXPECT_LT(recv(c, &ch, 1, 0), 0) << "answered beyond the cap";
  timeval longwait{5, 0};
  setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &longwait, sizeof longwait);
  close(a);
  EXPECT_NE(ReadAnswer(c).find("quick"), std::string::npos);
  close(b);
  close(c);
}

// A connection handed to an I/O thread that has served nobody yet, when the
// process has no descriptor to spare (the accept took the last one), is
// served all the same: the thread's reactor, which needs descriptors of its
// own, is made at start, not on that first connection.
TEST(Server, FirstConnectionOfAThreadNeedsNoSpareDescriptor) {
  Running srv;  // two I/O threads; connections go to them in turn
  int a = Connect(srv.port);
  ASSERT_GE(a, 0);
  ASSERT_EQ(Get(a, "/quick"), "");
  ASSERT_NE(ReadAnswer(a).find("quick"), std::string::npos);  // the first thread

  // Descriptors are numbered from the lowest free one: the gaps below the
  // highest open one are filled first, so that the limit leaves room for
  // exactly two more.
  int highest = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
    highest = std::max(highest, std::stoi(e.path().filename().string()));
  std::vector<int> fillers;
  for (int d; (d = dup(0)) >= 0;) {
    if (d > highest) {
      close(d);
      break;
    }
    fillers.push_back(d);
  }
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(highest) + 1 + 2;  // the client's socket and the one the server accepts
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  int b = Connect(srv.port);
  bool handed = WaitFor([&] { return srv.server->Connections() == 2; });
  std::this_thread::sleep_for(300ms);  // the second thread takes the connection meanwhile
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_GE(b, 0);
  ASSERT_TRUE(handed);
  ASSERT_EQ(Get(b, "/quick"), "");
  EXPECT_NE(ReadAnswer(b).find("quick"), std::string::npos) << "the second thread's first connection was lost";
  close(a);
  close(b);
  for (int d : fillers) close(d);
}

// The I/O threads gather their log lines, but what a request logged is
// written before its answer leaves.
TEST(Server, LinesOfARequestAreOutBeforeItsAnswer) {
  std::string before;  // standard output as it stood when the last answer arrived
  vgtest::CaptureStdout([&] {
    Running srv;
    int fd = Connect(srv.port);
    for (int i = 0; i < 3 && fd >= 0; ++i) {
      if (Get(fd, "/logs") != "" || ReadAnswer(fd).find("logged") == std::string::npos) break;
      std::ifstream in("/proc/self/fd/1");
      std::stringstream text;
      text << in.rdbuf();
      before = text.str();
    }
    close(fd);
  });
  size_t lines = 0;
  for (size_t at = before.find("from the action"); at != std::string::npos; at = before.find("from the action", at + 1))
    ++lines;
  EXPECT_EQ(lines, 3u) << before;
}

// Connections waiting in the backlog are taken in one go, not one per turn
// of a busy I/O loop: a burst of clients is not left waiting for seconds
// while the loop serves others. The loop here is kept busy by a handler that
// posts itself again; it counts the turns until every client is accepted.
TEST(Server, BacklogIsTakenInOneGo) {
  vg::http::ServerOptions o;
  o.io_threads = 1;
  Running srv(o);
  constexpr int kClients = 100;
  std::promise<void> release;
  std::promise<void> blocked;
  net::post(srv.server->Executor(), [&, gate = release.get_future()]() mutable {
    blocked.set_value();
    gate.wait();
  });
  blocked.get_future().wait();
  std::vector<int> fds;
  for (int i = 0; i < kClients; ++i) {
    int fd = Connect(srv.port);  // completes in the kernel's backlog
    ASSERT_GE(fd, 0);
    fds.push_back(fd);
  }
  std::atomic<int> turns{0};
  std::promise<int> accepted_after;
  struct Spin {
    vg::http::Server* server;
    std::atomic<int>* turns;
    std::promise<int>* done;
    void operator()() const {
      int n = ++*turns;
      if (server->Connections() == kClients || n == 100000) {
        done->set_value(n);
        return;
      }
      net::post(server->Executor(), *this);
    }
  };
  net::post(srv.server->Executor(), Spin{srv.server.get(), &turns, &accepted_after});
  release.set_value();
  auto result = accepted_after.get_future();
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  EXPECT_LE(result.get(), 10) << "the backlog was taken one connection per turn";
  EXPECT_EQ(srv.server->Connections(), kClients);
  ASSERT_EQ(Get(fds.back(), "/quick"), "");
  EXPECT_NE(ReadAnswer(fds.back()).find("quick"), std::string::npos);
  for (int fd : fds) close(fd);
}

// A body is framed only by exactly one final "chunked" (or a length); any
// other Transfer-Encoding is refused and nothing after it on the connection
// is served, so no request can hide inside another.
TEST(Server, TransferEncodingOtherThanChunkedIsRefused) {
  Running srv;
  const std::string hidden = "GET /quick HTTP/1.1\r\nHost: t\r\n\r\n";
  struct Case {
    const char* version;
    const char* coding;
    const char* want;
  };
  const Case cases[] = {
      {"1.1", "chunked, identity", "400 Bad Request"}, {"1.1", "identity", "400 Bad Request"},
      {"1.1", "xchunked", "400 Bad Request"},          {"1.1", "chunked, chunked", "400 Bad Request"},
      {"1.0", "chunked", "400 Bad Request"},           {"1.1", "gzip, chunked", "501 Not Implemented"},
  };
  for (const auto& c : cases) {
    g_quick = 0;
    int fd = Connect(srv.port);
    ASSERT_GE(fd, 0);
    std::string req = std::string("POST /quick HTTP/") + c.version + "\r\nHost: t\r\nTransfer-Encoding: " + c.coding +
                      "\r\n\r\n0\r\n\r\n" + hidden;
    ASSERT_EQ(Send(fd, req), 0);
    std::string answer = ReadAnswer(fd);
    EXPECT_NE(answer.find(c.want), std::string::npos) << c.coding << ": " << answer;
    EXPECT_TRUE(ClosedByServer(fd)) << c.coding;
    EXPECT_EQ(g_quick.load(), 0) << "a request was served: " << c.coding;
    close(fd);
  }
  // The one framing that is read: chunked, then the next request.
  g_quick = 0;
  int fd = Connect(srv.port);
  ASSERT_EQ(
      Send(fd, "POST /quick HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n" + hidden),
      0);
  // Both answers may come in one read: collect until the second one is there.
  std::string both;
  char buf[4096];
  while (both.find("quick", both.find("quick") + 5) == std::string::npos || both.find("quick") == std::string::npos) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    both.append(buf, static_cast<size_t>(n));
  }
  EXPECT_EQ(std::count(both.begin(), both.end(), 'q'), 2) << both;
  EXPECT_EQ(g_quick.load(), 2);
  close(fd);
}

// Slow clients: a head that does not arrive in time, an idle kept-alive
// connection, and a body that stops coming are all closed.
TEST(Server, SlowClientsAreClosed) {
  vg::http::ServerOptions o;
  o.read_header_timeout = 1s;
  o.idle_timeout = 1s;
  Running srv(o);
  struct Case {
    const char* name;
    std::string sent;
  };
  const Case cases[] = {
      {"half a head", "GET /quick HTTP/1.1\r\nHo"},
      {"idle after an answer", "GET /quick HTTP/1.1\r\nHost: t\r\n\r\n"},
      {"nothing at all", ""},
      {"a body that stops", "POST /quick HTTP/1.1\r\nHost: t\r\nContent-Length: 1000000\r\n\r\nabc"},
  };
  for (const auto& c : cases) {
    int fd = Connect(srv.port);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(Send(fd, c.sent), 0);
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(ClosedByServer(fd)) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s) << c.name;
    close(fd);
  }
}

// The time limit counts from each read: a connection that keeps asking stays
// open past the limit, and one left idle is closed once the limit has passed.
TEST(Server, TimeLimitStartsAgainWithEachRequest) {
  Running r(WithTimeout(1));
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
  Running r(WithTimeout(1));
  int fd = Connect(r.port);
  ASSERT_GE(fd, 0);
  std::string part = "GET /quick HTTP/1.1\r\nHo";
  ASSERT_EQ(send(fd, part.data(), part.size(), 0), static_cast<ssize_t>(part.size()));
  char c;
  EXPECT_EQ(recv(fd, &c, 1, 0), 0) << "the stalled connection was not closed";
  close(fd);
}

// However a request is cut into reads (the first read of each request takes
// at most 1 KiB), every request is answered once, in order.
TEST(Server, RequestsArriveInAnyPieces) {
  const std::string get = "GET /quick HTTP/1.1\r\nHost: t\r\n\r\n";
  const std::string long_head = "GET /quick HTTP/1.1\r\nHost: t\r\nX-Long: " + std::string(3000, 'a') + "\r\n\r\n";
  const std::string post = "POST /quick HTTP/1.1\r\nHost: t\r\nContent-Length: 10\r\n\r\n0123456789";
  struct Case {
    const char* name;
    std::vector<std::string> pieces;  // sent one after another, 50 ms apart
    int answers;
  };
  const std::vector<Case> cases = {
      {"whole", {get}, 1},
      {"cut after the start line", {get.substr(0, 21), get.substr(21)}, 1},
      {"cut inside the start line", {get.substr(0, 7), get.substr(7)}, 1},
      {"cut before the blank line", {get.substr(0, get.size() - 2), get.substr(get.size() - 2)}, 1},
      {"head longer than the first read", {long_head}, 1},
      {"long head cut at 1 KiB", {long_head.substr(0, 1024), long_head.substr(1024)}, 1},
      {"body in the same read", {post}, 1},
      {"body cut", {post.substr(0, post.size() - 4), post.substr(post.size() - 4)}, 1},
      {"body after the head", {post.substr(0, post.size() - 10), post.substr(post.size() - 10)}, 1},
      {"two requests in one read", {get + get}, 2},
      {"a request and a half", {get + post.substr(0, 30), post.substr(30)}, 2},
      {"three requests across reads", {get + post + get.substr(0, 5), get.substr(5)}, 3},
  };
  Running r;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int fd = Connect(r.port);
    ASSERT_GE(fd, 0);
    for (size_t i = 0; i < c.pieces.size(); ++i) {
      if (i > 0) std::this_thread::sleep_for(50ms);
      ASSERT_EQ(Send(fd, c.pieces[i]), 0);
    }
    // Everything that comes until the connection has been quiet for 300 ms.
    timeval quiet{0, 300000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &quiet, sizeof quiet);
    std::string got;
    char buf[8192];
    for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<size_t>(n));
    auto count = [&](std::string_view what) {
      int n = 0;
      for (size_t at = got.find(what); at != std::string::npos; at = got.find(what, at + 1)) ++n;
      return n;
    };
    EXPECT_EQ(count("HTTP/1.1 200 OK\r\n"), c.answers) << got;
    EXPECT_EQ(count("\r\n\r\nquick"), c.answers) << got;
    EXPECT_EQ(count("HTTP/1.1"), c.answers) << got;
    close(fd);
  }
}
