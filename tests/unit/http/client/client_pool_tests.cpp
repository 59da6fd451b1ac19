// Connections: reuse, a pooled connection the peer closed, a call never sent
// twice, the bound per destination with callers waiting in turn, and the
// failures of connecting.

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <memory>
#include <string>
#include <vector>

#include "client_test_support.hpp"
#include "support/loopback_server.hpp"

namespace vg::http::testing {
namespace {

using Pooling = ClientCalls;

// Closes the socket with a reset (SO_LINGER 0) instead of a FIN.
void Reset(int fd) {
  linger l{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

TEST_F(Pooling, ConnectionIsKeptAndReused) {
  LoopbackServer server([](Peer& p) {
    while (auto r = p.Read()) p.Send(Answer(200, r->body));
  });
  Client client;
  for (int i = 0; i < 5; ++i) {
    auto r = Post(client, Request(server.url(), "call " + std::to_string(i)));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->body, "call " + std::to_string(i));
  }
  EXPECT_EQ(server.connections(), 1);
  // Another Client keeps its own connections.
  Client other;
  ASSERT_TRUE(Post(other, Request(server.url())));
  EXPECT_EQ(server.connections(), 2);
}

// The pooled connection went away while idle: the next call notices before
// sending, and its request reaches the server once, on a new connection.
TEST_F(Pooling, IdleConnectionClosedByThePeerIsNotUsed) {
  struct Case {
    const char* name;
    std::function<void(Peer&)> after_first_answer;
  };
  const std::vector<Case> cases = {
      {"closed", [](Peer&) {}},
      {"reset", [](Peer& p) { Reset(p.fd()); }},
      {"unasked bytes", [](Peer& p) { p.Send("HTTP/1.1 408 Request Timeout\r\nContent-Length: 0\r\n\r\n"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> served{0};
    LoopbackServer server([&](Peer& p) {
      int n = served++;
      auto r = p.Read();
      if (!r) return;
      p.Send(Answer(200, "first"));
      if (n == 0) {
        c.after_first_answer(p);
        return;  // the connection ends here
      }
      while (r) {
        p.Send(Answer(200, "later"));
        r = p.Read();
      }
    });
    Client client;
    auto first = Post(client, Request(server.url(), "one"));
    ASSERT_TRUE(first) << first.error().message;
    ASSERT_TRUE(Eventually([&] { return server.scripts_done() == 1; }));
    auto second = Post(client, Request(server.url(), "two"));
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(second->body, "first");  // a new connection's first answer
    EXPECT_EQ(server.connections(), 2);
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].body, "two");
  }
}

// A request that left, on a reused or a new connection, when the connection
// then breaks: the call fails and the server saw it once (a transaction that
// is sent twice would be paid twice).
TEST_F(Pooling, SentRequestIsNeverSentAgain) {
  struct Case {
    const char* name;
    bool reset;
    std::string pattern;
  };
  const std::vector<Case> cases = {
      {"closed", false, "Empty reply from server"},
      {"reset", true, "Recv failure: Connection reset by peer|Empty reply from server"},
  };
  for (const auto& c : cases) {
    for (bool reused : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (reused ? " reused" : " new"));
      LoopbackServer server([&](Peer& p) {
        while (auto r = p.Read()) {
          if (r->body == "sendTransaction") {
            if (c.reset) Reset(p.fd());
            return;
          }
          p.Send(Answer(200, "ok"));
        }
      });
      Client client;
      if (reused) {
        ASSERT_TRUE(Post(client, Request(server.url(), "getHeight")));
      }
      ExpectFailure(Post(client, Request(server.url(), "sendTransaction")), ClientFailure::Transfer, c.pattern);
      server.Stop();
      int sent = 0;
      for (const auto& r : server.requests()) sent += r.body == "sendTransaction";
      EXPECT_EQ(sent, 1);
      EXPECT_EQ(server.connections(), 1);
    }
  }
}

// Many calls at once beyond the bound: all complete, and the server never
// has more connections from this thread than the bound.
TEST_F(Pooling, CallsBeyondTheBoundWaitTheirTurn) {
  LoopbackServer server([](Peer& p) {
    while (auto r = p.Read()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      p.Send(Answer(200, r->body));
    }
  });
  Client client(ClientOptions{.max_connections_per_host = 3});
  constexpr int kCalls = 40;
  std::vector<ClientRequest> requests;
  for (int i = 0; i < kCalls; ++i) requests.push_back(Request(server.url(), "call " + std::to_string(i)));
  std::vector<vg::Awaitable<ClientResult<ClientAnswer>>> calls;
  for (int i = 0; i < kCalls; ++i) calls.push_back(client.Post(requests[i]));
  auto results = vg::testing::AwaitAll(io_, std::move(calls));
  ASSERT_EQ(results.size(), size_t{kCalls});
  for (int i = 0; i < kCalls; ++i) {
    ASSERT_TRUE(results[i]) << results[i].error().message;
    EXPECT_EQ(results[i]->body, "call " + std::to_string(i));
  }
  EXPECT_EQ(server.connections(), 3);
  EXPECT_EQ(server.most_open_at_once(), 3);
  EXPECT_EQ(server.requests().size(), size_t{kCalls});
}

TEST_F(Pooling, WaitingCallersAreServedInTheOrderTheyCame) {
  LoopbackServer server([](Peer& p) {
    while (auto r = p.Read()) p.Send(Answer(200, r->body));
  });
  Client client(ClientOptions{.max_connections_per_host = 1});
  std::vector<ClientRequest> requests;
  for (int i = 0; i < 10; ++i) requests.push_back(Request(server.url(), std::to_string(i)));
  std::vector<vg::Awaitable<ClientResult<ClientAnswer>>> calls;
  for (auto& req : requests) calls.push_back(client.Post(req));
  int answered = 0;
  for (const auto& r : vg::testing::AwaitAll(io_, std::move(calls))) answered += r.has_value();
  EXPECT_EQ(answered, 10);
  std::vector<std::string> order;
  for (const auto& r : server.requests()) order.push_back(r.body);
  EXPECT_EQ(order, (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}));
  EXPECT_EQ(server.connections(), 1);
}

// A caller that waited for a connection past its time-out gives up; the
// place it never got stays usable for the next calls.
TEST_F(Pooling, WaitingForAConnectionCountsInTheTimeOut) {
  LoopbackServer server([](Peer& p) {
    while (auto r = p.Read()) {
      if (r->body == "slow") std::this_thread::sleep_for(std::chrono::milliseconds(600));
      p.Send(Answer(200, r->body));
    }
  });
  Client client(ClientOptions{.max_connections_per_host = 1});
  ClientRequest slow = Request(server.url(), "slow");
  ClientRequest hasty = Request(server.url(), "hasty");
  hasty.timeout = std::chrono::milliseconds(150);
  std::optional<ClientResult<ClientAnswer>> slow_result, hasty_result;
  boost::asio::co_spawn(io_, client.Post(slow),
                        [&](std::exception_ptr, ClientResult<ClientAnswer> r) { slow_result = std::move(r); });
  boost::asio::co_spawn(io_, client.Post(hasty), [&](std::exception_ptr, ClientResult<ClientAnswer> r) {
    hasty_result = std::move(r);
    EXPECT_FALSE(slow_result.has_value()) << "the hasty call ended only after the slow one";
  });
  io_.run();
  ASSERT_TRUE(slow_result && *slow_result) << (slow_result ? slow_result->error().message : "no result");
  ASSERT_TRUE(hasty_result.has_value());
  ExpectFailure(*hasty_result, ClientFailure::Timeout,
                "Operation timed out after [0-9]+ milliseconds with 0 bytes received");
  auto after = Post(client, Request(server.url(), "after"));
  ASSERT_TRUE(after) << after.error().message;
  EXPECT_EQ(server.connections(), 1);
  EXPECT_EQ(server.requests().size(), 2u);  // "hasty" never left
}

TEST_F(Pooling, RefusedConnectionFreesItsPlace) {
  const int port = vg::testing::ClosedPort();
  Client client(ClientOptions{.max_connections_per_host = 1});
  for (int i = 0; i < 3; ++i) {  // a leaked place would make the second call wait for ever
    ClientRequest req = Request("http://user:secret@127.0.0.1:" + std::to_string(port) + "/");
    auto r = Post(client, req);
    ExpectFailure(r, ClientFailure::Connect,
                  "Failed to connect to 127\\.0\\.0\\.1 port " + std::to_string(port) +
                      " after [0-9]+ ms: Couldn't connect to server");
    EXPECT_EQ(r.error().message.find("secret"), std::string::npos);
  }
}

TEST_F(Pooling, ConnectTimeOuts) {
  LoopbackServer listener(Hold{.backlog = 0, .full = true});  // connecting hangs
  const std::string url = "http://127.0.0.1:" + std::to_string(listener.port()) + "/";
  Client client;
  {
    SCOPED_TRACE("connect_timeout");
    ClientRequest req = Request(url);
    req.connect_timeout = std::chrono::milliseconds(200);
    ExpectFailure(Post(client, req), ClientFailure::ConnectTimeout,
                  "Failed to connect to 127\\.0\\.0\\.1 port " + std::to_string(listener.port()) +
                      " after [0-9]+ ms: Timeout was reached");
  }
  {
    SCOPED_TRACE("the whole call's time-out while connecting");
    ClientRequest req = Request(url);
    req.timeout = std::chrono::milliseconds(200);
    ExpectFailure(Post(client, req), ClientFailure::Timeout, "Connection timed out after [0-9]+ milliseconds");
  }
}

}  // namespace
}  // namespace vg::http::testing
