// One JSON-RPC call of "Vantrel.GetLastHeader" through the client and the
// call context, re-encoded as the action answers it: the share of vgate's
// forwarding time that is ours. Needs a fast node at VG_BENCH_NODE_URL
// (bench/rpc/forward.sh starts one); skipped otherwise.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "rpc/records.hpp"
#include "rpc/rpc_ctx.hpp"

namespace {

void BM_GetLastHeaderCall(benchmark::State& state) {
  const char* url = std::getenv("VG_BENCH_NODE_URL");
  if (!url) {
    state.SkipWithError("VG_BENCH_NODE_URL not set");
    return;
  }
  for (auto _ : state) {
    vg::rpc::RpcCtx<vg::rpc::NoParams, vg::rpc::Header> ctx(url, "Vantrel.GetLastHeader");
    auto bytes = ctx.ReplyData();
    if (!bytes) {
      state.SkipWithError(bytes.error().message.c_str());
      return;
    }
    benchmark::DoNotOptimize(bytes->data());
  }
}

BENCHMARK(BM_GetLastHeaderCall)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2.0);

}  // namespace
