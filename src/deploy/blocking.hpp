#pragma once
// Work that must block (SSH sessions, SFTP copies, the health check's waits)
// runs on a pool of threads fixed at start, never on an I/O thread: an action
// awaits it and its I/O thread serves other connections meanwhile.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstddef>
#include <type_traits>
#include <utility>

#include "base/async.hpp"

namespace vg::deploy {

// Threads of the blocking pool that serves requests (stop and clear lists).
inline constexpr size_t kBlockingThreads = 16;

// The pool; its threads start at the first call (start-up calls it once).
boost::asio::thread_pool& BlockingPool();

// Runs fn() on the blocking pool; the awaiting coroutine resumes on its own
// executor with fn's result. An exception of fn reaches the awaiting side.
template <class F>
vg::Awaitable<std::invoke_result_t<F&>> OnBlockingPool(F fn) {
  using R = std::invoke_result_t<F&>;
  return boost::asio::co_spawn(
      BlockingPool().get_executor(),
      [fn = std::move(fn)]() mutable -> boost::asio::awaitable<R, boost::asio::thread_pool::executor_type> {
        if constexpr (std::is_void_v<R>) {
          fn();
          co_return;
        } else {
          co_return fn();
        }
      },
      vg::kUseAwaitable);
}

}  // namespace vg::deploy
