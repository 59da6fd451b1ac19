// The JSON-RPC client: request bytes, secrets out of the logged text, the
// error mapping of an answer, and the HTTP exchange against a canned server.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/await.hpp"
#include "support/loopback_server.hpp"
#include "http/client.hpp"
#include "rpc/jsonclient.hpp"
#include "rpc/ledger_requests.hpp"
#include "rpc/records.hpp"

namespace vg::rpc {
namespace {

using vg::testing::Await;

// The node at `url`, reached through one client for the test.
struct Node {
  explicit Node(std::string url, int64_t timeout_seconds = 0)
      : endpoint{http, std::move(url), std::chrono::seconds(timeout_seconds)} {}
  http::Client http;
  NodeEndpoint endpoint;
  boost::asio::io_context io{1};  // keeps the pool between calls

  template <class P, class R>
  [[nodiscard]] Result<void> Call(std::string_view method, const P& params, R& result) {
    return vg::testing::AwaitOn(io, CallNode(endpoint, method, params, result));
  }
};

TEST(RequestBody, ExactBytes) {
  struct Case {
    const char* method;
    const char* params;
    const char* want;
  };
  const Case cases[] = {
      {"Vantrel.GetPeerInfo", "null", R"({"jsonrpc":"2.0","method":"Vantrel.GetPeerInfo","params":[null],"id":0})"},
      {"Vantrel.GetBlockHash", "{}", R"({"jsonrpc":"2.0","method":"Vantrel.GetBlockHash","params":[{}],"id":0})"},
      {"a<b>&\"", R"({"x":1})", R"({"jsonrpc":"2.0","method":"a\u003cb\u003e\u0026\"","params":[{"x":1}],"id":0})"},
  };
  for (const auto& c : cases) EXPECT_EQ(RequestBody(c.method, c.params), c.want) << c.method;
}

TEST(LoggableRequest, LeavesSecretsOut) {
  struct Case {
    const char* name;
    const char* params;
    const char* want_params;
  };
  const Case cases[] = {
      {"no secret: as sent", R"({"z":1,"a":"passw"})", R"({"z":1,"a":"passw"})"},
      {"unlock", R"({"passwd":"s3cret","timeout":30,"walletOrTicket":true})",
       R"({"timeout":30,"walletOrTicket":true})"},
      {"set password", R"({"oldPass":"o1d","newPass":"n3w"})", "{}"},
      {"import key", R"({"privkey":"0xdeadbeef","label":"L"})", R"({"label":"L"})"},
      {"nested and other letter case", R"({"a":[{"PassWD":"x","k":1}],"b":{"PRIVKEY":"y"}})",
       R"({"a":[{"k":1}],"b":{}})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LoggableRequest("M", c.params),
              std::string(R"({"jsonrpc":"2.0","method":"M","params":[)") + c.want_params + "],\"id\":0}")
        << c.name;
  }
}

TEST(AnswerResult, ErrorMapping) {
  struct Case {
    const char* body;
    bool ok;
    const char* want;  // the result text, or the error message
  };
  const Case cases[] = {
      {R"({"id":0,"result":{"hash":"0xab"},"error":null})", true, R"({"hash":"0xab"})"},
      {R"({"id":7,"result":null,"error":"ErrNotFound"})", false, "ErrNotFound"},
      {R"({"id":0,"result":null,"error":null})", false, "invalid error <nil>"},
      {R"({"id":0})", false, "invalid error <nil>"},
      {"null", false, "invalid error <nil>"},
      {R"({"error":""})", false, "unspecified error"},
      {R"({"result":1,"error":""})", false, "unspecified error"},
      {R"({"result":{"a":1},"error":"busy"})", false, "busy"},
      {R"({"error":{"code":-32601,"message":"no such method"}})", false,
       R"(invalid error {"code":-32601,"message":"no such method"})"},
      {R"({"error":42})", false, "invalid error 42"},
      {R"({"error":true})", false, "invalid error true"},
      {R"({"error":[1,"a"]})", false, R"(invalid error [1,"a"])"},
      {R"({"result":"0xhex"})", true, R"("0xhex")"},
      {R"({"result":false})", true, "false"},
      // A number beyond the double range is valid JSON: it is passed on as sent,
      // and reading it into a record fails there with the field's name.
      {R"({"id":0,"result":[1,1e+400,22],"erro-r":1})", true, "[1,1e+400,22]"},
  };
  for (const auto& c : cases) {
    // Read in place: the text lies inside the body.
    std::string_view body = c.body;
    auto v = AnswerResult(body);
    ASSERT_EQ(v.has_value(), c.ok) << c.body << " -> " << (v ? std::string(*v) : v.error().message);
    EXPECT_EQ(v ? std::string(*v) : v.error().message, c.want) << c.body;
    if (v) {
      EXPECT_TRUE(v->data() >= body.data() && v->data() + v->size() <= body.data() + body.size()) << c.body;
    }
  }
}

TEST(AnswerResult, BadBodiesGiveTheReadersMessage) {
  const std::string bodies[] = {"",
                                "not json",
                                "[1]",
                                R"("text")",
                                R"({"id":-1,"result":1})",
                                R"({"id":1.5})",
                                R"({"result":1} x)",
                                std::string(2000, '[')};
  for (const auto& b : bodies) {
    auto v = AnswerResult(b);
    ASSERT_FALSE(v.has_value()) << b;
    EXPECT_FALSE(v.error().message.empty()) << b;
  }
}

// The result as text, cut out of the answer, and read into a record where it
// lies, with the answer's other members before and after it.
TEST(JSONClient, ResultTextCutOutOfTheAnswer) {
  vg::testing::LoopbackServer node;
  Node client(node.origin());
  struct Case {
    const char* body;
    const char* want;  // the result's text, or the error
  };
  const Case cases[] = {
      {R"({"id":0,"result":{"isOK":true,"msg":"m"},"error":null})", R"({"isOK":true,"msg":"m"})"},
      {R"(  {"result" :  [ 1 , 2 ] , "id":3}  )", "[ 1 , 2 ]"},
      {R"({"error":null,"result":"0xab"})", R"("0xab")"},
      {R"({"id":0,"result":null,"error":"busy"})", "busy"},
  };
  for (const auto& c : cases) {
    node.Answer(200, c.body);
    json::Raw text;
    auto r = client.Call("Vantrel.Lock", NoParams{}, text);
    EXPECT_EQ(r ? text.text : r.error().message, c.want) << c.body;
  }
  node.Answer(200, R"({"id":0,"result":{"isOK":true,"msg":"m"},"error":null})");
  CommandReply reply;
  ASSERT_TRUE(client.Call("Vantrel.Lock", NoParams{}, reply));
  EXPECT_TRUE(reply.isOK);
  EXPECT_EQ(reply.msg, "m");
}

TEST(JSONClient, ResultFitsTheRecordOrFails) {
  vg::testing::LoopbackServer node;
  Node client(node.origin());
  struct Case {
    const char* body;
    const char* want;  // compact JSON of the filled CommandReply, or the error
  };
  const Case cases[] = {
      {R"({"result":{"isOk":true,"msg":"m"}})", R"({"isOK":true,"msg":"m"})"},
      {R"({"result":{"isOK":true,"extra":[1]}})", R"({"isOK":true,"msg":""})"},
      {R"({"result":{"isOK":"yes"}})", "error"},
      {R"({"result":{"msg":5}})", "error"},
      {R"({"result":[]})", "error"},
  };
  for (const auto& c : cases) {
    node.Answer(200, c.body);
    CommandReply reply;
    auto r = client.Call("Vantrel.Lock", NoParams{}, reply);
    std::string got = r ? *json::Marshal(reply) : "error";
    EXPECT_EQ(got, c.want) << c.body;
  }
}

// Most answers are read in one pass, the result straight into the record;
// every answer comes out of a call as the two-step read (AnswerResult, then
// the result's text alone) gives it: the same record or the same message.
TEST(JSONClient, OnePassReadAgreesWithTheTwoStepRead) {
  auto two_step = [](std::string_view body) {
    CommandReply reply;
    auto text = AnswerResult(body);
    if (!text) return text.error().message;
    auto read = json::Unmarshal(*text, reply);
    return read ? *json::Marshal(reply) : read.error().message;
  };
  vg::testing::LoopbackServer node;
  Node client(node.origin());
  struct Case {
    const char* body;
    bool one_pass;  // read in one pass
  };
  const Case cases[] = {
      {R"({"id":0,"result":{"isOK":true,"msg":"m"},"error":null})", true},
      {R"({"Result":{"isOK":true,"msg":"m"}})", true},
      {R"({"result":{"isOK":true},"error":"busy"})", false},
      {R"({"result":{"isOK":true},"error":{"code":1}})", false},
      {R"({"result":{"isOK":true},"result":{"msg":"m"}})", false},
      {R"({"result":{"isOK":true},"result":null})", false},
      {R"({"result":null})", false},
      {R"({"result":{"isOK":"yes","msg":"m"}})", false},
      {R"({"result":{"isOK":true},"id":"x"})", false},
      {R"({"result":{"isOK":true},"error":nul})", false},
      {R"({"result":{"isOK":true}} x)", false},
  };
  for (const auto& c : cases) {
    CommandReply alone;
    EXPECT_EQ(ReadPlainResult(c.body, alone), c.one_pass) << c.body;
    node.Answer(200, c.body);
    CommandReply reply;
    auto r = client.Call("Vantrel.Lock", NoParams{}, reply);
    EXPECT_EQ(r ? *json::Marshal(reply) : r.error().message, two_step(c.body)) << c.body;
  }
}

// A result read through a sink is handed over as it is read: only an answer
// known to be a result feeds it, each element once. A record that reads ahead
// (its sink keeps what it is handed, and AfterRead lets it out) may be read
// before that is known, and lets out exactly the same, once.
TEST(JSONClient, SinkFedOnlyByAResult) {
  struct Seen {
    std::vector<int64_t>* fed;
    void Clear() { fed->push_back(-1); }
    void operator()(int64_t&& v) { fed->push_back(v); }
  };
  struct Items {
    json::Each<int64_t, Seen> items;
    static constexpr auto JsonFields() { return std::tuple{json::Field("items", &Items::items)}; }
  };
  struct Kept {
    std::vector<int64_t> held;
    void Clear() { held.push_back(-1); }
    void operator()(int64_t&& v) { held.push_back(v); }
  };
  // Where AfterRead lets it out: outside the record, which a read thrown
  // away makes anew.
  static std::vector<int64_t> let_out;
  struct ItemsAhead {
    json::Each<int64_t, Kept> items;
    void AfterRead() {
      let_out.insert(let_out.end(), items.sink.held.begin(), items.sink.held.end());
      items.sink.held.clear();
    }
    static constexpr auto JsonFields() { return std::tuple{json::Field("items", &ItemsAhead::items)}; }
  };
  static_assert(json::detail::HasSink<Items>() && json::detail::HasSink<std::optional<std::vector<Items>>>());
  static_assert(!json::detail::HasSink<CommandReply>());
  static_assert(!ReadsAhead<Items> && ReadsAhead<ItemsAhead> && json::detail::HasSink<ItemsAhead>());
  vg::testing::LoopbackServer node;
  Node client(node.origin());
  struct Case {
    const char* body;
    std::vector<int64_t> fed;  // -1: the list started
    bool ok;
  };
  const Case cases[] = {
      {R"({"id":0,"result":{"items":[1,2]},"error":null})", {-1, 1, 2}, true},
      {R"({"result":{"items":[1,2]},"error":"busy"})", {}, false},
      {R"({"result":{"items":[1,2]},"result":{"items":[3]}})", {-1, 3}, true},
      {R"({"result":{"items":[1,2],"items":[3]}})", {-1, 1, 2, -1, 3}, true},
      {R"({"result":{"items":[1,"x",3]}})", {-1, 1, 0, 3}, false},  // the element that does not fit as its zero
      {R"({"result":{"items":[1,2]},"error":nul})", {}, false},
  };
  for (const auto& c : cases) {
    node.Answer(200, c.body);
    std::vector<int64_t> fed;
    Items items{{Seen{&fed}}};
    EXPECT_EQ(client.Call("Vantrel.GetBlocks", NoParams{}, items).has_value(), c.ok) << c.body;
    EXPECT_EQ(fed, c.fed) << c.body;

    node.Answer(200, c.body);
    let_out.clear();
    ItemsAhead ahead;
    EXPECT_EQ(client.Call("Vantrel.GetBlocks", NoParams{}, ahead).has_value(), c.ok) << "ahead: " << c.body;
    EXPECT_EQ(let_out, c.fed) << "ahead: " << c.body;
  }
}

TEST(JSONClient, IntegersMustBeIntegersInRange) {
  vg::testing::LoopbackServer node;
  Node client(node.origin());
  const char* bad[] = {R"({"result":{"height":1.5}})", R"({"result":{"height":1e3}})",
                       R"({"result":{"height":9223372036854775808}})", R"({"result":{"height":"5"}})"};
  for (const char* b : bad) {
    node.Answer(200, b);
    Header h;
    EXPECT_FALSE(client.Call("Vantrel.GetLastHeader", NoParams{}, h).has_value()) << b;
  }
  node.Answer(200, R"({"result":{"height":-9223372036854775808}})");
  Header h;
  ASSERT_TRUE(client.Call("Vantrel.GetLastHeader", NoParams{}, h).has_value());
  EXPECT_EQ(h.height, INT64_MIN);
}

TEST(JSONClient, SendsOneJsonPostAndReadsAnyStatus) {
  vg::testing::LoopbackServer node;
  node.Answer(500, R"({"id":0,"result":{"hash":"0xab"},"error":null})");
  Node client(node.origin());
  types::ReqInt param{5};
  for (int i = 0; i < 3; ++i) {
    ReplyHash out;
    auto r = client.Call("Vantrel.GetBlockHash", param, out);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(out.hash, "0xab");
  }
  auto seen = node.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].body, R"({"jsonrpc":"2.0","method":"Vantrel.GetBlockHash","params":[{"height":5}],"id":0})");
  EXPECT_EQ(seen[0].head.rfind("POST / HTTP/1.1\r\n", 0), 0u) << seen[0].head;
  EXPECT_NE(seen[0].head.find("\r\nContent-Type: application/json"), std::string::npos) << seen[0].head;
  EXPECT_EQ(seen[0].head.find("Expect:"), std::string::npos) << seen[0].head;
  EXPECT_EQ(node.connections(), 1) << "the connection is reused";
}

