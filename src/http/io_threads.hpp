#pragma once
// The server's I/O threads: each runs an io_context of its own, and every
// socket of a context (sessions, the listener, the client's pooled
// connections) is only ever used from that thread; other threads reach a
// context by posting to it. So its reactor needs no lock per socket
// operation; posting and timers keep theirs. (A socket used from another
// thread would now be a data race: scripts/test.sh --tsan is the check.)
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <memory>
#include <vector>

#include "base/error.hpp"

namespace vg::http {

class IoThreads {
 public:
  explicit IoThreads(size_t n);

  // Makes each context's reactor (which holds descriptors of its own) now:
  // made at its first connection, it could fail for want of a descriptor
  // just when the accept had taken the last one.
  [[nodiscard]] Result<void> MakeReactors();
  // Runs every context, the first on the calling thread, until Stop().
  void Run();
  // Ends Run() at once.
  void Stop();

  size_t size() const { return contexts_.size(); }
  boost::asio::io_context& operator[](size_t i) { return *contexts_[i]; }

 private:
  std::vector<std::unique_ptr<boost::asio::io_context>> contexts_;
  std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guards_;
};

}  // namespace vg::http
