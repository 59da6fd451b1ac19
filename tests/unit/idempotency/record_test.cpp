#include <gtest/gtest.h>

#include "http/answer.hpp"
#include "idempotency/keeper.hpp"
#include "idempotency/record.hpp"
#include "rpc/jsonclient.hpp"

namespace vg::idempotency {
namespace {

TEST(IdempotencyRecord, AnAnswerComesBackByteForByteAndMarked) {
  const http::Answer answers[] = {
      http::JsonText("0xabc"),
      http::ErrorText(std::string("ErrTxExist \x01\xff")),
      http::PassThrough(std::string("{\n    \"hash\": \"0x1\"\n}")),
      http::Problem(409, "Conflict", "x"),
      http::BadRequest(),
  };
  for (const auto& a : answers) {
    Record r{"fp", std::string(kSending), "0x00", "0x11", 0, "", ""};
    ASSERT_TRUE(Keep(r, a));
    auto text = Marshal(r);
    ASSERT_TRUE(text);
    auto back = Unmarshal(*text);
    ASSERT_TRUE(back) << *text;
    EXPECT_EQ(back->state, kDone);
    EXPECT_EQ(back->hex, "0x00");
    auto replay = Replay(*back);
    ASSERT_TRUE(replay);
    EXPECT_EQ(replay->status, a.status);
    EXPECT_EQ(replay->body, a.body);
    EXPECT_EQ(replay->content_type, a.content_type);
    ASSERT_EQ(replay->headers.size(), 1u);
    EXPECT_EQ(replay->headers[0].first, "Idempotent-Replayed");
    EXPECT_EQ(replay->headers[0].second, "true");
  }
}

TEST(IdempotencyRecord, AnswersPastTheCapAreNotKept) {
  Record r{"fp", std::string(kSending), "", "", 0, "", ""};
  EXPECT_TRUE(Keep(r, http::PassThrough(std::string(kMaxStoredAnswer, 'x'))));
  Record big{"fp", std::string(kSending), "", "", 0, "", ""};
  EXPECT_FALSE(Keep(big, http::PassThrough(std::string(kMaxStoredAnswer + 1, 'x'))));
  EXPECT_FALSE(Keep(big, http::PassThrough(std::vector<std::string>{"a", "b"})));
  EXPECT_EQ(big.state, kSending);
}

TEST(IdempotencyRecord, ARecordThatDoesNotReadIsNoAnswer) {
  Record r{"fp", std::string(kDone), "", "", 200, "text/html", ""};  // a content type we never answer
  EXPECT_FALSE(Replay(r));
  r.contentType = "";
  r.body = "not base64!";
  EXPECT_FALSE(Replay(r));
  r.body = "";
  r.status = 0;
  EXPECT_FALSE(Replay(r));
  EXPECT_FALSE(Unmarshal("{\"state\": 5}"));
}

TEST(IdempotencyFate, TheNodesAnswerConnectingAndTheRest) {
  http::Client client;
  rpc::NodeEndpoint node{client, "http://user:secret@127.0.0.1:8801", std::chrono::seconds(1)};
  const std::string post = "Post \"http://***@127.0.0.1:8801\": ";  // the password never shows
  const std::pair<std::string, Fate> cases[] = {
      {"ErrTxExist", Fate::Answered},
      {"invalid error <nil>", Fate::Answered},
      {"Post \"http://elsewhere\": Failed to connect to x", Fate::Answered},  // not the client's own words
      {post + "Failed to connect to 127.0.0.1 port 8801 after 0 ms: Couldn't connect to server", Fate::Unsent},
      {post + "Could not resolve host: nodehost", Fate::Unsent},
      {post + "Operation timed out after 1000 milliseconds with 0 bytes received", Fate::Unknown},
      {post + "Empty reply from server", Fate::Unknown},
      {post + "node answer larger than 10 bytes", Fate::Unknown},
  };
  for (const auto& [message, want] : cases) {
    Sent s = Failed(node, Error{message}, http::ErrorText(message));
    EXPECT_EQ(s.fate, want) << message;
    EXPECT_EQ(s.node_error, want == Fate::Answered ? message : "") << message;
  }
}

}  // namespace
}  // namespace vg::idempotency
