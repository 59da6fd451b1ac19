#include "http/client_url.hpp"

#include <gtest/gtest.h>

namespace vg::http::detail {
namespace {

TEST(ClientUrl, PartsOfTheUrl) {
  struct Case {
    const char* url;
    bool tls;
    const char* host;
    bool ip;
    uint16_t port;
    const char* host_header;
    const char* target;
    const char* key;
  };
  const Case cases[] = {
      {"http://node:8545", false, "node", false, 8545, "node:8545", "/", "http://node:8545"},
      {"http://node/", false, "node", false, 80, "node", "/", "http://node:80"},
      {"http://node:80/rpc", false, "node", false, 80, "node", "/rpc", "http://node:80"},
      {"HTTPS://Node.Example/a/b?x=1&y=%20#frag", true, "Node.Example", false, 443, "Node.Example", "/a/b?x=1&y=%20",
       "https://Node.Example:443"},
      {"https://node:8443", true, "node", false, 8443, "node:8443", "/", "https://node:8443"},
      {"http://127.0.0.1:2379?q", false, "127.0.0.1", true, 2379, "127.0.0.1:2379", "/?q", "http://127.0.0.1:2379"},
      {"http://[::1]:8080/x", false, "::1", true, 8080, "[::1]:8080", "/x", "http://[::1]:8080"},
      {"https://[::1]/", true, "::1", true, 443, "[::1]", "/", "https://[::1]:443"},
      {"http://u:p@h:1/", false, "h", false, 1, "h:1", "/", "http://h:1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto t = ParseClientUrl(c.url);
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(t->tls, c.tls);
    EXPECT_EQ(t->host, c.host);
    EXPECT_EQ(t->host_is_ip, c.ip);
    EXPECT_EQ(t->port, c.port);
    EXPECT_EQ(t->host_header, c.host_header);
    EXPECT_EQ(t->target, c.target);
    EXPECT_EQ(t->pool_key, c.key);
  }
}

TEST(ClientUrl, CredentialsBecomeBasicAuthorization) {
  struct Case {
    const char* url;
    const char* authorization;
  };
  const Case cases[] = {
      {"http://user:secret@h:1/", "Basic dXNlcjpzZWNyZXQ="},
      {"http://us%40er:p%3Aw@h:1/", "Basic dXNAZXI6cDp3"},  // what curl sends for the same URL
      {"http://user@h:1/", "Basic dXNlcjo="},
      {"http://a:b%zz@h:1/", "Basic YTpiJXp6"},  // a malformed escape is kept as written
      {"http://h:1/a@b", ""},                    // an @ in the path is no user name
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto t = ParseClientUrl(c.url);
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(t->authorization, c.authorization);
    EXPECT_EQ(t->host, "h");
  }
}

TEST(ClientUrl, RefusedUrls) {
  struct Case {
    const char* url;
    const char* error;
  };
  const Case cases[] = {
      {"ftp://h/", "Protocol \"ftp\" not supported or disabled in libcurl"},
      {"node:8545", "URL using bad/illegal format or missing URL"},
      {"http://", "URL using bad/illegal format or missing URL"},
      {"http://:80/", "URL using bad/illegal format or missing URL"},
      {"http://[::1/", "URL using bad/illegal format or missing URL"},
      {"http://[nothex]:1/", "URL using bad/illegal format or missing URL"},
      {"http://h:0/", "Port number was not a decimal number between 0 and 65535"},
      {"http://h:65536/", "Port number was not a decimal number between 0 and 65535"},
      {"http://h:8x/", "Port number was not a decimal number between 0 and 65535"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto t = ParseClientUrl(c.url);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error(), c.error);
  }
}

TEST(ClientUrl, RequestHeadHasExactlyTheHeadersCurlSends) {
  auto t = ParseClientUrl("http://us%40er:p%3Aw@127.0.0.1:18096/a/b?q=1#frag");
  ASSERT_TRUE(t);
  std::string head = "left from an earlier call";
  WriteRequestHead(head, *t, "application/json", 1);
  EXPECT_EQ(head,
            "POST /a/b?q=1 HTTP/1.1\r\nHost: 127.0.0.1:18096\r\nAuthorization: Basic dXNAZXI6cDp3\r\n"
            "Accept: */*\r\nContent-Type: application/json\r\nContent-Length: 1\r\n\r\n");
  auto plain = ParseClientUrl("https://etcd");
  ASSERT_TRUE(plain);
  WriteRequestHead(head, *plain, "text/plain", 0);
  EXPECT_EQ(head,
            "POST / HTTP/1.1\r\nHost: etcd\r\nAccept: */*\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n\r\n");
}

}  // namespace
}  // namespace vg::http::detail
