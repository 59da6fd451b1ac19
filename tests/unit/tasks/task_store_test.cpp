// The etcd task store against canned HTTP answers, a refused port and a
// server that never answers.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "support/await.hpp"
#include "support/loopback_server.hpp"
#include "app/base64.hpp"
#include "http/client.hpp"
#include "tasks/etcd_client.hpp"
#include "tasks/task.hpp"

namespace vg::tasks {
namespace {

using vg::testing::Hold;
using vg::testing::LoopbackServer;

// Answers each connection with `answer` after reading the request (headers
// and Content-Length body), then closes; the server keeps the requests.
LoopbackServer::Script Canned(std::string answer) { return vg::testing::SendAndClose(std::move(answer)); }

std::string Http(int status, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) +
         " X\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// A store for `url`; its blocking form is not used here, so it needs no I/O thread.
class TaskStoreTest : public ::testing::Test {
 protected:
  [[nodiscard]] Result<std::string> GetData(const std::string& url, std::string key) {
    TaskStore store(http_, url, io_.get_executor());
    return vg::testing::Await(store.Get(std::move(key)));
  }
  [[nodiscard]] Result<void> PutData(const std::string& url, Task task) {
    TaskStore store(http_, url, io_.get_executor());
    return vg::testing::Await(store.Put(std::move(task)));
  }
  http::Client http_;
  boost::asio::io_context io_;
};

TEST_F(TaskStoreTest, GetDataReadsTheAnswer) {
  const std::string value = R"({"TaskID":"k","TaskStatus":"success","TaskDescription":""})";
  struct Case {
    const char* name;
    std::string answer;
    bool ok;
    std::string want;  // the value, or the error text
  };
  const Case cases[] = {
      {"found",
       Http(200, R"({"header":{"revision":"3"},"kvs":[{"key":"aw==","value":")" + app::Base64Encode(value) +
                     R"(","version":"1"}],"count":"1"})"),
       true, value},
      {"empty value", Http(200, R"({"header":{},"kvs":[{"key":"aw=="}],"count":"1"})"), true, ""},
      {"not found", Http(200, R"({"header":{"revision":"3"}})"), false, "etcd: no task record under the key \"a key\""},
      {"refused request", Http(400, R"({"error":"bad key","code":3,"message":"bad key"})"), false, "etcd: bad key"},
      {"bare status", Http(503, "down"), false, "etcd: HTTP status 503"},
      {"not JSON", Http(200, "<html>"), false, "etcd: unreadable answer"},
      {"bad base64", Http(200, R"({"kvs":[{"value":"@@@@"}]})"), false, "illegal base64 data at input byte 0"},
      {"answer too large", Http(200, std::string(2 << 20, ' ')), false, "etcd: answer too large"},
  };
  for (const auto& c : cases) {
    LoopbackServer server(Canned(c.answer));
    auto r = GetData(server.origin() + "/", "a key");
    ASSERT_EQ(r.has_value(), c.ok) << c.name << ": " << (r ? *r : r.error().message);
    EXPECT_EQ(r ? *r : r.error().message, c.want) << c.name;
    // One exact key, base64 as the gateway wants it.
    EXPECT_NE(server.last_request().find("POST /v3/kv/range "), std::string::npos) << c.name;
    EXPECT_NE(server.last_request().find(R"({"key":"YSBrZXk="})"), std::string::npos) << c.name;
  }
}

TEST_F(TaskStoreTest, PutDataSendsTheCompactRecord) {
  LoopbackServer server(Canned(Http(200, R"({"header":{"revision":"4"}})")));
  ASSERT_TRUE(PutData(server.origin(), Task{"id1", "process", ""}));
  const std::string stored = R"({"TaskID":"id1","TaskStatus":"process","TaskDescription":""})";
  EXPECT_NE(server.last_request().find("POST /v3/kv/put "), std::string::npos);
  EXPECT_NE(server.last_request().find(R"({"key":"aWQx","value":")" + app::Base64Encode(stored) + "\"}"),
            std::string::npos)
      << server.last_request();
}