TEST(JSONClient, BigBodiesDoNotWaitFor100Continue) {
  vg::testing::LoopbackServer node;
  node.Answer(200, R"({"result":"ok"})");
  RawParm big{std::string(3 << 20, 'a')};
  std::string out;
  ASSERT_TRUE(Node(node.origin()).Call("Vantrel.SendTransaction", big, out).has_value());
  EXPECT_EQ(out, "ok");
  auto seen = node.requests().at(0);
  EXPECT_EQ(seen.body, RequestBody("Vantrel.SendTransaction", R"({"data":")" + big.data + "\"}"));
  EXPECT_EQ(seen.head.find("Expect"), std::string::npos) << seen.head;
}

TEST(JSONClient, TransportFailuresNameTheUrl) {
  const int port = vg::testing::ClosedPort();
  std::string url = "http://127.0.0.1:" + std::to_string(port);
  Header h;
  auto r = Node(url).Call("Vantrel.GetLastHeader", NoParams{}, h);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message.rfind("Post \"" + url + "\": ", 0), 0u) << r.error().message;

  // A password in the node URL never reaches the message, which is logged and answered.
  auto secret = Node("http://user:s3cret@127.0.0.1:" + std::to_string(port) + "/")
                    .Call("Vantrel.GetLastHeader", NoParams{}, h);
  ASSERT_FALSE(secret.has_value());
  EXPECT_EQ(secret.error().message.find("s3cret"), std::string::npos) << secret.error().message;
  EXPECT_EQ(secret.error().message.rfind("Post \"http://***@127.0.0.1:", 0), 0u) << secret.error().message;

  auto bad = Node("file:///etc/passwd").Call("Vantrel.GetLastHeader", NoParams{}, h);
  ASSERT_FALSE(bad.has_value()) << "only http and https are spoken";
}

TEST(JSONClient, HonoursTheTimeOutAndTheSizeBound) {
  vg::testing::LoopbackServer node;
  node.Answer(200, R"({"result":{}})", 3000);
  Header h;
  auto r = Node(node.origin(), 1).Call("Vantrel.GetLastHeader", NoParams{}, h);
  ASSERT_FALSE(r.has_value()) << "the answer comes after 3 s, the time-out is 1 s";
  EXPECT_NE(r.error().message.find("timed out"), std::string::npos) << r.error().message;

  node.Answer(200, R"({"result":")" + std::string(5000, 'x') + "\"}");
  Node capped(node.origin());
  capped.endpoint.max_answer = 4096;
  auto big = Await(PostJson(capped.endpoint, "{}"));
  ASSERT_FALSE(big.has_value());
  EXPECT_NE(big.error().message.find("larger than 4096 bytes"), std::string::npos) << big.error().message;
  capped.endpoint.max_answer = 8192;
  auto fits = Await(PostJson(capped.endpoint, "{}"));
  ASSERT_TRUE(fits.has_value()) << fits.error().message;
  EXPECT_EQ(fits->size(), 5013u);
}

}  // namespace
}  // namespace vg::rpc
