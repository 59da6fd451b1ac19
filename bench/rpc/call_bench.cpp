// One JSON-RPC call of "Vantrel.GetLastHeader" through the client and the
// call context, re-encoded as the action answers it: the share of vgate's
// forwarding time that is ours. Needs a fast node at VG_BENCH_NODE_URL
// (bench/rpc/forward.sh starts one); skipped otherwise.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/async.hpp"
#include "http/client.hpp"
#include "rpc/records.hpp"
#include "rpc/rpc_ctx.hpp"

namespace {

void BM_GetLastHeaderCall(benchmark::State& state) {
  const char* url = std::getenv("VG_BENCH_NODE_URL");
  if (!url) {
    state.SkipWithError("VG_BENCH_NODE_URL not set");
    return;
  }
  // One I/O context for the whole run, as an I/O thread of the service: its
  // pool keeps the connection to the node.
  boost::asio::io_context ioc(1);
  vg::http::Client client;
  vg::rpc::NodeEndpoint node{client, url};
  for (auto _ : state) {
    vg::rpc::RpcCtx<vg::rpc::NoParams, vg::rpc::Header> ctx(node, "Vantrel.GetLastHeader");
    // The action's own steps (controllers::AnswerOf): the call, then the answer made of its outcome.
    auto reply = [&ctx]() -> vg::Awaitable<vg::Result<std::vector<std::string>>> {
      co_return ctx.ReplyData(co_await ctx.Call());
    };
    auto done = boost::asio::co_spawn(ioc, reply, boost::asio::use_future);
    ioc.restart();  // a context that ran out of work stays stopped until restarted
    while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) ioc.run_one();
    auto bytes = done.get();
    if (!bytes) {
      state.SkipWithError(bytes.error().message.c_str());
      return;
    }
    benchmark::DoNotOptimize(bytes->data());
  }
}

BENCHMARK(BM_GetLastHeaderCall)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2.0);

}  // namespace