TEST_F(TaskStoreTest, RefusedPortFailsAtOnce) {
  const int port = vg::testing::ClosedPort();
  auto start = std::chrono::steady_clock::now();
  auto r = PutData("http://127.0.0.1:" + std::to_string(port), Task{"id", "process", ""});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("etcd: ")) << r.error().message;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// A listener whose backlog is full drops new connection attempts, so the
// connect time-out ends the call; the error names the endpoint without the
// credentials that EtcdURL may carry.
TEST_F(TaskStoreTest, ConnectTimeoutErrorHidesCredentials) {
  LoopbackServer full(Hold{.backlog = 1, .full = true});
  const std::string port = std::to_string(full.port());
  auto r = PutData("http://root:s3cret-pw@127.0.0.1:" + port, Task{"id", "process", ""});
  full.Stop();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message.find("s3cret-pw"), std::string::npos) << r.error().message;
  EXPECT_TRUE(
      r.error().message.starts_with("etcd: no connection to http://***@127.0.0.1:" + port + "/v3/kv/put within 5 s"))
      << r.error().message;
}

// A server that takes the connection and never answers: the request deadline ends the call.
TEST_F(TaskStoreTest, SilentServerHitsTheRequestDeadline) {
  LoopbackServer silent(Hold{});
  auto start = std::chrono::steady_clock::now();
  auto r = GetData(silent.origin(), "k");
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "etcd: context deadline exceeded");
  EXPECT_GE(took, std::chrono::seconds(9));
  EXPECT_LT(took, std::chrono::seconds(16));
}

}  // namespace
}  // namespace vg::tasks

namespace vg::tasks {
namespace {

// Several endpoints: one that refuses connections is passed over.
TEST_F(TaskStoreTest, MovesToTheNextEndpoint) {
  const int port = vg::testing::ClosedPort();
  const std::string value = R"({"TaskID":"k","TaskStatus":"fail","TaskDescription":""})";
  LoopbackServer good(Canned(Http(200, R"({"kvs":[{"value":")" + app::Base64Encode(value) + R"("}]})")));
  auto r = GetData("http://u:pw@127.0.0.1:" + std::to_string(port) + ", " + good.origin(), "k");
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(*r, value);
  // Nothing reachable: the last endpoint's failure, without credentials.
  auto none = GetData(
      "http://u:pw@127.0.0.1:" + std::to_string(port) + ",http://v:pw2@127.0.0.1:" + std::to_string(port), "k");
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(none.error().message.starts_with("etcd: ")) << none.error().message;
  EXPECT_EQ(none.error().message.find("pw"), std::string::npos) << none.error().message;
}

}  // namespace
}  // namespace vg::tasks

