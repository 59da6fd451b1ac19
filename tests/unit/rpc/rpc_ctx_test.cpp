// The call context: re-encoded and converted answers, failures logged once
// with their prefix and returned unchanged.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/await.hpp"
#include "support/loopback_server.hpp"
#include "http/client.hpp"
#include "rpc/ledger_requests.hpp"
#include "rpc/records.hpp"
#include "rpc/rpc_ctx.hpp"

namespace vg::rpc {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;
using vg::testing::Await;

// The node at a canned server's URL, through one client per test.
struct Node {
  explicit Node(std::string url) : endpoint{http, std::move(url)} {}
  // Must stay declared before endpoint: members are initialised in declaration order and the
  // constructor hands this client to the endpoint, so swapping the two would pass on a client that
  // is not yet constructed.
  http::Client http;
  NodeEndpoint endpoint;
};

// An answer body as sent: its parts one after the other.
std::string Joined(const std::vector<std::string>& parts) {
  std::string all;
  for (const auto& p : parts) all += p;
  return all;
}

// What the converters below turn a ReplyHash into. Its double can hold NAN, for which JSON has no
// number; the "writer error" row relies on that.
struct Summary {
  std::string text;
  double ratio = 0;
  static constexpr auto JsonFields() {
    return std::tuple{json::Field("text", &Summary::text), json::Field("ratio", &Summary::ratio)};
  }
};

// Makes one call with reply type R and gives the text ReplyData wrote. A failure comes back as
// text too, so in the table it shows as a mismatch with its message instead of a read of an empty
// result. The signature is the same whatever R is, which lets the rows keep each instance as a
// plain function pointer.
template <class R>
std::string Reencoded(const std::string& url) {
  Node at(url);
  RpcCtx<NoParams, R> ctx(at.endpoint, "M");
  auto r = ctx.ReplyData(Await(ctx.Call()));
  return r ? Joined(*r) : "error: " + r.error().message;
}

TEST(RpcCtx, ReplyDataReencodesTheRecord) {
  vg::testing::LoopbackServer node;
  struct Case {
    const char* name;
    const char* node;
    std::string (*run)(const std::string&);
    const char* want;
  };
  const Case cases[] = {
      {"hash", R"({"result":{"hash":"0xab"}})", &Reencoded<ReplyHash>, "{\n    \"hash\": \"0xab\"\n}"},
      {"unknown keys dropped, missing zero, isOk into isOK", R"({"result":{"isOk":true,"other":1}})",
       &Reencoded<CommandReply>, "{\n    \"isOK\": true,\n    \"msg\": \"\"\n}"},
      {"record null, list []", R"({"result":{"head":null,"txCount":2,"txHashes":[]}})", &Reencoded<BlockOverview>,
       "{\n    \"head\": null,\n    \"txCount\": 2,\n    \"txHashes\": []\n}"},
      {"list absent is null, empty object", R"({"result":{}})", &Reencoded<PeerList>, "{\n    \"peers\": null\n}"},
      {"any JSON value", R"({"result":[]})", &Reencoded<json::Value>, "[]"},
  };
  for (const auto& c : cases) {
    // Has to come before the call, since the server answers with whatever was set last. The server
    // is shared by the rows, while each run builds its own client and context.
    node.Answer(200, c.node);
    EXPECT_EQ(c.run(node.origin()), c.want) << c.name;
  }
}

TEST(RpcCtx, PayloadKeysComeOutSorted) {
  vg::testing::LoopbackServer node;
  Node at(node.origin());
  node.Answer(200, R"({"result":{"execer":"coins","payload":{"b":1,"a":{"d":"<x>","c":2}},"fee":1}})");
  RpcCtx<NoParams, Transaction> ctx(at.endpoint, "M");
  auto r = ctx.ReplyData(Await(ctx.Call()));
  ASSERT_TRUE(r.has_value());
  const std::string text = Joined(*r);
  EXPECT_NE(text.find(R"("payload": {
        "a": {
            "c": 2,
            "d": "\u003cx\u003e"
        },
        "b": 1
    },)"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("\"from\""), std::string::npos) << "empty sender left out";
  EXPECT_EQ(text.find("\"amount\""), std::string::npos) << "zero amount left out";
}

