/*
 * Runs requests through the access rules the way a server would: the raw target is split, its path
 * decoded, and the decision comes back as an HTTP status or as nothing when the request may pass.
 * The tables cover three rules in the order they apply: the host asked for (421), the origin of a
 * changing request (403), and the bearer token for paths under /v1 (401). Two further tests cover
 * the parts these decisions rest on, the splitting of a target and the comparison of secrets. Each
 * case names the rule set it runs under, so one table can mix several.
 */
#include <gtest/gtest.h>

#include <optional>

#include "http/access.hpp"
#include "http/form.hpp"
#include "http/target.hpp"

using vg::http::AccessRules;
using vg::http::CheckAccess;
using vg::http::Pairs;

namespace {

// The decision for a target as the dispatcher takes it: split, then decoded.
std::optional<int> Check(const char* method, const char* target, const Pairs& headers, const AccessRules& rules) {
  auto t = vg::http::SplitTarget(target);
  // A target that cannot be split has no path to judge, so it is refused before any rule is asked.
  if (!t) return 400;
  auto decoded = vg::http::PercentDecode(t->path, false);
  // A path that does not decode is judged as it was sent. One that does is judged decoded, so
  // "/%76%31/x" counts as "/v1/x" and needs the token.
  std::string path = decoded ? *decoded : std::string(t->path);
  return CheckAccess(method, path, t->authority, headers, "http", rules);
}

}  // namespace

TEST(Access, Decisions) {
  const AccessRules open{};
  // The first entry ends in a slash and a browser's Origin does not; the two must still match.
  const AccessRules listed{"https://console.example.org/, http://tool:9000", ""};
  const AccessRules token{"", "s3cret-Token"};
  struct Case {
    const char* name;
    const char* method;
    const char* target;
    Pairs headers;
    // A reference, so the rule sets above have to outlive the table.
    const AccessRules& rules;
    // Empty means the request passes; a number is the status it is refused with.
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
    EXPECT_EQ(Check(c.method, c.target, c.headers, c.rules), c.want) << c.name;
  }
}

// The targets that would read as one path to the access check and as another
// to the router are refused whole; the others split the same for both.
TEST(Access, TargetSplit) {
  // The last three fields matter only when `served` is true; refused rows leave them empty.
  struct Case {
    const char* target;
    bool served;
    const char* authority;
    const char* path;
    const char* query;
  };
  const Case cases[] = {
      {"/v1/x?a=1", true, "", "/v1/x", "a=1"},
      {"/v1/x", true, "", "/v1/x", ""},
      {"/?", true, "", "/", ""},
      {"http://h/v1/x?a=/b", true, "h", "/v1/x", "a=/b"},
      {"https://h:8443/v1/x", true, "h:8443", "/v1/x", ""},
      {"http://h/", true, "h", "/", ""},
      {"*", true, "", "*", ""},
      {"http://h#/v1/account/getAccounts", false, "", "", ""},
      {"http://x#/v1/wallet/lock", false, "", "", ""},
      {"https://h#/v1/x", false, "", "", ""},
      {"http://h#x/v1/x", false, "", "", ""},
      {"/v1/x#frag", false, "", "", ""},
      {"/v1/x?a=1#/b", false, "", "", ""},
      {"http://h", false, "", "", ""},
      {"http://h?/v1/x", false, "", "", ""},
  };
  for (const auto& c : cases) {
    auto t = vg::http::SplitTarget(c.target);
    // An ASSERT, because the fields are read below when a target was expected to split.
    ASSERT_EQ(t.has_value(), c.served) << c.target;
    if (!t) continue;
    EXPECT_EQ(t->authority, c.authority) << c.target;
    EXPECT_EQ(t->path, c.path) << c.target;
    EXPECT_EQ(t->query, c.query) << c.target;
  }
}

