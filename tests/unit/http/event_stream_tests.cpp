// The event stream transport on a real server: the head, events from another
// thread in order, the heartbeat, the bounded queue, closing and stopping.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/event_stream.hpp"
#include "http/server.hpp"
#include "support/await.hpp"

using namespace std::chrono_literals;
using vg::http::EventStream;
using vg::testing::WaitFor;

namespace {

int Connect(uint16_t port, int rcvbuf = 0) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (rcvbuf > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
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

void Get(int fd, const std::string& path) {
  std::string req = "GET " + path + " HTTP/1.1\r\nHost: t\r\n\r\n";
  ASSERT_EQ(send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
}

// Reads until `until` is in what came, the server closes, or 5 s pass.
std::string ReadUntil(int fd, std::string& got, std::string_view until) {
  char buf[4096];
  while (got.find(until) == std::string::npos) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// Reads to the server's close; false on the 5 s time-out.
bool ReadToEnd(int fd, std::string& got) {
  char buf[4096];
  while (true) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n == 0) return true;
    if (n < 0) return errno == ECONNRESET;
    got.append(buf, static_cast<size_t>(n));
  }
}

// A server whose /events opens a stream with `options` and keeps it for the test.
struct Streaming {
  vg::http::EventStreams streams;
  vg::http::EventStreamOptions options;
  std::mutex mu;
  std::vector<std::shared_ptr<EventStream>> opened;
  std::atomic<int> ended{0};
  std::function<void(EventStream&)> before_answer;  // runs in the action, before the head is written
  vg::http::Dispatcher dispatcher{vg::http::DispatchOptions{}};
  std::unique_ptr<vg::http::Server> server;
  std::thread thread;
  uint16_t port = 0;

  explicit Streaming(vg::http::EventStreamOptions o = {}, size_t max = 100) : streams(max), options(std::move(o)) {
    dispatcher.Add("GET", "/events", [this](vg::http::Context&) -> vg::Awaitable<vg::http::Answer> {
      auto s = streams.Open("test", options);
      if (!s) co_return vg::http::TooManySubscribers(streams.max());
      s->OnClosed([this] { ++ended; });
      if (before_answer) before_answer(*s);
      std::lock_guard lock(mu);
      opened.push_back(s);
      co_return vg::http::StreamAnswer(s);
    });
    vg::http::ServerOptions so;
    so.address = "127.0.0.1";
    so.port = 0;
    server = std::make_unique<vg::http::Server>(dispatcher, so);
    auto listening = server->Listen();
    EXPECT_TRUE(listening.has_value());
    port = static_cast<uint16_t>(std::stoi(server->Address().substr(server->Address().rfind(':') + 1)));
    thread = std::thread([this] { server->Run(); });
  }
  ~Streaming() {
    server->Stop();
    thread.join();
  }
  std::shared_ptr<EventStream> Stream(size_t i) {
    EXPECT_TRUE(WaitFor([&] {
      std::lock_guard lock(mu);
      return opened.size() > i;
    }));
    std::lock_guard lock(mu);
    return opened.at(i);
  }
};

}  // namespace

TEST(EventStreamFormat, FieldsAndLines) {
  struct Case {
    std::string_view id, event, data, want;
  } cases[] = {
      {"7", "header", "{\"h\":7}", "id: 7\nevent: header\ndata: {\"h\":7}\n\n"},
      {"", "", "x", "data: x\n\n"},
      {"1", "", "a\nb\r\nc\rd", "id: 1\ndata: a\ndata: b\ndata: c\ndata: d\n\n"},
      {"1\n2", "ev\rx", "", "id: 12\nevent: evx\ndata: \n\n"},  // a line break cannot start a new field
  };
  for (const auto& c : cases) EXPECT_EQ(EventStream::Format(c.id, c.event, c.data), c.want) << c.data;
}

// The head of a stream, then events sent from another thread, in order, as
// they are sent; Close ends the answer after its final event.
TEST(EventStream, HeadEventsInOrderAndClose) {
  Streaming srv;
  int fd = Connect(srv.port);
  ASSERT_GE(fd, 0);
  Get(fd, "/events");
  auto s = srv.Stream(0);
  std::string got;
  ReadUntil(fd, got, "\r\n\r\n");
  EXPECT_NE(got.find("HTTP/1.1 200 OK\r\n"), std::string::npos) << got;
  EXPECT_NE(got.find("Content-Type: text/event-stream\r\n"), std::string::npos) << got;
  EXPECT_NE(got.find("Cache-Control: no-cache\r\n"), std::string::npos) << got;
  EXPECT_NE(got.find("Connection: close\r\n"), std::string::npos) << got;
  EXPECT_EQ(got.find("Content-Length"), std::string::npos) << got;
  EXPECT_EQ(got.find("Transfer-Encoding"), std::string::npos) << got;

  std::thread producer([s] {
    for (int i = 1; i <= 100; ++i) {
      EXPECT_EQ(s->Send(std::to_string(i), "n", std::to_string(i * i)), EventStream::Sent::Queued);
      if (i % 10 == 0) std::this_thread::sleep_for(2ms);
    }
    s->Close("end", "{}");
  });
  producer.join();
  ASSERT_TRUE(ReadToEnd(fd, got));  // the final event comes after the queued ones, even when they wait together
  std::string want;
  for (int i = 1; i <= 100; ++i) want += EventStream::Format(std::to_string(i), "n", std::to_string(i * i));
  want += "event: end\ndata: {}\n\n";
  EXPECT_EQ(got.substr(got.find("\r\n\r\n") + 4), want);
  EXPECT_TRUE(WaitFor([&] { return srv.ended.load() == 1; }));
  EXPECT_EQ(s->LastId(), "100");
  EXPECT_EQ(s->Send("101", "n", "late"), EventStream::Sent::Closed);
  close(fd);
}

// Events and the final one queued together, before the head is even
// written: all of them go out, the final one last.
TEST(EventStream, FinalEventAfterWhatWaitsWithIt) {
  Streaming srv;
  srv.before_answer = [](EventStream& s) {
    s.Send("1", "state", "a");
    s.Send("2", "state", "b");
    s.Close("end", "{}");
  };
  int fd = Connect(srv.port);
  ASSERT_GE(fd, 0);
  Get(fd, "/events");
  std::string got;
  ASSERT_TRUE(ReadToEnd(fd, got));
  EXPECT_EQ(got.substr(got.find("\r\n\r\n") + 4),
            "id: 1\nevent: state\ndata: a\n\nid: 2\nevent: state\ndata: b\n\nevent: end\ndata: {}\n\n");
  close(fd);
}

TEST(EventStream, HeartbeatWhileQuiet) {
  vg::http::EventStreamOptions o;
  o.heartbeat = 30ms;
  Streaming srv(o);
  int fd = Connect(srv.port);
  ASSERT_GE(fd, 0);
  Get(fd, "/events");
  std::string got;
  ReadUntil(fd, got, "\r\n\r\n:\n\n:\n\n");
  EXPECT_NE(got.find("\r\n\r\n:\n\n:\n\n"), std::string::npos) << got;
  // An event between heartbeats comes at once, not at the next beat.
  srv.Stream(0)->Send("1", "e", "x");
  ReadUntil(fd, got, "data: x\n\n");
  EXPECT_NE(got.find("id: 1\nevent: e\ndata: x\n\n"), std::string::npos);
  close(fd);
}

// A client that never reads: its queue fills, and it is dropped (its socket
// took nothing more, so without the overflow event), while a reading one
// goes on receiving every event.
TEST(EventStream, FullQueueDropsOnlyTheSlowSubscriber) {
  vg::http::EventStreamOptions o;
  o.queue = 4;
  o.overflow = [](std::string_view last) { return EventStream::Format({}, "lag", std::string(last)); };
  Streaming srv(o);
  int slow = Connect(srv.port, 2048);
  ASSERT_GE(slow, 0);
  Get(slow, "/events");
  auto s_slow = srv.Stream(0);
  int fast = Connect(srv.port);
  ASSERT_GE(fast, 0);
  Get(fast, "/events");
  auto s_fast = srv.Stream(1);

  const std::string big(16 * 1024, 'x');
  std::string got;
  int sent = 0;
  bool full = false;
  for (; sent < 2000 && !full; ++sent) {
    auto event = EventStream::Share(std::to_string(sent), "e", big);
    full = s_slow->Send(event, std::to_string(sent)) == EventStream::Sent::Full;
    EXPECT_EQ(s_fast->Send(event, std::to_string(sent)), EventStream::Sent::Queued);
    ReadUntil(fast, got, "id: " + std::to_string(sent) + "\n");
  }
  EXPECT_TRUE(full) << "the queue of a client that never reads took " << sent << " events of 16 kB";
  EXPECT_TRUE(WaitFor([&] { return s_slow->closed(); }));
  EXPECT_TRUE(s_slow->overflowed());
  EXPECT_FALSE(s_fast->closed());
  EXPECT_EQ(s_slow->Send("x", "e", "y"), EventStream::Sent::Closed);
  s_fast->Send("last", "e", "z");
  ReadUntil(fast, got, "id: last\n");
  EXPECT_NE(got.find("id: last\n"), std::string::npos);
  close(slow);
  close(fast);
}

// The client goes away between events: noticed at once, not at the next heartbeat.
TEST(EventStream, ClientGoneIsNoticed) {
  Streaming srv;  // the heartbeat: 15 s
  int fd = Connect(srv.port);
  ASSERT_GE(fd, 0);
  Get(fd, "/events");
  auto s = srv.Stream(0);
  std::string got;
  ReadUntil(fd, got, "\r\n\r\n");
  close(fd);
  EXPECT_TRUE(WaitFor([&] { return srv.ended.load() == 1; }, 2000ms));
  EXPECT_TRUE(s->closed());
}

// The server stops: each stream ends with `event: shutdown`, then the
// connection closes, within the grace.
TEST(EventStream, ShutdownEndsStreams) {
  Streaming srv;
  std::vector<int> fds;
  for (int i = 0; i < 3; ++i) {
    fds.push_back(Connect(srv.port));
    Get(fds.back(), "/events");
    srv.Stream(static_cast<size_t>(i))->Send("1", "e", "x");
  }
  for (int fd : fds) {
    std::string got;
    ReadUntil(fd, got, "data: x\n\n");
  }
  auto t0 = std::chrono::steady_clock::now();
  srv.server->Shutdown(5000ms);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  for (int fd : fds) {
    std::string got;
    EXPECT_TRUE(ReadToEnd(fd, got));
    EXPECT_NE(got.find("event: shutdown\ndata: {}\n\n"), std::string::npos) << got;
    close(fd);
  }
}

// MaxSubscribers: past it 429 problem+json with Retry-After; a stream that
// ended makes room again.
TEST(EventStream, CapOfSubscribers) {
  Streaming srv({}, 2);
  int a = Connect(srv.port), b = Connect(srv.port), c = Connect(srv.port);
  Get(a, "/events");
  Get(b, "/events");
  srv.Stream(1);
  Get(c, "/events");
  std::string got;
  ReadUntil(c, got, "later.\"}");
  EXPECT_NE(got.find("HTTP/1.1 429 Too Many Requests\r\n"), std::string::npos) << got;
  EXPECT_NE(got.find("Retry-After: "), std::string::npos) << got;
  EXPECT_NE(got.find("Content-Type: application/problem+json"), std::string::npos) << got;
  close(c);
  close(a);
  ASSERT_TRUE(WaitFor([&] { return srv.ended.load() == 1; }));
  {
    std::lock_guard lock(srv.mu);
    std::erase_if(srv.opened, [](const auto& s) { return s->closed(); });  // the producer forgets the one that ended
  }
  EXPECT_TRUE(WaitFor([&] { return srv.streams.open() == 1; }));
  int d = Connect(srv.port);
  Get(d, "/events");
  got.clear();
  ReadUntil(d, got, "\r\n\r\n");
  EXPECT_NE(got.find("200 OK"), std::string::npos) << got;
  close(b);
  close(d);
}
