/*
 * Runs tables of made-up requests through CheckAccess and pairs of strings through
 * ConstantTimeEquals. A request is judged by its method, target, headers, the server's own scheme
 * and a set of rules; the result is a status to refuse with, or nothing when it may pass. Two
 * independent rules are covered: changing methods with a foreign Origin get 403, and paths under
 * /v1 without the right bearer token get 401. When both could apply, the origin is decided first.
 */
#include <gtest/gtest.h>

#include <optional>

#include "http/access.hpp"

using vg::http::AccessRules;
using vg::http::CheckAccess;
using vg::http::Pairs;

TEST(Access, Decisions) {
  // With both rules empty there is no token check and no extra origin, yet the same-origin check
  // on changing methods still applies.
  const AccessRules open{};
  // The list is written untidily on purpose of coverage: a trailing slash on one entry and a space
  // after the comma must not stop either entry from matching.
  const AccessRules listed{"https://console.example.org/, http://tool:9000", ""};
  const AccessRules token{"", "s3cret-Token"};
  // The rules are held by reference, so the rows point at the three objects above, which have to
  // outlive the table. A want of nullopt means the request is let through.
  struct Case {
    const char* name;
    const char* method;
    const char* target;
    Pairs headers;
    const AccessRules& rules;
    std::optional<int> want;
  };
  const Case cases[] = {
      // Cross-site changes.
      {"no Origin", "POST", "/v1/wallet/lock", {{"Host", "gw:8080"}}, open, std::nullopt},
      {"same origin", "POST", "/v1/wallet/lock", {{"Host", "gw:8080"}, {"Origin", "http://gw:8080"}}, open, std::nullopt},
      {"same origin, other letter case",
       "POST",
       "/x",
       {{"host", "GW:8080"}, {"origin", "HTTP://gw:8080"}},
       open,
       std::nullopt},
      {"same origin, default port", "POST", "/x", {{"Host", "gw"}, {"Origin", "http://gw:80"}}, open, std::nullopt},
      {"foreign origin", "POST", "/v1/wallet/lock", {{"Host", "gw:8080"}, {"Origin", "http://evil.example"}}, open, 403},
      {"other port is another origin", "POST", "/x", {{"Host", "gw:8080"}, {"Origin", "http://gw:8081"}}, open, 403},
      {"other scheme is another origin", "POST", "/x", {{"Host", "gw:8080"}, {"Origin", "https://gw:8080"}}, open, 403},
      {"Origin null", "POST", "/x", {{"Host", "gw"}, {"Origin", "null"}}, open, 403},
      {"no Host to compare with", "POST", "/x", {{"Origin", "http://gw"}}, open, 403},
      {"second Origin foreign",
       "POST",
       "/x",
       {{"Host", "gw"}, {"Origin", "http://gw"}, {"Origin", "http://e"}},
       open,
       403},
      {"PUT", "PUT", "/x", {{"Host", "gw"}, {"Origin", "http://e"}}, open, 403},
      {"PATCH", "PATCH", "/x", {{"Host", "gw"}, {"Origin", "http://e"}}, open, 403},
      {"DELETE", "DELETE", "/x", {{"Host", "gw"}, {"Origin", "http://e"}}, open, 403},
      {"GET with foreign Origin", "GET", "/v1/x", {{"Host", "gw"}, {"Origin", "http://e"}}, open, std::nullopt},
      {"HEAD with foreign Origin", "HEAD", "/x", {{"Host", "gw"}, {"Origin", "http://e"}}, open, std::nullopt},
      {"listed origin", "POST", "/x", {{"Host", "gw"}, {"Origin", "https://Console.Example.org"}}, listed, std::nullopt},
      {"listed origin with port", "POST", "/x", {{"Host", "gw"}, {"Origin", "http://tool:9000"}}, listed, std::nullopt},
      {"listed host, other port", "POST", "/x", {{"Host", "gw"}, {"Origin", "http://tool:9001"}}, listed, 403},
      {"list names no prefix match",
       "POST",
       "/x",
       {{"Host", "gw"}, {"Origin", "https://console.example.org.e"}},
       listed,
       403},
      // The API token.
      {"token missing", "GET", "/v1/block/getLastHeader", {}, token, 401},
      {"token right", "GET", "/v1/block/getLastHeader", {{"Authorization", "Bearer s3cret-Token"}}, token, std::nullopt},
      {"scheme in any case", "GET", "/v1/x", {{"authorization", "bearer s3cret-Token"}}, token, std::nullopt},
      {"token wrong", "GET", "/v1/x", {{"Authorization", "Bearer s3cret-token"}}, token, 401},
      {"token a prefix", "GET", "/v1/x", {{"Authorization", "Bearer s3cret"}}, token, 401},
      {"token longer", "GET", "/v1/x", {{"Authorization", "Bearer s3cret-Token2"}}, token, 401},
      {"other scheme", "GET", "/v1/x", {{"Authorization", "Basic s3cret-Token"}}, token, 401},
      {"bare token", "GET", "/v1/x", {{"Authorization", "s3cret-Token"}}, token, 401},
      {"empty bearer", "GET", "/v1/x", {{"Authorization", "Bearer "}}, token, 401},
      {"/v1 itself", "GET", "/v1", {}, token, 401},
      {"query does not hide the path", "GET", "/v1/x?a=/static", {}, token, 401},
      {"escaped path", "GET", "/%76%31/x", {}, token, 401},
      {"upper-case path", "GET", "/V1/x", {}, token, 401},
      {"absolute-form target", "GET", "http://gw/v1/x", {}, token, 401},
      {"not under /v1", "GET", "/swagger/index.html", {}, token, std::nullopt},
      {"/v10 is not /v1", "GET", "/v10/x", {}, token, std::nullopt},
      {"no token set", "GET", "/v1/x", {}, open, std::nullopt},
      {"foreign origin wins over token",
       "POST",
       "/v1/x",
       {{"Host", "gw"}, {"Origin", "http://e"}, {"Authorization", "Bearer s3cret-Token"}},
       token,
       403},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CheckAccess(c.method, c.target, c.headers, "http", c.rules), c.want) << c.name;
  }
}

// Covers results, not timing: equal strings, a difference in the last byte, a length difference in
// both directions, and an empty string on either side. The last pair uses bytes above 0x7f, where
// a signed char is negative.
TEST(Access, ConstantTimeEquals) {
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"", "", true},         {"abc", "abc", true}, {"abc", "abd", false}, {"ab", "abc", false},
      {"abcd", "abc", false}, {"", "a", false},     {"a", "", false},      {"\xff\xfe", "\xff\xff", false},
  };
  for (const auto& [given, expected, want] : cases) {
    EXPECT_EQ(vg::http::ConstantTimeEquals(given, expected), want) << given << " vs " << expected;
  }
}
