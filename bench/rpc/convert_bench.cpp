// ParseBlockDetail end to end (node answer bytes in, indented answer bytes
// out) next to a plain parse and re-write of the same bytes as generic JSON,
// and next to the same work done by libraries: Boost.JSON parse + serialize
// and simdjson parse + minify. A getLastHeader answer is measured the same way.
// The end-to-end figures carry the peak heap of one pass over its input size.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <simdjson.h>

#include <algorithm>
#include <atomic>
#include <boost/json.hpp>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "json/json.hpp"
#include "convert/convert.hpp"
#include "rpc/jsonclient.hpp"
#include "rpc/records.hpp"

// Live and peak heap bytes while a measure is on, for the peak memory
// figures; off, the allocation functions only call malloc and free.
namespace heap {
std::atomic<bool> on{false};
std::atomic<long> live{0};
std::atomic<long> peak{0};

void* Take(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  if (!on.load(std::memory_order_relaxed)) return p;
  long now = live.fetch_add(static_cast<long>(malloc_usable_size(p)), std::memory_order_relaxed) +
             static_cast<long>(malloc_usable_size(p));
  long seen = peak.load(std::memory_order_relaxed);
  while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
  return p;
}

void Give(void* p) {
  if (p == nullptr) return;
  if (on.load(std::memory_order_relaxed))
    live.fetch_sub(static_cast<long>(malloc_usable_size(p)), std::memory_order_relaxed);
  std::free(p);
}

// Starts a measure: Stop() then gives the peak since, above what was live
// at the start (blocks taken before are not counted).
void Start() {
  live.store(0);
  peak.store(0);
  on.store(true);
}
long Stop() {
  on.store(false);
  return peak.load();
}
}  // namespace heap

void* operator new(std::size_t n) { return heap::Take(n); }
void* operator new[](std::size_t n) { return heap::Take(n); }
void operator delete(void* p) noexcept { heap::Give(p); }
void operator delete[](void* p) noexcept { heap::Give(p); }
void operator delete(void* p, std::size_t) noexcept { heap::Give(p); }
void operator delete[](void* p, std::size_t) noexcept { heap::Give(p); }

