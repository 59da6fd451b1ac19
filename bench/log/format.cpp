// The cost of a debug record's text on the forwarding path: the JSON-RPC
// request and the node's answer, each written as a logfmt key (quoted, its
// quotes escaped), against copying the same bytes as they are.
//   copy_*     reference: std::string::append of the text
//   logfmt_*   log::AppendLogfmt of the text
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "app/log.hpp"

namespace {

constexpr std::string_view kRequest = R"({"jsonrpc":"2.0","method":"Vantrel.GetLastHeader","params":[null],"id":0})";
constexpr std::string_view kAnswer =
    R"({"id":0,"result":{"version":0,"parentHash":"0x9a8b7c6d5e4f30211203f4e5d6c7b8a99a8b7c6d5e4f30211203f4e5d6c7b8a9",)"
    R"("txHash":"0x1f2e3d4c5b6a79881f2e3d4c5b6a79881f2e3d4c5b6a79881f2e3d4c5b6a7988",)"
    R"("stateHash":"0x0a1b2c3d4e5f60710a1b2c3d4e5f60710a1b2c3d4e5f60710a1b2c3d4e5f6071","height":123456,)"
    R"("blockTime":1600000000,"txCount":12,"hash":"0xfedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210"},)"
    R"("error":null})";

template <bool kLogfmt>
void Run(benchmark::State& state, std::string_view text) {
  std::string out;
  out.reserve(4096);
  for (auto _ : state) {
    out.clear();
    if constexpr (kLogfmt) {
      vg::log::AppendLogfmt(out, text);
    } else {
      out.append(text);
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void copy_request(benchmark::State& s) { Run<false>(s, kRequest); }
void logfmt_request(benchmark::State& s) { Run<true>(s, kRequest); }
void copy_answer(benchmark::State& s) { Run<false>(s, kAnswer); }
void logfmt_answer(benchmark::State& s) { Run<true>(s, kAnswer); }

BENCHMARK(copy_request);
BENCHMARK(logfmt_request);
BENCHMARK(copy_answer);
BENCHMARK(logfmt_answer);

}  // namespace

BENCHMARK_MAIN();
