#pragma once
// A watch on the sockets of remote operations. libssh waits without a limit
// once a session is up, so a target that stops answering would hold its
// thread for ever: a socket that receives no byte for the watch's limit
// (every SSH step waits for the server's answer, and a command's wait sends
// keepalives that a live server answers) is shut down, the blocked libssh
// call returns with an error, and the step reports
// StalledReason(). One thread looks at every watched socket ten times a
// second.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace vg::deploy {

// "stalled: no byte moved for N s", N the setting RemoteStallTimeout.
std::string StalledReason(int64_t seconds);

// Starts the watching thread (start-up); otherwise it comes with the first watch.
void StartStallWatch();

class StallWatch {
 public:
  // Watches the connected TCP socket `fd` from now on.
  StallWatch(int fd, std::chrono::milliseconds limit);
  // After it returns the socket is never looked at again (it may be closed).
  ~StallWatch();
  StallWatch(const StallWatch&) = delete;
  StallWatch& operator=(const StallWatch&) = delete;

  // True once the socket was shut down for moving nothing.
  bool stalled() const;

  struct Entry;

 private:
  std::shared_ptr<Entry> entry_;
};

}  // namespace vg::deploy