TEST(RpcCtx, ConverterResultIsWritten) {
  vg::testing::LoopbackServer node;
  Node at(node.origin());
  node.Answer(200, R"({"result":{"hash":"0xab"}})");
  RpcCtx<NoParams, ReplyHash, Summary> ctx(at.endpoint, "M");
  // One converter serves both ways of reading a reply: "0xab" becomes "0xab!", written as JSON
  // text by ReplyData and handed back as a Summary by ReplyInterface. The context makes two calls,
  // so the callback has to outlive the first.
  ctx.SetResultCb([](ReplyHash& h) -> Result<Summary> { return Summary{h.hash + "!", 0.5}; });
  auto r = ctx.ReplyData(Await(ctx.Call()));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(Joined(*r), "{\n    \"text\": \"0xab!\",\n    \"ratio\": 0.5\n}");
  auto v = ctx.ReplyInterface(Await(ctx.Call()));
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->text, "0xab!");
}

// Each row fails one stage later than the row before: in the node's answer, in the converter, then
// in writing the converted value. The prefix in the log tells these stages apart.
TEST(RpcCtx, FailuresAreLoggedOnceWithTheirPrefix) {
  vg::testing::LoopbackServer node;
  Node at(node.origin());
  struct Case {
    const char* name;
    const char* node;
    bool fail_cb;
    bool bad_number;
    // Empty when the row does not fix the wording; the log is still compared with the message that
    // came back.
    const char* message;
    const char* prefix;
  };
  const Case cases[] = {
      {"node error", R"({"result":null,"error":"ErrNotFound"})", false, false, "ErrNotFound", "rpc.Call have err:"},
      {"converter error", R"({"result":{"hash":"h"}})", true, false, "cannot convert", "rpc.CallBack have err:"},
      {"writer error", R"({"result":{"hash":"h"}})", false, true, "", "MarshalIndent have err:"},
  };
  for (const auto& c : cases) {
    node.Answer(200, c.node);
    RpcCtx<NoParams, ReplyHash, Summary> ctx(at.endpoint, "M");
    ctx.SetResultCb([&](ReplyHash&) -> Result<Summary> {
      if (c.fail_cb) return Fail("cannot convert");
      return Summary{"x", c.bad_number ? NAN : 1.0};
    });
    CaptureStdout();
    auto r = ctx.ReplyData(Await(ctx.Call()));
    // The capture ends before the first assertion: a failed ASSERT leaves the test at once, and an
    // open capture would swallow gtest's own report, which also goes to stdout.
    std::string out = GetCapturedStdout();
    ASSERT_FALSE(r.has_value()) << c.name;
    if (*c.message) {
      EXPECT_EQ(r.error().message, c.message) << c.name;
    }
    // Prefix and message must be adjacent, as in "rpc.Call have err:ErrNotFound", so the log holds
    // the very text the caller receives.
    EXPECT_NE(out.find(std::string(c.prefix) + r.error().message), std::string::npos) << c.name << "\n" << out;
    EXPECT_NE(out.find("lvl=eror"), std::string::npos) << c.name << "\n" << out;
    EXPECT_NE(out.find("module=common"), std::string::npos) << c.name << "\n" << out;
  }
}

