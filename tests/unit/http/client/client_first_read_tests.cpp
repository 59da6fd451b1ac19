// The answer's first read on a pooled connection: what Asio's attempt at once
// found is known before the call that starts the read returns, and the read
// then ends as any other would.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http/client_first_read.hpp"
#include "support/loopback_pair.hpp"

namespace vg::http::detail {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

TEST(FirstRead, OutcomeOfTheAttemptAtOnce) {
  struct Case {
    const char* name;
    std::function<void(tcp::socket& peer)> before;  // what the peer did before the read started
    FirstRead outcome;
    std::string read;  // what the read got; empty: it ended in an error or the end
  };
  const std::vector<Case> cases = {
      {"idle", [](tcp::socket&) {}, FirstRead::NothingYet, "late"},
      {"bytes waiting", [](tcp::socket& p) { asio::write(p, asio::buffer(std::string("early"))); }, FirstRead::Finished,
       "early"},
      {"closed", [](tcp::socket& p) { p.close(); }, FirstRead::Finished, ""},
      {"reset",
       [](tcp::socket& p) {
         p.set_option(asio::socket_base::linger(true, 0));
         p.close();
       },
       FirstRead::Finished, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    vg::testing::LoopbackPair pair(io);
    auto& [stream, peer] = pair;
    c.before(peer);
    // A close or reset reaches the socket before the read starts.
    if (!peer.is_open()) {
      char byte;
      for (int i = 0;
           i < 100 && ::recv(stream.socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) < 0 && errno == EAGAIN;
           ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }

    char data[16];
    std::optional<std::string> got;
    FirstRead outcome;
    {
      FirstReadWatch watch(stream.socket().native_handle());
      stream.async_read_some(FirstReadBuffer(asio::buffer(data)), [&](boost::system::error_code ec, size_t n) {
        got = ec ? std::string() : std::string(data, n);
      });
      outcome = watch.outcome();
    }
    EXPECT_EQ(outcome, c.outcome);
    if (c.outcome == FirstRead::NothingYet) asio::write(peer, asio::buffer(std::string("late")));
    io.restart();
    io.run();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, c.read);
  }
}

// Only the read started while a watch lives on its socket is noted.
TEST(FirstRead, WatchSeesOnlyItsOwnSocket) {
  asio::io_context io;
  vg::testing::LoopbackPair pair(io);
  auto& stream = pair.stream;
  char data[16];
  FirstReadWatch watch(stream.socket().native_handle() + 1000);
  stream.async_read_some(FirstReadBuffer(asio::buffer(data)), [](boost::system::error_code, size_t) {});
  EXPECT_EQ(watch.outcome(), FirstRead::NotTried);
  stream.close();
  io.run();
}

}  // namespace
}  // namespace vg::http::detail
