// The record lease against a canned etcd: one grant serves a window of
// records, for the TTL plus two windows; a lease etcd lost is asked for again.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "http/client.hpp"
#include "idempotency/record_lease.hpp"
#include "support/await.hpp"
#include "support/loopback_server.hpp"
#include "tasks/etcd_client.hpp"

namespace vg::idempotency {
namespace {

using vg::testing::LoopbackServer;

size_t Grants(const LoopbackServer& etcd) {
  size_t n = 0;
  for (const auto& r : etcd.requests()) n += r.head.find("POST /v3/lease/grant ") != std::string::npos;
  return n;
}

TEST(RecordLease, OneGrantForManyRecordsThenAnewWhenLost) {
  const std::pair<int, int> cases[] = {{600, 720}, {86400, 86520}, {5, 7}};  // TTL -> granted: a tenth, 1 s to 60 s
  for (const auto& [ttl, granted] : cases) {
    LoopbackServer etcd;
    etcd.Answer(200, R"({"header":{},"ID":"7","TTL":"1"})");
    http::Client http;
    tasks::EtcdClient client(http, etcd.origin());
    RecordLease leases(client, std::chrono::seconds(ttl));
    for (int i = 0; i < 50; ++i) {
      auto lease = vg::testing::Await(leases.Current());
      ASSERT_TRUE(lease) << lease.error().message;
      EXPECT_EQ(*lease, "7");
    }
    ASSERT_EQ(Grants(etcd), 1u) << ttl;
    EXPECT_NE(etcd.last_request().find(R"({"TTL":)" + std::to_string(granted) + "}"), std::string::npos)
        << etcd.last_request();

    leases.Forget("another");  // not the current one: kept
    ASSERT_TRUE(vg::testing::Await(leases.Current()));
    EXPECT_EQ(Grants(etcd), 1u);
    leases.Forget("7");
    ASSERT_TRUE(vg::testing::Await(leases.Current()));
    EXPECT_EQ(Grants(etcd), 2u);
  }
}

TEST(RecordLease, AFailedGrantIsAnErrorAndTriedAgain) {
  LoopbackServer etcd;
  etcd.Answer(200, R"({"header":{}})");  // no ID
  http::Client http;
  tasks::EtcdClient client(http, etcd.origin());
  RecordLease leases(client, std::chrono::seconds(600));
  auto none = vg::testing::Await(leases.Current());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "etcd: no lease in the answer");
  etcd.Answer(200, R"({"ID":"9"})");
  auto lease = vg::testing::Await(leases.Current());
  ASSERT_TRUE(lease);
  EXPECT_EQ(*lease, "9");
  EXPECT_EQ(Grants(etcd), 2u);
}

}  // namespace
}  // namespace vg::idempotency
