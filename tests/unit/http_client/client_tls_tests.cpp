// https: the server's certificate and name are checked, against ca_file or
// the system's store.
#include <string>

#include "http_client/client_test_support.hpp"
#include "http_client/script_server.hpp"
#include "http_client/test_certificate.hpp"

namespace vg::http::testing {
namespace {

using Https = ClientCalls;

ScriptServer::Script Echo() {
  return [](Peer& p) {
    while (auto r = p.Read()) p.Send(Answer(200, "tls " + r->body));
  };
}

TEST_F(Https, TrustedThroughCaFileAndKeptAlive) {
  TestCertificate cert("DNS:localhost,IP:127.0.0.1");
  ScriptServer server(Echo(), cert.server_context());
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
  ScriptServer server(Echo(), cert.server_context());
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

}  // namespace
}  // namespace vg::http::testing
