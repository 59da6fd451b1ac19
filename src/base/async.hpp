#pragma once
// The coroutines of the service, and the sockets and timers they wait on, run
// on the I/O threads' io_contexts, and name that executor type itself rather
// than Asio's type-erased any_io_executor: every wait then dispatches,
// tracks work and resumes through plain calls instead of calls through a
// function table (about a tenth of the user time of a forwarded call).
//
// Work of another executor (the blocking pool's threads) is spawned there and
// awaited with kUseAwaitable.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/basic_stream_socket.hpp>
#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>

namespace vg {

using Executor = boost::asio::io_context::executor_type;

template <class T>
using Awaitable = boost::asio::awaitable<T, Executor>;

// The completion token of a wait inside an Awaitable.
inline constexpr boost::asio::use_awaitable_t<Executor> kUseAwaitable{};

// The wait of a value already at hand: for a function that is not a
// coroutine itself, returning the wait of another one on its main path.
template <class T>
Awaitable<T> Ready(T value) {
  co_return value;
}

using TcpSocket = boost::asio::basic_stream_socket<boost::asio::ip::tcp, Executor>;
using SteadyTimer = boost::asio::basic_waitable_timer<std::chrono::steady_clock,
                                                      boost::asio::wait_traits<std::chrono::steady_clock>, Executor>;

}  // namespace vg
