#pragma once
// Runs a coroutine to its end on a fresh single-threaded io_context and gives
// its result: synchronous tests of asynchronous code.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <utility>

#include "base/async.hpp"

namespace vg::testing {

template <class T>
T Await(vg::Awaitable<T> work) {
  boost::asio::io_context ioc(1);
  auto done = boost::asio::co_spawn(ioc, std::move(work), boost::asio::use_future);
  ioc.run();
  return done.get();
}

// The same on a context that the test keeps between calls (its client pools
// live there): runs it only until this coroutine is done.
template <class T>
T AwaitOn(boost::asio::io_context& ioc, vg::Awaitable<T> work) {
  auto done = boost::asio::co_spawn(ioc, std::move(work), boost::asio::use_future);
  ioc.restart();
  while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) ioc.run_one();
  return done.get();
}

}  // namespace vg::testing