TEST(Access, AllowedHosts) {
  // The third field lists the host names the server answers to; left empty, as in the first test's
  // rules, it lets any host pass.
  const AccessRules hosts{"", "", "localhost, Gw.Example.org"};
  const AccessRules hosts_and_token{"", "tok", "localhost"};
  struct Case {
    const char* name;
    const char* method;
    const char* target;
    Pairs headers;
    // The `AccessRules{}` written in one row is a temporary. Initialising this member directly
    // with braces extends its life to that of the table; a constructor taking it by reference
    // would leave the member dangling.
    const AccessRules& rules;
    std::optional<int> want;
  };
  // A web page can point a name of its own at this server, but not an address, so literal
  // addresses pass unlisted and names must match whole. Such a page posting to itself has an
  // Origin equal to its Host, so the origin rule would let it through and only this list stops it.
  // "127.1" counts as a name, not as an address. With an absolute-form target, its authority
  // decides and the Host header is ignored, in both directions.
  const Case cases[] = {
      {"listed name", "GET", "/v1/x", {{"Host", "localhost:8080"}}, hosts, std::nullopt},
      {"listed name, other case, no port", "GET", "/v1/x", {{"Host", "GW.example.ORG"}}, hosts, std::nullopt},
      {"listed name with the root's dot", "GET", "/v1/x", {{"Host", "localhost.:80"}}, hosts, std::nullopt},
      {"IPv4 literal", "GET", "/v1/x", {{"Host", "127.0.0.1:8080"}}, hosts, std::nullopt},
      {"IPv6 literal", "GET", "/v1/x", {{"Host", "[::1]:8080"}}, hosts, std::nullopt},
      {"rebound name", "GET", "/v1/account/getAccounts", {{"Host", "attacker.example:8080"}}, hosts, 421},
      {"rebound name posting from its own origin",
       "POST",
       "/v1/wallet/lock",
       {{"Host", "attacker.example:8080"}, {"Origin", "http://attacker.example:8080"}},
       hosts,
       421},
      {"a name that only ends like a listed one", "GET", "/x", {{"Host", "evil-localhost"}}, hosts, 421},
      {"a suffix of a listed name", "GET", "/x", {{"Host", "example.org"}}, hosts, 421},
      {"short IPv4 form is a name", "GET", "/x", {{"Host", "127.1"}}, hosts, 421},
      {"port that is no number", "GET", "/x", {{"Host", "localhost:80x"}}, hosts, 421},
      {"unclosed IPv6", "GET", "/x", {{"Host", "[::1"}}, hosts, 421},
      {"first Host counts", "GET", "/x", {{"Host", "attacker.example"}, {"Host", "localhost"}}, hosts, 421},
      {"no Host at all", "GET", "/v1/x", {}, hosts, std::nullopt},
      {"absolute-form names its own host", "GET", "http://attacker.example/v1/x", {{"Host", "localhost"}}, hosts, 421},
      {"absolute-form with a listed host", "GET", "http://localhost/v1/x", {{"Host", "x"}}, hosts, std::nullopt},
      {"no list: any host", "GET", "/v1/x", {{"Host", "attacker.example"}}, AccessRules{}, std::nullopt},
      {"host refused before the token", "GET", "/v1/x", {{"Host", "attacker.example"}}, hosts_and_token, 421},
      {"allowed host still needs the token", "GET", "/v1/x", {{"Host", "localhost"}}, hosts_and_token, 401},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Check(c.method, c.target, c.headers, c.rules), c.want) << c.name;
  }
}

TEST(Access, ConstantTimeEquals) {
  // Covers a difference in the last byte, either side being a prefix of the other, empty strings
  // on one or both sides, and bytes above 0x7f. Only the result is checked here, not the time
  // taken.
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"", "", true},         {"abc", "abc", true}, {"abc", "abd", false}, {"ab", "abc", false},
      {"abcd", "abc", false}, {"", "a", false},     {"a", "", false},      {"\xff\xfe", "\xff\xff", false},
  };
  for (const auto& [given, expected, want] : cases) {
    EXPECT_EQ(vg::http::ConstantTimeEquals(given, expected), want) << given << " vs " << expected;
  }
}
