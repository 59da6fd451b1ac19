// Server list decoding, password masking and the envelope.
#include <gtest/gtest.h>

#include <cstring>

#include "deploy/settings.hpp"
#include "deploy/response.hpp"
#include "deploy/server.hpp"
#include "tasks/task.hpp"

namespace vg::deploy {
namespace {

// MaxDeployServers by default.
const int64_t kServers = DeploySettings{}.max_servers;

// Keys are matched without regard to letter case, and unknown ones are skipped both in the list's
// object and in an entry.
TEST(DecodeServerList, Accepted) {
  auto l = DecodeServerList(
      R"({"SERVERLIST":[{"username":"u","PassWord":"p","hostIP":"h","Port":2222,"remotedir":"/d","seedurl":"s","PEERURL":"q","other":[1]}],"x":1})",
      kServers);
  ASSERT_TRUE(l) << l.error().message;
  ASSERT_EQ(l->serverList.size(), 1u);
  const Server& s = l->serverList[0];
  EXPECT_EQ(s.UserName, "u");
  EXPECT_EQ(s.PassWord, "p");
  EXPECT_EQ(s.HostIp, "h");
  EXPECT_EQ(s.Port, 2222);
  EXPECT_EQ(s.RemoteDir, "/d");
  EXPECT_EQ(s.SeedURL, "s");
  EXPECT_EQ(s.PeerURL, "q");
  struct Case {
    const char* body;
    size_t servers;
  };
  // A missing or null list and a null body all decode to no servers, while an empty object inside
  // the list still counts as one server.
  const Case empties[] = {{"{}", 0},
                          {"null", 0},
                          {R"({"serverList":null})", 0},
                          {R"({"serverList":[{}]})", 1},
                          {" {\"serverList\":[]} ", 0}};
  for (const auto& c : empties) {
    auto r = DecodeServerList(c.body, kServers);
    ASSERT_TRUE(r) << c.body << ": " << r.error().message;
    EXPECT_EQ(r->serverList.size(), c.servers) << c.body;
  }
}

// A port has to be a JSON number that is whole and fits its integer type, so "22", 22.5 and 1e30
// all fail. A second value after the first, as in "{} {}", fails the whole body.
TEST(DecodeServerList, Refused) {
  const char* cases[] = {"",
                         "   ",
                         "[]",
                         "\"x\"",
                         "12",
                         "{",
                         R"({"serverList":{}})",
                         R"({"serverList":[{"port":"22"}]})",
                         R"({"serverList":[{"port":22.5}]})",
                         R"({"serverList":[{"port":1e30}]})",
                         R"({"serverList":[{"hostIp":5}]})",
                         R"({"serverList":[1]})",
                         R"({} {})"};
  for (const char* c : cases) {
    auto r = DecodeServerList(c, kServers);
    EXPECT_FALSE(r) << "body: " << c;
    if (!r) {
      EXPECT_FALSE(r.error().message.empty()) << "body: " << c;
    }
  }
}

// MaxDeployServers entries decode; one more is refused with a message of its
// own; a body whose values would make far more is refused before it is read,
// and is not printed either.
TEST(DecodeServerList, Bounds) {
  // Builds a body of `n` equal entries: list_of(2, "{}") gives {"serverList":[{},{}]}.
  auto list_of = [](size_t n, std::string_view entry) {
    std::string body = R"({"serverList":[)";
    for (size_t i = 0; i < n; ++i) {
      if (i) body += ',';
      body += entry;
    }
    return body + "]}";
  };
  const std::string
      full = R"({"userName":"u","passWord":"p","hostIp":"h","port":22,"remoteDir":"/d","seedURL":"s","peerURL":"q"})";
  // Two different limits show that the bound, and the number in the message, come from the
  // argument.
  for (int64_t most : {int64_t{256}, int64_t{3}}) {
    const size_t n = static_cast<size_t>(most);
    for (std::string_view entry : {std::string_view("{}"), std::string_view(full)}) {
      auto at = DecodeServerList(list_of(n, entry), most);
      ASSERT_TRUE(at) << most << ": " << at.error().message;
      EXPECT_EQ(at->serverList.size(), n);
      EXPECT_TRUE(MaskPasswords(list_of(n, entry), most).has_value());
      // Even with every field filled in, one entry too many has to stay within the bound on
      // values, or the message below would be the one about values.
      auto over = DecodeServerList(list_of(n + 1, entry), most);
      ASSERT_FALSE(over) << most;
      EXPECT_EQ(over.error().message, "serverList holds more than " + std::to_string(most) + " servers");
    }
    // The entries alone equal the bound on values, and the object and list around them take the
    // body past it. With a limit of 3 that is 4 * kValuesPerServer empty entries.
    auto flood = DecodeServerList(list_of((n + 1) * kValuesPerServer, "{}"), most);
    ASSERT_FALSE(flood);
    EXPECT_EQ(flood.error().message,
              "JSON body holds more than " + std::to_string((n + 1) * kValuesPerServer) + " values");
    EXPECT_EQ(MaskPasswords(list_of((n + 1) * kValuesPerServer, "{}"), most), std::nullopt);
  }
  // The 100 nested arrays sit under an unknown key, so depth counts even in parts the decoder
  // would otherwise skip.
  auto deep = DecodeServerList(R"({"x":)" + std::string(100, '[') + std::string(100, ']') + "}", kServers);
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message, "JSON body nests deeper than 64 levels");
}

TEST(MaskPasswords, Table) {
  struct Case {
    const char* body;
    std::optional<std::string> want;
  };
  // The body is parsed and written anew, which is why "passWord" comes out before "userName". A
  // password key is masked at whatever level and in whatever letter case it stands, and its value
  // is replaced whole, be it a number or an object. Text that does not parse yields nothing, as
  // there is no telling where a password in it begins.
  const Case cases[] = {
      {R"({"serverList":[{"userName":"u","passWord":"hunter2"}]})",
       R"({"serverList":[{"passWord":"******","userName":"u"}]})"},
      {R"({"serverList":[{"PASSWORD":"a"},{"password":7}]})",
       R"({"serverList":[{"PASSWORD":"******"},{"password":"******"}]})"},
      {R"({"passWord":{"nested":"x"}})", R"({"passWord":"******"})"},
      {"{}", "{}"},
      {"not json hunter2", std::nullopt},
      {R"({"passWord":"hunter2")", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskPasswords(c.body, kServers), c.want) << "body: " << c.body;
}

// With a bound on what is shown, the text's first `shown` bytes are those of
// the whole text, and it is longer than `shown` exactly when the whole is.
TEST(MaskPasswords, Shown) {
  const std::string big(5000, 'u');
  // The long value stands before the password in the first body and after it in the second, so the
  // cut falls on either side of it. The third adds an escaped non-ASCII character, whose length
  // may differ between input and output.
  const std::string bodies[] = {
      R"({"serverList":[{"userName":")" + big + R"(","passWord":"hunter2"},{"userName":"b"}]})",
      R"({"serverList":[{"passWord":"hunter2","remoteDir":")" + big + R"("},{"userName":")" + big + R"("}]})",
      R"({"serverList":[{"userName":"\u00e9)" + big + R"("}],"x":[1,2,3]})",
      R"({"serverList":[{"userName":"short"}]})",
  };
  for (const auto& body : bodies) {
    auto whole = MaskPasswords(body, kServers);
    ASSERT_TRUE(whole);
    // 10 and 100 cut early, 4999 and 5003 cut close to the end of a 5000-byte value, and 20000 is
    // more than the longest body, so nothing is cut there.
    for (size_t shown : {size_t{10}, size_t{100}, size_t{4999}, size_t{5003}, size_t{20000}}) {
      auto part = MaskPasswords(body, kServers, shown);
      ASSERT_TRUE(part);
      // A caller can thus tell from the size alone that something was left out.
      EXPECT_EQ(part->size() > shown, whole->size() > shown) << shown;
      EXPECT_EQ(part->substr(0, shown), whole->substr(0, shown)) << shown;
      EXPECT_EQ(part->find("hunter2"), std::string::npos);
      if (shown <= 100) {
        EXPECT_LT(part->size(), 200u);  // what is not shown is not built
      }
    }
  }
}

// Each bound is inclusive: a text of exactly `most` bytes decodes, and one byte more is refused.
TEST(DecodeServerList, TextBounds) {
  struct Case {
    const char* name;
    size_t most;
  };
  const Case cases[] = {{"userName", kMaxUserName},   {"passWord", kMaxPassWord}, {"hostIp", kMaxHostIp},
                        {"remoteDir", kMaxRemoteDir}, {"seedURL", kMaxNodeUrl},   {"peerURL", kMaxNodeUrl}};
  for (const auto& c : cases) {
    // The long text sits in the second entry, behind an empty one, so the "entry 1" in the message
    // shows that entries are counted from 0.
    auto body = [&](size_t n) {
      return R"({"serverList":[{},{")" + std::string(c.name) + R"(":")" + std::string(n, 'x') + R"("}]})";
    };
    EXPECT_TRUE(DecodeServerList(body(c.most), kServers)) << c.name;
    auto over = DecodeServerList(body(c.most + 1), kServers);
    ASSERT_FALSE(over) << c.name;
    EXPECT_EQ(over.error().message,
              "serverList entry 1: " + std::string(c.name) + " longer than " + std::to_string(c.most) + " bytes");
  }
}

TEST(MarshaResponse, EnvelopeBytes) {
  tasks::Task t{"0123456789abcdef0123456789abcdef", "process", ""};
  // A task as the result becomes a nested object, while the plain string used further down stays a
  // string. The comparison is byte for byte, so the order of keys and the four-space indent are
  // part of what is fixed here.
  auto started = MarshaResponse(kCodeOk, "The deployment task has started.", t);
  ASSERT_TRUE(started);
  EXPECT_EQ(*started,
            "{\n"
            "    \"status_code\": \"10000\",\n"
            "    \"message\": \"The deployment task has started.\",\n"
            "    \"result\": {\n"
            "        \"TaskID\": \"0123456789abcdef0123456789abcdef\",\n"
            "        \"TaskStatus\": \"process\",\n"
            "        \"TaskDescription\": \"\"\n"
            "    }\n"
            "}");
  auto bad = MarshaResponse(kCodeBadRequest, "a <b> & c", std::string());
  ASSERT_TRUE(bad);
  EXPECT_EQ(
      *bad,
      "{\n    \"status_code\": \"10001\",\n    \"message\": \"a \\u003cb\\u003e \\u0026 c\",\n    \"result\": \"\"\n}");
  // A message that is not text is written as null, and the envelope is still produced.
  auto not_text = MarshaResponse(kCodeOk, json::Value(12.0), std::string());
  ASSERT_TRUE(not_text);
  EXPECT_EQ(*not_text, "{\n    \"status_code\": \"10000\",\n    \"message\": null,\n    \"result\": \"\"\n}");
}

}  // namespace
}  // namespace vg::deploy
