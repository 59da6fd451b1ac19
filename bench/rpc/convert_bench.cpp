// ParseBlockDetail end to end (node answer bytes in, indented answer bytes
// out) next to a plain parse and re-write of the same bytes as generic JSON.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "json/json.hpp"
#include "models/models.hpp"
#include "rpc/jsonclient.hpp"
#include "rpc/records.hpp"

namespace {

// A "Vantrel.GetBlocks" answer of about `target` bytes: blocks of 20
// transfers, each with a fee log and two transfer logs in its receipt.
std::string MakeBlocksAnswer(size_t target) {
  std::string s = R"({"id":0,"error":null,"result":{"items":[)";
  char buf[2048];
  for (int h = 0; s.size() < target; ++h) {
    if (h) s += ',';
    std::snprintf(buf, sizeof buf,
                  R"({"block":{"version":0,"parentHash":"0x%064d","txHash":"0x%064d","stateHash":"0x%064d","height":%d,"blockTime":%d,"txs":[)",
                  h, h + 1, h + 2, h, 1600000000 + h);
    s += buf;
    for (int t = 0; t < 20; ++t) {
      if (t) s += ',';
      std::snprintf(buf, sizeof buf,
                    R"({"execer":"coins","payload":{"Value":{"Transfer":{"cointoken":"","amount":%d,"note":"payment %d","to":"1Q8hGLfoGe63efeWa8fJ4Pnukhkngt6poK"}},"ty":1},"rawPayload":"0x0a2c0a2a0a1231513868474c666f476536336566","signature":{"ty":1,"pubkey":"0x02504fa1c28caaf1d5a20fefb87c50a49724ff401043420cb3ba271997eb5a4387","signature":"0x3045022100f7f2d9d2d18f86ab4bfd1fec7c14e9efb3b4d5e7b9a2c2b0ffa1b4a1a2e8d9e402206e8fb9e7b7a3c8"},"fee":100000,"expire":0,"nonce":%d,"from":"14KEKbYtKKQm4wMthSK9J4La4nAiidGozt","to":"1Q8hGLfoGe63efeWa8fJ4Pnukhkngt6poK","amount":%d})",
                    100000000 + t, t, 1000 * h + t, 100000000 + t);
      s += buf;
    }
    s += R"(]},"recipts":[)";
    for (int t = 0; t < 20; ++t) {
      if (t) s += ',';
      std::snprintf(buf, sizeof buf,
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

// What the block list action does with the node's bytes.
void BM_ParseBlockDetailEndToEnd(benchmark::State& state) {
  const std::string& body = Answer();
  size_t out_size = 0;
  for (auto _ : state) {
    auto result = vg::rpc::DecodeAnswer(body);
    if (!result) state.SkipWithError(result.error().message.c_str());
    vg::rpc::BlockDetails reply;
    if (!vg::json::Unmarshal(*result, reply)) state.SkipWithError("unmarshal");
    auto converted = vg::models::ParseBlockDetail(reply);
    auto out = vg::json::MarshalIndent(*converted, "    ");
    if (!out) state.SkipWithError("marshal");
    out_size = out->size();
    benchmark::DoNotOptimize(out->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
  state.counters["in_MB"] = static_cast<double>(body.size()) / 1e6;
  state.counters["out_MB"] = static_cast<double>(out_size) / 1e6;
}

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
BENCHMARK(BM_PlainParseMarshalIndent)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
