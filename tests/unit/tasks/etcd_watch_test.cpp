// The typed client's watch against a scripted etcd gateway: lines split over
// chunks, a stream that drops and is opened again from the next revision,
// the compacted end, an over-long line and a stop by the caller.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "support/await.hpp"
#include "support/loopback_server.hpp"
#include "app/base64.hpp"
#include "http/client.hpp"
#include "tasks/etcd_client.hpp"

namespace vg::tasks {
namespace {

using vg::testing::LoopbackServer;
using vg::testing::Peer;

std::string Chunk(std::string_view bytes) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
  return size + std::string(bytes) + "\r\n";
}

const std::string kHead = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
const std::string kCreated = R"({"result":{"header":{"revision":"4"},"created":true}})"
                             "\n";

// An answer line with a put of key "k/<rev>" at each revision.
std::string Events(std::vector<int> revisions) {
  std::string events;
  for (int rev : revisions) {
    if (!events.empty()) events += ",";
    const std::string key = app::Base64Encode("k/" + std::to_string(rev));
    events += R"({"kv":{"key":")" + key + R"(","mod_revision":")" + std::to_string(rev) + R"(","value":")" +
              app::Base64Encode("v" + std::to_string(rev)) + R"("}})";
  }
  return R"({"result":{"header":{"revision":"9"},"events":[)" + events + "]}}\n";
}

struct Seen {
  std::vector<std::string> keys;
  std::vector<int64_t> revisions;
};

WatchEnd RunWatch(const LoopbackServer& etcd, Seen& seen, int64_t from, size_t stop_after = SIZE_MAX) {
  http::Client http;
  EtcdClient client(http, etcd.origin());
  http::StreamCancel cancel;
  WatchRequest req{.key = "k/", .range_end = "k0", .start_revision = from};
  std::function<bool(const std::vector<WatchEvent>&)> on_events = [&](const std::vector<WatchEvent>& events) {
    for (const auto& e : events) {
      seen.keys.push_back(e.key);
      seen.revisions.push_back(e.mod_revision);
    }
    return seen.keys.size() < stop_after;
  };
  return vg::testing::Await(client.Watch(std::move(req), on_events, cancel));
}

TEST(EtcdWatch, SplitLinesAndAReconnectFromTheNextRevision) {
  std::atomic<int> connection{0};
  LoopbackServer etcd([&](Peer& p) {
    if (!p.Read()) return;
    if (connection++ == 0) {
      // One line cut across three chunks, then the connection drops mid-line.
      const std::string line = Events({5, 6});
      p.Send(kHead + Chunk(kCreated) + Chunk(line.substr(0, 10)) + Chunk(line.substr(10, 30)) + Chunk(line.substr(40)) +
             Chunk(Events({7}).substr(0, 20)));
      return;
    }
    p.Send(kHead + Chunk(Events({7}) + R"({"result":{"header":{},"canceled":true,"compact_revision":"8"}})"
                                       "\n"));
    p.WaitClientGone(std::chrono::seconds(5));
  });
  Seen seen;
  WatchEnd end = RunWatch(etcd, seen, 5);
  EXPECT_EQ(end.why, WatchEnd::Why::Compacted);
  EXPECT_EQ(end.next_revision, 8);
  EXPECT_EQ(seen.keys, (std::vector<std::string>{"k/5", "k/6", "k/7"}));
  EXPECT_EQ(seen.revisions, (std::vector<int64_t>{5, 6, 7}));
  auto requests = etcd.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0].head.find("POST /v3/watch "), std::string::npos);
  const std::string b64 = app::Base64Encode("k/"), end_b64 = app::Base64Encode("k0");
  EXPECT_EQ(requests[0].body,
            R"({"create_request":{"key":")" + b64 + R"(","range_end":")" + end_b64 + R"(","start_revision":"5"}})");
  // Nothing missed and nothing repeated: the line cut off is asked for again.
  EXPECT_NE(requests[1].body.find(R"("start_revision":"7")"), std::string::npos) << requests[1].body;
}

TEST(EtcdWatch, EndsOnAnOverLongLineAStopOrAFailingEtcd) {
  {  // A line past kMaxWatchLine that never ends.
    LoopbackServer etcd([&](Peer& p) {
      if (!p.Read()) return;
      std::string big(64 << 10, 'x');
      if (!p.Send(kHead)) return;
      for (size_t sent = 0; sent <= kMaxWatchLine && p.Send(Chunk(big)); sent += big.size()) {
      }
      p.WaitClientGone(std::chrono::seconds(5));
    });
    Seen seen;
    EXPECT_EQ(RunWatch(etcd, seen, 0).why, WatchEnd::Why::TooLarge);
    EXPECT_EQ(etcd.requests().size(), 1u);
  }
  {  // The caller has seen enough: no second stream, and the start revision
     // left out when none is asked for.
    LoopbackServer etcd([&](Peer& p) {
      if (!p.Read()) return;
      p.Send(kHead + Chunk(kCreated + Events({3, 4})) + Chunk(Events({5})));
      p.WaitClientGone(std::chrono::seconds(5));
    });
    Seen seen;
    WatchEnd end = RunWatch(etcd, seen, 0, 2);
    EXPECT_EQ(end.why, WatchEnd::Why::Stopped);
    EXPECT_EQ(seen.revisions, (std::vector<int64_t>{3, 4}));
    ASSERT_EQ(etcd.requests().size(), 1u);
    EXPECT_EQ(etcd.requests()[0].body.find("start_revision"), std::string::npos);
  }
  {  // Refused every time: a bounded number of tries, then the error.
    LoopbackServer etcd(vg::testing::AnswerEach("HTTP/1.1 503 X\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}"));
    Seen seen;
    WatchEnd end = RunWatch(etcd, seen, 0);
    EXPECT_EQ(end.why, WatchEnd::Why::Failed);
    EXPECT_EQ(end.error, "etcd: watch ended (HTTP status 503)");
    EXPECT_EQ(etcd.requests().size(), static_cast<size_t>(kWatchAttempts));
  }
}

}  // namespace
}  // namespace vg::tasks
