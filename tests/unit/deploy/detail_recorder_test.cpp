// The detail recorder against a fake etcd (a canned loopback gateway): the
// health check held back until a server's start has ended, changes that come
// during a write combined into the next one, and the record's bounds.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_server.hpp"
#include "app/base64.hpp"
#include "deploy/detail_recorder.hpp"
#include "http/client.hpp"
#include "tasks/etcd_client.hpp"

namespace vg::deploy {
namespace {

constexpr std::string_view kPrefix = "vgate-detail/";
constexpr std::string_view kId = "0123456789abcdef0123456789abcdef";

// An etcd gateway that grants lease 7 and takes every transaction, each
// answer after `delay_ms`, and an I/O thread for the store.
class RecorderTest : public ::testing::Test {
 protected:
  void SetUp() override { etcd_.Answer(200, R"({"header":{"revision":"2"},"ID":"7","succeeded":true})", 0); }
  void TearDown() override {
    work_.reset();
    io_thread_.join();
  }

  static std::vector<Server> List(size_t servers) {
    std::vector<Server> list;
    for (size_t i = 0; i < servers; ++i) {
      Server s;
      s.HostIp = "127.0.0." + std::to_string(2 + i);
      s.Port = 22;
      list.push_back(s);
    }
    return list;
  }
  std::shared_ptr<DetailRecorder> Start(size_t servers, std::string kind = "deploy") {
    return DetailRecorder::Start(store_, std::string(kId), std::move(kind), List(servers));
  }
  // Open, awaited from another thread as a request's handler awaits it.
  std::shared_ptr<DetailRecorder> Open(size_t servers) {
    return boost::asio::co_spawn(io_, DetailRecorder::Open(store_, std::string(kId), "stop", List(servers)),
                                 boost::asio::use_future)
        .get();
  }

  std::vector<std::string> TxnBodies() const {
    std::vector<std::string> out;
    for (const auto& r : etcd_.requests()) {
      if (r.head.starts_with("POST /v3/kv/txn ")) out.push_back(r.body);
    }
    return out;
  }
  static std::string EventKey(int64_t seq) { return app::Base64Encode(tasks::EventKey(kPrefix, kId, seq)); }

