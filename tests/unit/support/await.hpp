#pragma once
// Runs a coroutine to its end on a fresh single-threaded io_context and gives
// its result: synchronous tests of asynchronous code.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <exception>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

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

// Several coroutines at once on the test's context (callers that wait for
// the same pool): runs it until all are done; their results in the given order.
template <class T>
std::vector<T> AwaitAll(boost::asio::io_context& ioc, std::vector<vg::Awaitable<T>> works) {
  std::vector<std::optional<T>> got(works.size());
  std::exception_ptr failed;
  size_t left = works.size();
  for (size_t i = 0; i < works.size(); ++i) {
    boost::asio::co_spawn(ioc, std::move(works[i]), [&, i](std::exception_ptr e, T r) {
      if (e && !failed) failed = e;
      if (!e) got[i] = std::move(r);
      --left;
    });
  }
  ioc.restart();
  while (left > 0) ioc.run_one();
  if (failed) std::rethrow_exception(failed);
  std::vector<T> out;
  out.reserve(got.size());
  for (auto& g : got) out.push_back(std::move(*g));
  return out;
}

// Polls `cond` until it holds (true) or `limit` passes (false): for what
// another thread or process does in its own time.
template <class F>
bool WaitFor(F cond, std::chrono::milliseconds limit = std::chrono::milliseconds(5000),
             std::chrono::milliseconds step = std::chrono::milliseconds(5)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(step);
  }
  return true;
}

}  // namespace vg::testing
