// How the client reads answers: framing, interim answers, the cap, cut and
// late answers, and which answers leave the connection open for the next call.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>

#include "client_test_support.hpp"
#include "support/loopback_server.hpp"

namespace vg::http::testing {
namespace {

using Calls = ClientCalls;

TEST_F(Calls, RequestBytesAndAnswerOfAnyStatus) {
  LoopbackServer server(AnswerEach(Answer(404, "not here")));
  Client client;
  ClientRequest req = Request("http://user:p%40ss@127.0.0.1:" + std::to_string(server.port()) + "/rpc?x=1", "{}");
  auto r = Post(client, req);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status, 404u);
  EXPECT_EQ(r->body, "not here");
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].head, "POST /rpc?x=1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                              "\r\nAuthorization: Basic dXNlcjpwQHNz\r\nAccept: */*\r\n"
                              "Content-Type: application/json\r\nContent-Length: 2");
  EXPECT_EQ(seen[0].body, "{}");
}

TEST_F(Calls, AnswerFramings) {
  struct Case {
    const char* name;
    std::string answer;  // sent after the request is read; then the connection closes
    unsigned status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"content length", Answer(200, "abc"), 200, "abc"},
      {"empty body", Answer(204, ""), 204, ""},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2;x=y\r\nde\r\n0\r\n\r\n", 200,
       "abcde"},
      {"read until close", "HTTP/1.1 200 OK\r\n\r\nuntil the end", 200, "until the end"},
      {"HTTP/1.0", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", 200, "ok"},
      {"interim answers skipped", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\n\r\n" + Answer(201, "done"),
       201, "done"},
      {"error status with a body", Answer(500, R"({"error":"boom"})"), 500, R"({"error":"boom"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server(SendAndClose(c.answer));
    Client client;
    auto r = Post(client, Request(server.url()));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->body, c.body);
  }
}

TEST_F(Calls, KeepAliveOnlyWhenTheAnswerAllowsIt) {
  struct Case {
    const char* name;
    std::string answer;
    int connections_for_three_calls;
  };
  const std::vector<Case> cases = {
      {"HTTP/1.1", Answer(200, "ok"), 1},
      {"Connection: close", Answer(200, "ok", "Connection: close\r\n"), 3},
      {"HTTP/1.0", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", 3},
      {"HTTP/1.0 keep-alive", "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\nok", 1},
      {"bytes after the answer", Answer(200, "ok") + "junk", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server(AnswerEach(c.answer));
    Client client;
    for (int i = 0; i < 3; ++i) {
      auto r = Post(client, Request(server.url()));
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(r->body, "ok");
    }
    EXPECT_EQ(server.connections(), c.connections_for_three_calls);
    EXPECT_EQ(server.requests().size(), 3u);
  }
}

TEST_F(Calls, AnswerCap) {
  const std::string big(1000, 'x');
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3e8\r\n" + big + "\r\n0\r\n\r\n";
  struct Case {
    const char* name;
    std::string answer;
    size_t cap;
    bool fits;
  };
  const std::vector<Case> cases = {
      {"content length at the cap", Answer(200, big), 1000, true},
      {"content length over the cap", Answer(200, big), 999, false},
      {"chunked at the cap", chunked, 1000, true},
      {"chunked over the cap", chunked, 999, false},
      {"read until close over the cap", "HTTP/1.1 200 OK\r\n\r\n" + big, 999, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server(SendAndClose(c.answer));
    Client client;
    ClientRequest req = Request(server.url());
    req.max_answer = c.cap;
    auto r = Post(client, req);
    if (c.fits) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(r->body, big);
    } else {
      ExpectFailure(r, ClientFailure::TooLarge, "answer larger than " + std::to_string(c.cap) + " bytes");
    }
  }
}

TEST_F(Calls, BrokenAnswersFailWithCurlsTextsAndAreNotSentAgain) {
  struct Case {
    const char* name;
    std::string bytes;  // sent after the request is read; then the connection closes
    ClientFailure kind;
    std::string pattern;
  };
  const std::vector<Case> cases = {
      {"cut mid-body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc", ClientFailure::Transfer,
       "transfer closed with 97 bytes remaining to read"},
      {"cut mid-chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabc", ClientFailure::Transfer,
       "transfer closed with outstanding read data remaining"},
      {"cut in the head", "HTTP/1.1 200 OK\r\nContent-Le", ClientFailure::Transfer,
       "transfer closed with outstanding read data remaining"},
      {"nothing", "", ClientFailure::Transfer, "Empty reply from server"},
      {"not HTTP", "garbage\r\n\r\n", ClientFailure::Transfer, "Weird server reply \\(.*\\)"},
      {"bad length", "HTTP/1.1 200 OK\r\nContent-Length: zz\r\n\r\nabc", ClientFailure::Transfer,
       "Invalid Content-Length: value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server(SendAndClose(c.bytes));
    Client client;
    ExpectFailure(Post(client, Request(server.url())), c.kind, c.pattern);
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.connections(), 1);
  }
}

TEST_F(Calls, AnswerTimeOut) {
  struct Case {
    const char* name;
    std::string bytes;  // sent after the request is read; then silence
    std::string pattern;
  };
  const std::vector<Case> cases = {
      {"no answer", "", "Operation timed out after [0-9]+ milliseconds with 0 bytes received"},
      {"part of the body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc",
       "Operation timed out after [0-9]+ milliseconds with 3 out of 100 bytes received"},
      {"part of a chunked body", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n",
       "Operation timed out after [0-9]+ milliseconds with 4 bytes received"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server([&](Peer& p) {
      if (p.Read()) p.Send(c.bytes);
      p.WaitClientGone(std::chrono::seconds(5));
    });
    Client client;
    ClientRequest req = Request(server.url());
    req.timeout = std::chrono::milliseconds(300);
    auto start = std::chrono::steady_clock::now();
    ExpectFailure(Post(client, req), ClientFailure::Timeout, c.pattern);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

// Calls in flight on one thread share one timer for their deadlines: each
// still ends at its own, a later call with an earlier deadline included, and
// a call that was answered leaves no wait behind (the loop ends at once).
TEST_F(Calls, EachCallInFlightEndsAtItsOwnDeadline) {
  LoopbackServer server([](Peer& p) {
    auto r = p.Read();
    if (r && r->body == "answered") p.Send(Answer(200, "ok"));
    p.WaitClientGone(std::chrono::seconds(5));
  });
  Client client;
  struct Call {
    const char* body;
    int timeout_ms;
    std::optional<ClientResult<ClientAnswer>> result;
    std::chrono::steady_clock::duration took{};
  };
  std::vector<Call> calls = {{"long", 900, {}, {}}, {"short", 200, {}, {}}, {"answered", 5000, {}, {}}};
  std::vector<ClientRequest> requests;
  for (const auto& c : calls) {
    requests.push_back(Request(server.url(), c.body));
    requests.back().timeout = std::chrono::milliseconds(c.timeout_ms);
  }
  const auto start = std::chrono::steady_clock::now();
  for (size_t i = 0; i < calls.size(); ++i) {
    boost::asio::co_spawn(io_, client.Post(requests[i]), [&, i](std::exception_ptr e, ClientResult<ClientAnswer> r) {
      if (e) std::rethrow_exception(e);
      calls[i].result = std::move(r);
      calls[i].took = std::chrono::steady_clock::now() - start;
    });
  }
  io_.run();
  const auto ran = std::chrono::steady_clock::now() - start;
  using std::chrono::milliseconds;
  for (const auto& c : calls) ASSERT_TRUE(c.result.has_value()) << c.body;
  ExpectFailure(*calls[0].result, ClientFailure::Timeout,
                "Operation timed out after [0-9]+ milliseconds with 0 bytes received");
  ExpectFailure(*calls[1].result, ClientFailure::Timeout,
                "Operation timed out after [0-9]+ milliseconds with 0 bytes received");
  EXPECT_GE(calls[0].took, milliseconds(900));
  EXPECT_GE(calls[1].took, milliseconds(200));
  EXPECT_LT(calls[1].took, milliseconds(900)) << "the short call waited for the long one's deadline";
  ASSERT_TRUE(*calls[2].result) << (*calls[2].result).error().message;
  EXPECT_EQ((*calls[2].result)->body, "ok");
  EXPECT_LT(ran, milliseconds(4000)) << "an answered call's deadline kept the loop waiting";
}

// The peer answers (and stops reading) before the body is all sent: its
// answer is what the call returns, not a send failure or a time-out.
TEST_F(Calls, AnswerBeforeTheWholeRequestWasRead) {
  LoopbackServer server([](Peer& p) {
    if (!p.ReadHead()) return;
    p.Send(Answer(413, "too big", "Connection: close\r\n"));
    p.WaitClientGone(std::chrono::seconds(5));
  });
  Client client;
  ClientRequest req = Request(server.url(), std::string(64 << 20, 'b'));
  auto r = Post(client, req);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status, 413u);
  EXPECT_EQ(r->body, "too big");
}

}  // namespace
}  // namespace vg::http::testing
