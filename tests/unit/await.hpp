#pragma once
// Runs a coroutine to its end on a fresh single-threaded io_context and gives
// its result: synchronous tests of asynchronous code.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <utility>

namespace vg::testing {

template <class T>
T Await(boost::asio::awaitable<T> work) {
  boost::asio::io_context ioc(1);
  auto done = boost::asio::co_spawn(ioc, std::move(work), boost::asio::use_future);
  ioc.run();
  return done.get();
}

}  // namespace vg::testing
