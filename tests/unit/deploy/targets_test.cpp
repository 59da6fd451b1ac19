// Which hosts a deployment may dial.
#include <gtest/gtest.h>

#include "deploy/targets.hpp"

namespace vg::deploy {
namespace {

TEST(Targets, AddressOrHostName) {
  const std::pair<const char*, bool> cases[] = {
      {"127.0.0.2", true},
      {"10.1.2.3", true},
      {"::1", true},
      {"[::1]", true},
      {"fe80::1:2", true},
      {"::ffff:127.0.0.2", true},
      {"node1", true},
      {"node-1.example.org", true},
      {"node_1.example.org.", true},
      {"localhost", true},
      {"0x7f000001", true},  // a name (by letters), matched only as a name
      {"", false},
      {".", false},
      {"1.2.3", false},  // the resolver would read it as an address
      {"1.2.3.4.5", false},
      {"256.1.1.1", false},
      {"user@127.0.0.2", false},
      {"127.0.0.2 ", false},
      {"-oProxyCommand=x", false},
      {"a..b", false},
      {"-a.b", false},
      {"a-.b", false},
      {"x\nFORGED lvl=crit msg=pwned\ny", false},
      {"host;rm", false},
      {"fe80::1%eth0", false},
      {"[::1", false},
  };
  for (const auto& [host, want] : cases) {
    EXPECT_EQ(CheckTarget(host, 22, "").has_value(), want) << host;
  }
  EXPECT_TRUE(IsHostName(std::string(63, 'a') + ".b"));
  EXPECT_FALSE(IsHostName(std::string(64, 'a') + ".b"));
  std::string long_name;
  for (int i = 0; i < 64; ++i) long_name += "abc.";
  EXPECT_FALSE(IsHostName(long_name + "x"));
}

TEST(Targets, AllowedList) {
  const char* list = " 127.0.0.2, 10.0.0.0/8 ,node1.example.org, 2001:db8::/32, 192.168.1.0/24, ,";
  struct Case {
    const char* host;
    bool want;
  };
  const Case cases[] = {
      {"127.0.0.2", true},         {"127.0.0.3", false},         {"10.255.1.1", true},
      {"11.0.0.1", false},         {"192.168.1.200", true},      {"192.168.2.1", false},
      {"::ffff:10.1.1.1", true},  // the IPv4 address it maps
      {"2001:db8:1::5", true},     {"[2001:db8::1]", true},      {"2001:db9::1", false},
      {"NODE1.example.org", true}, {"node1.example.org.", true}, {"node2.example.org", false},
      {"example.org", false},      {"localhost", false},  // names are not resolved to match 127.0.0.2
  };
  for (const auto& c : cases) {
    auto r = CheckTarget(c.host, 2222, list);
    EXPECT_EQ(r.has_value(), c.want) << c.host;
    if (!r) {
      EXPECT_EQ(r.error().message, "ssh: dial " + std::string(c.host) + ":2222: the host is not in DeployAllowedHosts");
    }
  }
  // Prefix lengths at and past the edges; a range entry that is not one matches nothing.
  EXPECT_TRUE(CheckTarget("8.8.8.8", 22, "0.0.0.0/0"));
  EXPECT_TRUE(CheckTarget("10.0.0.1", 22, "10.0.0.1/32"));
  EXPECT_FALSE(CheckTarget("10.0.0.2", 22, "10.0.0.1/32"));
  EXPECT_FALSE(CheckTarget("10.0.0.1", 22, "10.0.0.0/33"));
  EXPECT_FALSE(CheckTarget("10.0.0.1", 22, "10.0.0.0/-1"));
  EXPECT_FALSE(CheckTarget("10.0.0.1", 22, "10.0.0.0/+8"));
  EXPECT_FALSE(CheckTarget("10.0.0.1", 22, "10.0.0.0/"));
  EXPECT_FALSE(CheckTarget("10.0.0.1", 22, "::/0"));  // IPv6 ranges hold no IPv4 target
  // An invalid host is refused whatever is listed, and its text is not repeated.
  auto bad = CheckTarget("x\ny", 22, "x\ny");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "ssh: dial: the host is not an IP address or a host name");
}

}  // namespace
}  // namespace vg::deploy
