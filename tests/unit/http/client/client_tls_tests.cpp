// https: the server's certificate and name are checked, against ca_file or
// the system's store.
#include <atomic>
#include <string>
#include <vector>

#include "client_test_support.hpp"
#include "support/loopback_server.hpp"
#include "support/test_certificate.hpp"

namespace vg::http::testing {
namespace {

using Https = ClientCalls;
using vg::testing::TestCertificate;

LoopbackServer::Script Echo() {
  return [](Peer& p) {
    while (auto r = p.Read()) p.Send(Answer(200, "tls " + r->body));
  };
}

TEST_F(Https, TrustedThroughCaFileAndKeptAlive) {
  TestCertificate cert("DNS:localhost,IP:127.0.0.1");
  LoopbackServer server(Echo(), cert.server_context());
  Client client(ClientOptions{.ca_file = cert.pem_file()});
  for (const char* host : {"localhost", "127.0.0.1"}) {  // a name (SNI, looked up) and an address
    SCOPED_TRACE(host);
    for (int i = 0; i < 3; ++i) {
      auto r = Post(client, Request(server.url(host), "x"));
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(r->status, 200u);
      EXPECT_EQ(r->body, "tls x");
    }
  }
  EXPECT_EQ(server.connections(), 2);  // one per destination, each reused
}

TEST_F(Https, RefusedServers) {
  TestCertificate cert("DNS:localhost");
  LoopbackServer server(Echo(), cert.server_context());
  {
    SCOPED_TRACE("not in the system store");
    Client client;
    ExpectFailure(Post(client, Request(server.url("localhost"))), ClientFailure::Connect,
                  "SSL certificate problem: self.signed certificate");
  }
  {
    SCOPED_TRACE("another name than the certificate's");
    Client client(ClientOptions{.ca_file = cert.pem_file()});
    ExpectFailure(Post(client, Request(server.url("127.0.0.1"))), ClientFailure::Connect,
                  "SSL: no alternative certificate subject name matches target host name '127\\.0\\.0\\.1'");
  }
  {
    SCOPED_TRACE("another authority");
    TestCertificate other("DNS:localhost");
    Client client(ClientOptions{.ca_file = other.pem_file()});
    ExpectFailure(Post(client, Request(server.url("localhost"))), ClientFailure::Connect,
                  "SSL certificate problem: .*");
  }
  {
    SCOPED_TRACE("unreadable ca_file");
    Client client(ClientOptions{.ca_file = "/nonexistent/ca.pem"});
    ExpectFailure(Post(client, Request(server.url("localhost"))), ClientFailure::Connect,
                  "error setting certificate file: /nonexistent/ca\\.pem");
  }
  EXPECT_TRUE(server.requests().empty());
}

// Over TLS the peer's end shows as a close_notify or as a bare TCP close
// (which OpenSSL calls a truncated stream): both read as curl reads them.
TEST_F(Https, AnswersEndedByTheConnectionClosing) {
  TestCertificate cert("IP:127.0.0.1");
  struct Case {
    const char* name;
    std::string bytes;
    bool close_notify;
    std::string body_or_error;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"read until close, close_notify", "HTTP/1.1 200 OK\r\n\r\nto the end", true, "to the end", true},
      {"read until close, bare close", "HTTP/1.1 200 OK\r\n\r\nto the end", false, "to the end", true},
      {"cut mid-body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc", false,
       "transfer closed with 97 bytes remaining to read", false},
      {"cut mid-body, close_notify", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc", true,
       "transfer closed with 97 bytes remaining to read", false},
      {"nothing", "", false, "Empty reply from server", false},
      {"nothing, close_notify", "", true, "Empty reply from server", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server(
        [&](Peer& p) {
          if (!p.Read()) return;
          p.Send(c.bytes);
          if (c.close_notify) p.CloseNotify();
        },
        cert.server_context());
    Client client(ClientOptions{.ca_file = cert.pem_file()});
    auto r = Post(client, Request(server.url()));
    if (c.ok) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(r->body, c.body_or_error);
    } else {
      ExpectFailure(r, ClientFailure::Transfer, c.body_or_error);
    }
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

TEST_F(Https, PooledConnectionTheServerEndedIsNotUsed) {
  TestCertificate cert("IP:127.0.0.1");
  std::atomic<int> served{0};
  LoopbackServer server(
      [&](Peer& p) {
        bool first = served++ == 0;
        while (auto r = p.Read()) {
          p.Send(Answer(200, first ? "first connection" : "second connection"));
          if (first) {
            p.CloseNotify();
            return;
          }
        }
      },
      cert.server_context());
  Client client(ClientOptions{.ca_file = cert.pem_file()});
  ASSERT_TRUE(Post(client, Request(server.url(), "one")));
  ASSERT_TRUE(Eventually([&] { return server.scripts_done() == 1; }));
  auto second = Post(client, Request(server.url(), "two"));
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(second->body, "second connection");
  EXPECT_EQ(server.requests().size(), 2u);
}

}  // namespace
}  // namespace vg::http::testing
