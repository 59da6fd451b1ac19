// The stall watch on real loopback TCP sockets: a socket that receives no
// byte for the limit is shut down, so a blocked read returns; a byte from the
// peer keeps it alive, and what we send does not (a peer that reads but never
// answers is as stuck as a silent one).
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "deploy/stall.hpp"
#include "support/loopback_pair.hpp"

namespace vg::deploy {
namespace {

using namespace std::chrono_literals;

// Both ends of one loopback connection as plain (blocking) descriptors.
struct Pair {
  boost::asio::io_context io;
  vg::testing::LoopbackPair ends{io};
  int client = ends.stream.socket().native_handle();
  int server = ends.peer.native_handle();
};

TEST(StallWatch, ShutsDownOnlyASocketThatMovesNothing) {
  struct Case {
    const char* name;
    bool peer_sends;  // a byte from the peer every 100 ms
    bool we_send;     // a byte of ours every 100 ms, read by the peer, never answered
    bool want_stalled;
  };
  const Case cases[] = {
      {"silent both ways", false, false, true},
      {"the peer drips", true, false, false},
      {"ours read and never answered", false, true, true},
  };
  for (const auto& c : cases) {
    Pair p;
    const auto limit = 400ms;
    std::atomic<bool> stop{false};
    std::thread peer([&] {
      char b = 'x';
      for (int i = 0; i < 15 && !stop; ++i) {
        std::this_thread::sleep_for(100ms);
        // MSG_NOSIGNAL: the socket may be shut down by now.
        if (c.peer_sends) (void)::send(p.server, &b, 1, MSG_NOSIGNAL);
        if (c.we_send && ::send(p.client, &b, 1, MSG_NOSIGNAL) == 1) (void)!::read(p.server, &b, 1);
      }
      stop = true;
    });
    StallWatch watch(p.client, limit);
    const auto t0 = std::chrono::steady_clock::now();
    // Blocks until the watch shuts the socket down, or the peer has done.
    while (!stop && !watch.stalled()) {
      char buf[16];
      timeval tv{0, 50000};
      ::setsockopt(p.client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      if (::read(p.client, buf, sizeof buf) == 0) break;  // shut down
    }
    const auto took = std::chrono::steady_clock::now() - t0;
    stop = true;
    peer.join();
    EXPECT_EQ(watch.stalled(), c.want_stalled) << c.name;
    if (c.want_stalled) {
      EXPECT_GE(took, limit) << c.name;
      EXPECT_LT(took, 3s) << c.name;
    }
  }
}

}  // namespace
}  // namespace vg::deploy