namespace {

// A "Vantrel.GetBlocks" answer of about `target` bytes: blocks of 20
// transfers, each with a fee log and two transfer logs in its receipt.
std::string MakeBlocksAnswer(size_t target) {
  std::string s = R"({"id":0,"error":null,"result":{"items":[)";
  char buf[2048];
  for (int h = 0; s.size() < target; ++h) {
    if (h) s += ',';
    std::snprintf(
        buf, sizeof buf,
        R"({"block":{"version":0,"parentHash":"0x%064d","txHash":"0x%064d","stateHash":"0x%064d","height":%d,"blockTime":%d,"txs":[)",
        h, h + 1, h + 2, h, 1600000000 + h);
    s += buf;
    for (int t = 0; t < 20; ++t) {
      if (t) s += ',';
      std::snprintf(
          buf, sizeof buf,
          R"({"execer":"coins","payload":{"Value":{"Transfer":{"cointoken":"","amount":%d,"note":"payment %d","to":"1Q8hGLfoGe63efeWa8fJ4Pnukhkngt6poK"}},"ty":1},"rawPayload":"0x0a2c0a2a0a1231513868474c666f476536336566","signature":{"ty":1,"pubkey":"0x02504fa1c28caaf1d5a20fefb87c50a49724ff401043420cb3ba271997eb5a4387","signature":"0x3045022100f7f2d9d2d18f86ab4bfd1fec7c14e9efb3b4d5e7b9a2c2b0ffa1b4a1a2e8d9e402206e8fb9e7b7a3c8"},"fee":100000,"expire":0,"nonce":%d,"from":"14KEKbYtKKQm4wMthSK9J4La4nAiidGozt","to":"1Q8hGLfoGe63efeWa8fJ4Pnukhkngt6poK","amount":%d})",
          100000000 + t, t, 1000 * h + t, 100000000 + t);
      s += buf;
    }
    s += R"(]},"recipts":[)";
    for (int t = 0; t < 20; ++t) {
      if (t) s += ',';
      std::snprintf(
          buf, sizeof buf,
          R"({"ty":2,"tyName":"ExecOk","logs":[{"ty":2,"tyName":"LogFee","log":{"prev":{"currency":0,"balance":%d,"frozen":0,"addr":"14KEKbYtKKQm4wMthSK9J4La4nAiidGozt"},"current":{"currency":0,"balance":%d,"frozen":0,"addr":"14KEKbYtKKQm4wMthSK9J4La4nAiidGozt"}},"rawLog":"0x0a2d10c0"},{"ty":3,"tyName":"LogTransfer","log":{"prev":{"balance":%d,"addr":"14KEKbYtKKQm4wMthSK9J4La4nAiidGozt"},"current":{"balance":%d,"addr":"14KEKbYtKKQm4wMthSK9J4La4nAiidGozt"}},"rawLog":"0x0a2d10c1"},{"ty":3,"tyName":"LogTransfer","log":{"prev":{"balance":%d,"addr":"1Q8hGLfoGe63efeWa8fJ4Pnukhkngt6poK"},"current":{"balance":%d,"addr":"1Q8hGLfoGe63efeWa8fJ4Pnukhkngt6poK"}},"rawLog":"0x0a2d10c2"}]})",
          900000000 + t, 899900000 + t, 899900000 + t, 799900000 + t, 10 * t, 100000000 + 10 * t);
      s += buf;
    }
    s += "]}";
  }
  s += "]}}";
  return s;
}

const std::string& Answer() {
  static const std::string a = MakeBlocksAnswer(20 << 20);
  return a;
}

// A "Vantrel.GetLastHeader" answer as the node sends it.
const std::string& HeaderAnswer() {
  static const std::string a =
      R"({"id":1,"result":{"version":0,"parentHash":"0x3c8a1b3e2d1f4e5a6b7c8d9e0f1a2b3c4d5e6f708192a3b4c5d6e7f8091a2b3c",)"
      R"("txHash":"0x9f8e7d6c5b4a39281706f5e4d3c2b1a09f8e7d6c5b4a39281706f5e4d3c2b1a0","stateHash":)"
      R"("0x1a2b3c4d5e6f708192a3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d6e7f80","height":1234567,)"
      R"("blockTime":1600001234,"txCount":20,)"
      R"("hash":"0x0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0"},"error":null})";
  return a;
}

// What the block list action does with the node's bytes. With measure_heap
// the peak heap of a pass is measured too (and the pass is slower).
void ParseBlockDetail(benchmark::State& state, bool measure_heap) {
  const std::string& body = Answer();
  size_t out_size = 0;
  long peak = 0;
  for (auto _ : state) {
    if (measure_heap) heap::Start();
    vg::convert::BlockDetailsAsRead reply;
    {
      // The node client reads the records from the answer, where the result
      // lies in it (each block converted as it is read), and drops the
      // answer once they are read.
      auto result = vg::rpc::AnswerResult(body);
      if (!result) state.SkipWithError(result.error().message.c_str());
      if (!vg::json::Unmarshal(*result, reply)) state.SkipWithError("unmarshal");
    }
    auto converted = vg::convert::ParseBlockDetail(reply);
    // Written in parts, each block freed once written, as the answer is sent.
    auto out = vg::json::MarshalIndentParts(*converted, "    ");
    if (!out) state.SkipWithError("marshal");
    out_size = 0;
    for (const auto& part : *out) out_size += part.size();
    benchmark::DoNotOptimize(out->data());
    if (measure_heap) peak = std::max(peak, heap::Stop());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
  state.counters["in_MB"] = static_cast<double>(body.size()) / 1e6;
  state.counters["out_MB"] = static_cast<double>(out_size) / 1e6;
  // Heap taken at the worst moment of one pass, the input itself not counted.
  if (measure_heap) state.counters["peak_x_in"] = static_cast<double>(peak) / static_cast<double>(body.size());
}

void BM_ParseBlockDetailEndToEnd(benchmark::State& state) { ParseBlockDetail(state, false); }
void BM_ParseBlockDetailPeakHeap(benchmark::State& state) { ParseBlockDetail(state, true); }

// A library's generic parse and write of the same bytes (compact output).
void BoostParseSerialize(benchmark::State& state, const std::string& body) {
  for (auto _ : state) {
    boost::json::error_code ec;
    boost::json::value v = boost::json::parse(body, ec);
    if (ec) state.SkipWithError("boost parse");
    std::string out = boost::json::serialize(v);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

void SimdjsonParseMinify(benchmark::State& state, const std::string& body) {
  simdjson::dom::parser parser;
  simdjson::padded_string padded(body);
  for (auto _ : state) {
    simdjson::dom::element doc;
    if (parser.parse(padded).get(doc) != simdjson::SUCCESS) state.SkipWithError("simdjson parse");
    std::string out = simdjson::minify(doc);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

void BM_BoostParseSerialize(benchmark::State& state) { BoostParseSerialize(state, Answer()); }
void BM_SimdjsonParseMinify(benchmark::State& state) { SimdjsonParseMinify(state, Answer()); }

// What the getLastHeader action does with the node's bytes.
void BM_GetLastHeaderEndToEnd(benchmark::State& state) {
  const std::string& body = HeaderAnswer();
  for (auto _ : state) {
    auto result = vg::rpc::AnswerResult(body);
    if (!result) state.SkipWithError(result.error().message.c_str());
    vg::rpc::Header reply;
    if (!vg::json::Unmarshal(*result, reply)) state.SkipWithError("unmarshal");
    auto out = vg::json::MarshalIndentParts(reply, "    ");
    if (!out) state.SkipWithError("marshal");
    benchmark::DoNotOptimize(out->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

void BM_HeaderBoostParseSerialize(benchmark::State& state) { BoostParseSerialize(state, HeaderAnswer()); }
void BM_HeaderSimdjsonParseMinify(benchmark::State& state) { SimdjsonParseMinify(state, HeaderAnswer()); }

// The reference: the same bytes parsed into generic values and re-written.
void BM_PlainParseMarshalIndent(benchmark::State& state) {
  const std::string& body = Answer();
  for (auto _ : state) {
    auto value = vg::json::Parse(body);
    if (!value) state.SkipWithError("parse");
    auto out = vg::json::MarshalIndent(*value, "    ");
    if (!out) state.SkipWithError("marshal");
    benchmark::DoNotOptimize(out->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

BENCHMARK(BM_ParseBlockDetailEndToEnd)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ParseBlockDetailPeakHeap)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PlainParseMarshalIndent)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_BoostParseSerialize)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SimdjsonParseMinify)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_GetLastHeaderEndToEnd);
BENCHMARK(BM_HeaderBoostParseSerialize);
BENCHMARK(BM_HeaderSimdjsonParseMinify);

}  // namespace

BENCHMARK_MAIN();
