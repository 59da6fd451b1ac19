#pragma once
// Runs client calls on the test's own io_context (the thread of the test),
// as an I/O thread of the service would.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "http/client.hpp"
#include "support/await.hpp"
#include "support/loopback_server.hpp"

namespace vg::http::testing {

// The shelf's loopback server and its scripts, under short names.
using vg::testing::Answer;
using vg::testing::AnswerEach;
using vg::testing::Hold;
using vg::testing::LoopbackServer;
using vg::testing::Peer;
using vg::testing::Received;
using vg::testing::SendAndClose;

class ClientCalls : public ::testing::Test {
 protected:
  // One call, run to its end.
  [[nodiscard]] ClientResult<ClientAnswer> Post(Client& client, const ClientRequest& request) {
    return vg::testing::AwaitOn(io_, client.Post(request));
  }

  static ClientRequest Request(std::string url, std::string body = R"({"id":0})") {
    ClientRequest r;
    r.url = std::move(url);
    r.body = std::move(body);
    r.timeout = std::chrono::seconds(10);  // a hung case fails, it does not hang the suite
    return r;
  }

  // Waits up to two seconds for `done`; true when it came.
  static bool Eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 200; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
  }

  static void ExpectFailure(const ClientResult<ClientAnswer>& r, ClientFailure kind, const std::string& pattern) {
    ASSERT_FALSE(r) << "answer " << r->status << ": " << r->body;
    EXPECT_EQ(r.error().kind, kind) << r.error().message;
    EXPECT_TRUE(std::regex_match(r.error().message, std::regex(pattern)))
        << r.error().message << "\n  does not match " << pattern;
  }

  boost::asio::io_context io_{1};
};

}  // namespace vg::http::testing