namespace vg::tasks {
namespace {

// The typed etcd calls: the path and the exact body each sends (keys and
// values in base64, members in sorted order), and what each reads from the answer.
TEST_F(TaskStoreTest, EtcdCallsSendTheGatewaysRequests) {
  const std::string k = app::Base64Encode("k"), v = app::Base64Encode("v");
  struct Case {
    const char* name;
    std::string answer;
    std::function<vg::Awaitable<std::string>(const EtcdClient&)> call;  // what was read, as text
    std::string path;
    std::string body;
    std::string read;
  };
  const Case cases[] = {
      {"range one key", R"({"kvs":[{"key":")" + k + R"(","value":")" + v + R"(","mod_revision":"9"}],"more":true})",
       [](const EtcdClient& e) -> vg::Awaitable<std::string> {
         RangeRequest r{.key = "k"};
         auto a = co_await e.Range(std::move(r));
         if (!a || a->kvs.size() != 1) co_return "?";
         const auto& kv = a->kvs.front();
         co_return *kv.key + "=" + *kv.value + "@" + kv.mod_revision + (a->more ? " more" : "");
       },
       "/v3/kv/range", R"({"key":")" + k + R"("})", "k=v@9 more"},
      {"range of keys with a limit", R"({"kvs":[{"key":")" + k + R"("}]})",
       [](const EtcdClient& e) -> vg::Awaitable<std::string> {
         RangeRequest r{.key = "a", .range_end = "b", .keys_only = true, .limit = 500};
         auto a = co_await e.Range(std::move(r));
         if (!a || a->kvs.size() != 1) co_return "?";
         co_return *a->kvs.front().key + "=" + *a->kvs.front().value + (a->more ? " more" : "");
       },
       "/v3/kv/range", R"({"key":"YQ==","keys_only":true,"limit":500,"range_end":"Yg=="})", "k="},
      {"put with a lease", "{}",
       [](const EtcdClient& e) -> vg::Awaitable<std::string> {
         auto r = co_await e.Put("k", "v", "7");
         co_return r ? "ok" : r.error().message;
       },
       "/v3/kv/put", R"({"key":")" + k + R"(","lease":"7","value":")" + v + R"("})", "ok"},
      {"delete", "{}",
       [](const EtcdClient& e) -> vg::Awaitable<std::string> {
         auto r = co_await e.DeleteRange("k");
         co_return r ? "ok" : r.error().message;
       },
       "/v3/kv/deleterange", R"({"key":")" + k + R"("})", "ok"},
      {"transaction", R"({"succeeded":true})",
       [](const EtcdClient& e) -> vg::Awaitable<std::string> {
         std::vector<Compare> c{{"k", Compare::Target::ModRevision, "5"}, {"o", Compare::Target::Version, "0"}};
         std::vector<TxnOp> ops{{TxnOp::Kind::Put, "k", "v", ""}, {TxnOp::Kind::Delete, "o", "", ""}};
         auto r = co_await e.Txn(std::move(c), std::move(ops));
         co_return r ? (*r ? "held" : "not held") : r.error().message;
       },
       "/v3/kv/txn",
       R"({"compare":[{"key":")" + k + R"(","mod_revision":"5","result":"EQUAL","target":"MOD"},)" +
           R"({"key":"bw==","result":"EQUAL","target":"VERSION","version":"0"}],)" +
           R"("success":[{"request_put":{"key":")" + k + R"(","value":")" + v +
           R"("}},{"request_delete_range":{"key":"bw=="}}]})",
       "held"},
      {"grant", R"({"ID":"694d7b6e","TTL":"10"})",
       [](const EtcdClient& e) -> vg::Awaitable<std::string> {
         auto r = co_await e.Grant(std::chrono::seconds(10));
         co_return r ? *r : r.error().message;
       },
       "/v3/lease/grant", R"({"TTL":10})", "694d7b6e"},
      {"grant without an id", "{}",
       [](const EtcdClient& e) -> vg::Awaitable<std::string> {
         auto r = co_await e.Grant(std::chrono::seconds(3));
         co_return r ? *r : r.error().message;
       },
       "/v3/lease/grant", R"({"TTL":3})", "etcd: no lease in the answer"},
      {"keepalive", R"({"result":{"ID":"7","TTL":"9"}})",
       [](const EtcdClient& e) -> vg::Awaitable<std::string> {
         auto r = co_await e.KeepAlive("7");
         co_return r ? "ttl " + *r : r.error().message;
       },
       "/v3/lease/keepalive", R"({"ID":"7"})", "ttl 9"},
      {"revoke", "{}",
       [](const EtcdClient& e) -> vg::Awaitable<std::string> {
         auto r = co_await e.Revoke("7");
         co_return r ? "ok" : r.error().message;
       },
       "/v3/lease/revoke", R"({"ID":"7"})", "ok"},
  };
  for (const auto& c : cases) {
    LoopbackServer server(Canned(Http(200, c.answer)));
    EtcdClient etcd(http_, server.origin());
    EXPECT_EQ(vg::testing::Await(c.call(etcd)), c.read) << c.name;
    const std::string req = server.last_request();
    EXPECT_TRUE(req.starts_with("POST " + c.path + " ")) << c.name << ": " << req;
    EXPECT_TRUE(req.ends_with("\r\n\r\n" + c.body)) << c.name << ": " << req;
  }
}

}  // namespace
}  // namespace vg::tasks