  // Waits until some transaction carries event `seq`.
  bool Written(int64_t seq) {
    for (int i = 0; i < 500; ++i) {
      for (const auto& b : TxnBodies()) {
        if (b.find(EventKey(seq)) != std::string::npos) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  vg::testing::LoopbackServer etcd_;
  http::Client http_;
  tasks::EtcdClient client_{http_, etcd_.origin()};
  boost::asio::io_context io_{1};
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_{io_.get_executor()};
  std::thread io_thread_{[this] { io_.run(); }};
  tasks::DetailStore store_{client_, io_.get_executor(), std::string(kPrefix), std::chrono::hours(1)};
};

std::vector<std::pair<std::string, std::string>> Steps(const tasks::ServerDetail& s) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& st : s.steps) out.emplace_back(st.step, st.status);
  return out;
}

TEST_F(RecorderTest, TheCheckWaitsForTheServersStart) {
  auto r = Start(2);
  // The health check polls from the deployment's start: its news before a
  // server's start has ended is held back.
  for (size_t i : {0u, 1u}) {
    r->Began(i, Step::Check);
    r->Began(i, Step::Connect);
    r->Ended(i, Step::Connect, nullptr, "");
  }
  r->Ended(0, Step::Check, nullptr, "");  // found server 0's node, too early
  auto d = r->Snapshot();
  EXPECT_EQ(Steps(d.servers[0]), (std::vector<std::pair<std::string, std::string>>{{"connect", "ok"}}));
  EXPECT_EQ(d.servers[0].state, "running");
  for (size_t i : {0u, 1u}) {
    r->Began(i, Step::Start);
    r->Ended(i, Step::Start, nullptr, "started");
  }
  d = r->Snapshot();
  using V = std::vector<std::pair<std::string, std::string>>;
  // Told once the start has ended: server 0's check is done, server 1's runs.
  EXPECT_EQ(Steps(d.servers[0]), (V{{"connect", "ok"}, {"start", "ok"}, {"check", "ok"}}));
  EXPECT_EQ(d.servers[0].state, "ok");
  EXPECT_EQ(Steps(d.servers[1]), (V{{"connect", "ok"}, {"start", "ok"}, {"check", "running"}}));
  EXPECT_EQ(d.servers[1].state, "running");
  Error refused{"Access denied for 'password'"};
  r->Ended(1, Step::Check, &refused, "");
  d = r->Snapshot();
  EXPECT_EQ(Steps(d.servers[1]).back(), (std::pair<std::string, std::string>{"check", "failed"}));
  EXPECT_EQ(d.servers[1].state, "failed");
  EXPECT_EQ(d.recap.ok, 1);
  EXPECT_EQ(d.recap.failed, 1);
  ASSERT_TRUE(Written(10));  // every change reaches etcd
}

TEST_F(RecorderTest, ChangesDuringAWriteGoTogetherIntoTheNext) {
  etcd_.Answer(200, R"({"header":{"revision":"2"},"ID":"7","succeeded":true})", 150);
  auto r = Start(1, "stop");
  constexpr int kChanges = 40;  // 20 steps, each begun and ended
  for (int i = 0; i < kChanges / 2; ++i) {
    r->Began(0, Step::Connect);
    r->Ended(0, Step::Connect, nullptr, "");
  }
  ASSERT_TRUE(Written(std::min<int64_t>(kChanges, 2 * tasks::kMaxDetailSteps)));
  // The record is written at its start (the lease first); the changes that
  // came meanwhile share the next write or two, never one write each.
  const auto bodies = TxnBodies();
  EXPECT_LE(bodies.size(), 3u);
  // Each event is written exactly once, under the lease.
  for (int64_t seq = 1; seq <= static_cast<int64_t>(2 * tasks::kMaxDetailSteps); ++seq) {
    int count = 0;
    for (const auto& b : bodies) count += b.find(EventKey(seq)) != std::string::npos;
    EXPECT_EQ(count, 1) << seq;
  }
  for (const auto& b : bodies) EXPECT_NE(b.find(R"("lease":"7")"), std::string::npos);
}

// A request answered after Open points at a record that is in etcd already,
// every server pending; when etcd takes nothing, Open says so.
TEST_F(RecorderTest, OpenEndsOnceTheFirstStateIsWritten) {
  etcd_.Answer(200, R"({"header":{"revision":"2"},"ID":"7","succeeded":true})", 100);
  auto r = Open(2);
  EXPECT_TRUE(r->Written());
  const auto bodies = TxnBodies();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_NE(bodies[0].find(app::Base64Encode(tasks::DetailKey(kPrefix, kId))), std::string::npos);
  const auto d = r->Snapshot();
  ASSERT_EQ(d.servers.size(), 2u);
  for (const auto& s : d.servers) EXPECT_EQ(s.state, "pending");

  etcd_.Answer(503, "{}", 0);
  EXPECT_FALSE(Open(1)->Written());
}

TEST_F(RecorderTest, TheRecordIsBounded) {
  auto r = Start(tasks::kMaxDetailServers + 6);
  auto d = r->Snapshot();
  EXPECT_EQ(d.servers.size(), tasks::kMaxDetailServers);
  EXPECT_EQ(d.omitted, 6);
  // Steps of one server, the output tail and the error text.
  for (size_t i = 0; i < 3 * tasks::kMaxDetailSteps; ++i) {
    r->Began(0, Step::Copy);
    r->Ended(0, Step::Copy, nullptr, "");
  }
  const std::string output = std::string(3 * tasks::kMaxDetailOutput, 'o') + "THE END";
  const Error error{std::string(3 * tasks::kMaxDetailError, 'e')};
  r->Began(1, Step::Start);
  r->Ended(1, Step::Start, &error, output);
  d = r->Snapshot();
  EXPECT_EQ(d.servers[0].steps.size(), tasks::kMaxDetailSteps);
  const auto& failed = d.servers[1].steps.back();
  EXPECT_EQ(failed.output.size(), tasks::kMaxDetailOutput);
  EXPECT_TRUE(failed.output.ends_with("THE END"));
  EXPECT_EQ(failed.error.size(), tasks::kMaxDetailError);
  EXPECT_LE(d.servers[1].reason.size(), tasks::kMaxDetailError);
  EXPECT_EQ(d.servers[1].state, "failed");
}

}  // namespace
}  // namespace vg::deploy