TEST(RpcCtx, RunWithoutMarshalTakesOneText) {
  vg::testing::LoopbackServer node;
  Node at(node.origin());
  node.Answer(200, R"({"result":"0xhash"})");
  RpcCtx<RawParm> ctx(at.endpoint, "Vantrel.SendTransaction", {"0x0a"});
  auto ok = ctx.RunWithoutMarshal(Await(ctx.Call()));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, "0xhash");
  EXPECT_EQ(node.requests().back().body,
            R"({"jsonrpc":"2.0","method":"Vantrel.SendTransaction","params":[{"data":"0x0a"}],"id":0})");

  struct Case {
    const char* node;
    const char* message;  // empty: only "some reader message"
  };
  // In the first row the node reports no error, but the result is an object where a single string
  // is expected, so the failure arises while reading it. The second row's error comes from the
  // node itself.
  const Case cases[] = {{R"({"result":{"hash":"x"}})", ""}, {R"({"error":"tx dup"})", "tx dup"}};
  for (const auto& c : cases) {
    node.Answer(200, c.node);
    CaptureStderr();
    auto r = ctx.RunWithoutMarshal(Await(ctx.Call()));
    std::string err = GetCapturedStderr();
    ASSERT_FALSE(r.has_value()) << c.node;
    if (*c.message) {
      EXPECT_EQ(r.error().message, c.message);
    }
    // Compares the whole of stderr, so printing the message twice or adding a prefix would fail
    // here.
    EXPECT_EQ(err, r.error().message + "\n") << c.node;
  }
}

TEST(RpcCtx, QueryPayloadIsSentAsWritten) {
  vg::testing::LoopbackServer node;
  Node at(node.origin());
  node.Answer(200, R"({"result":{"z":[1,{"b":2,"a":1}]}})");
  RpcCtx<Query4Jrpc, json::Value> ctx(at.endpoint, "Vantrel.Query",
                                      {"user.blacklist", "QueryOrg", json::Raw{R"({"orgId":"x"})"}});
  auto r = ctx.ReplyData(Await(ctx.Call()));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(
      node.requests().back().body,
      R"({"jsonrpc":"2.0","method":"Vantrel.Query","params":[{"execer":"user.blacklist","funcName":"QueryOrg","payload":{"orgId":"x"}}],"id":0})");
  // Sorting applies to object keys only: the array keeps 1 ahead of the object, while b and a
  // inside that object change places.
  EXPECT_EQ(Joined(*r),
            "{\n    \"z\": [\n        1,\n        {\n            \"a\": 1,\n            \"b\": 2\n        }\n    ]\n}");
}

}  // namespace
}  // namespace vg::rpc

namespace vg::rpc {
namespace {

struct BigWithSecret {
  std::string data;
  std::string passwd;
  static constexpr auto JsonFields() {
    return std::tuple{json::Field("data", &BigWithSecret::data), json::Field("passwd", &BigWithSecret::passwd)};
  }
};

// Parameter and result are 200000 characters each, so logging both in full would take at least
// 400000, well above the limit of 210000 checked below.
TEST(RpcCtx, LogLinesAreBoundedAndWithoutSecrets) {
  vg::testing::LoopbackServer node;
  Node at(node.origin());
  node.Answer(200, R"({"result":")" + std::string(200000, 'r') + "\"}");
  struct Case {
    const char* name;
    BigWithSecret param;
  };
  const Case cases[] = {
      {"big parameter", {std::string(200000, 'd'), ""}},
      {"big parameter with a secret member", {std::string(200000, 'd'), "TOPsecret"}},
  };
  for (const auto& c : cases) {
    RpcCtx<BigWithSecret> ctx(at.endpoint, "Vantrel.SendTransaction", c.param);
    CaptureStdout();
    auto r = ctx.RunWithoutMarshal(Await(ctx.Call()));
    std::string out = GetCapturedStdout();
    ASSERT_TRUE(r.has_value()) << c.name;
    EXPECT_EQ(r->size(), 200000u) << c.name;
    // Shortening and hiding must affect the log alone: the body on the wire equals a fresh
    // encoding of the parameter, passwd included.
    EXPECT_EQ(node.requests().back().body, RequestBody("Vantrel.SendTransaction", *json::Marshal(c.param)))
        << "the sent request is whole: " << c.name;
    EXPECT_LT(out.size(), 3u * 70000u) << c.name;
    EXPECT_NE(out.find("bytes)"), std::string::npos) << c.name;
    EXPECT_EQ(out.find("TOPsecret"), std::string::npos) << c.name;
  }
}

}  // namespace
}  // namespace vg::rpc
