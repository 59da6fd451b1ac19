// Reading a large node answer into records and writing it back indented,
// against the same document through the generic value.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json.hpp"

namespace json = vg::json;

namespace {

// The record types below describe themselves to the JSON library: JsonFields is static and pairs
// each key with a pointer to its member, so the same table serves both reading and writing. A
// member added without an entry there takes no part in either direction. The keys must also match
// those that Document() writes, because that text is what the benchmarks read.
struct Signature {
  std::int32_t ty = 0;
  std::string pubkey;
  std::string signature;
  static constexpr auto JsonFields() {
    return std::tuple{json::Field("ty", &Signature::ty), json::Field("pubkey", &Signature::pubkey),
                      json::Field("signature", &Signature::signature)};
  }
};

struct Transaction {
  std::string execer;
  // Kept as a generic value because no record describes its shape, so the record benchmarks still
  // do some generic work for each transaction. Document() puts the amount inside this value as a
  // quoted string, which the numeric members here would not model.
  json::Value payload;
  std::string rawPayload;
  std::optional<Signature> signature;
  std::int64_t fee = 0;
  std::int64_t expire = 0;
  std::int64_t nonce = 0;
  std::string from;
  std::string to;
  // Document() gives a transaction no amount of its own, so this stays 0 after a read.
  std::int64_t amount = 0;
  static constexpr auto JsonFields() {
    return std::tuple{json::Field("execer", &Transaction::execer),
                      json::Field("payload", &Transaction::payload),
                      json::Field("rawPayload", &Transaction::rawPayload),
                      json::Field("signature", &Transaction::signature),
                      json::Field("fee", &Transaction::fee),
                      json::Field("expire", &Transaction::expire),
                      json::Field("nonce", &Transaction::nonce),
                      json::Field("from", &Transaction::from, json::kOmitEmpty),
                      json::Field("to", &Transaction::to),
                      json::Field("amount", &Transaction::amount, json::kOmitEmpty)};
  }
};

struct Block {
  std::int64_t version = 0;
  std::string parentHash;
  std::string txHash;
  std::string stateHash;
  std::int64_t height = 0;
  std::int64_t blockTime = 0;
  std::vector<Transaction> txs;
  static constexpr auto JsonFields() {
    return std::tuple{json::Field("version", &Block::version), json::Field("parentHash", &Block::parentHash),
                      json::Field("txHash", &Block::txHash),   json::Field("stateHash", &Block::stateHash),
                      json::Field("height", &Block::height),   json::Field("blockTime", &Block::blockTime),
                      json::Field("txs", &Block::txs)};
  }
};

struct ReceiptLog {
  std::int32_t ty = 0;
  std::string tyName;
  json::Value log;
  std::string rawLog;
  static constexpr auto JsonFields() {
    return std::tuple{json::Field("ty", &ReceiptLog::ty), json::Field("tyName", &ReceiptLog::tyName),
                      json::Field("log", &ReceiptLog::log), json::Field("rawLog", &ReceiptLog::rawLog)};
  }
};

struct Receipt {
  std::int32_t ty = 0;
  std::string tyName;
  std::vector<ReceiptLog> logs;
  static constexpr auto JsonFields() {
    return std::tuple{json::Field("ty", &Receipt::ty), json::Field("tyName", &Receipt::tyName),
                      json::Field("logs", &Receipt::logs)};
  }
};

struct BlockDetail {
  std::optional<Block> block;
  // The key has the same spelling in JsonFields and in the text Document() builds; changing one
  // side alone would leave this list unfilled.
  std::vector<Receipt> recipts;
  static constexpr auto JsonFields() {
    return std::tuple{json::Field("block", &BlockDetail::block), json::Field("recipts", &BlockDetail::recipts)};
  }
};

struct BlockDetails {
  std::vector<BlockDetail> items;
  static constexpr auto JsonFields() { return std::tuple{json::Field("items", &BlockDetails::items)}; }
};

// Returns "0x" and n digits, so Hex(b, 64) is 66 characters long. The same seed gives the same
// text on every run, which keeps the input identical between measurements.
std::string Hex(std::uint64_t seed, int n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s = "0x";
  for (int i = 0; i < n; ++i) {
    // A linear congruential step that relies on unsigned 64-bit wraparound. The digit comes from
    // the top four bits because the low bits of such a generator repeat after short periods. From
    // seed 0 the state becomes 1442695040888963407, whose top four bits are 1, so the first digit
    // is '1'.
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    s += kHex[(seed >> 60) & 15];
  }
  return s;
}

// A compact node answer of about target bytes: blocks of transfers with
// payloads and receipt logs, as the node sends them.
const std::string& Document() {
  // Built on the first call and shared afterwards. The benchmarks call Document() ahead of their
  // timed loops, so building the text is not measured, even when the library runs a function
  // several times to settle its iteration count.
  static const std::string doc = [] {
    const std::size_t target = 20u << 20;
    std::string d = R"({"items":[)";
    // The size is checked only between blocks, so the text ends somewhat above 20,971,520 bytes
    // but is always complete JSON. The counter b also serves as the height and seeds the hashes;
    // block b's txHash equals block b+1's parentHash, since both come from Hex(b + 1, 64).
    for (std::uint64_t b = 0; d.size() < target; ++b) {
      if (b != 0) d += ',';
      d += R"({"block":{"version":0,"parentHash":")" + Hex(b, 64) + R"(","txHash":")" + Hex(b + 1, 64) +
           R"(","stateHash":")" + Hex(b + 2, 64) + R"(","height":)" + std::to_string(b) +
           R"(,"blockTime":1700000000,"txs":[)";
      // Receipts are collected beside the transactions, as the txs array has to be closed before
      // the recipts array starts. One pass yields 20 of each, in the same order.
      std::string receipts;
      for (int t = 0; t < 20; ++t) {
        if (t != 0) {
          d += ',';
          receipts += ',';
        }
        // The multipliers 31 and 977 exceed the largest t, 19, so neither the rawPayload seed nor
        // the nonce repeats: block 0 uses seeds 0 to 19 and block 1 uses 31 to 50.
        d += R"({"execer":"coins","payload":{"transfer":{"cointoken":"","amount":"100000000","note":"pay <n>",)"
             R"("to":"1CbEVT9RnM5oZhWMj4fxUrJX94VtRotzvs"},"ty":1},"rawPayload":")" +
             Hex(b * 31 + t, 96) + R"(","signature":{"ty":1,"pubkey":")" + Hex(t, 66) + R"(","signature":")" +
             Hex(b + t, 142) + R"("},"fee":1000000,"expire":0,"nonce":)" + std::to_string(b * 977 + t) +
             R"(,"to":"1CbEVT9RnM5oZhWMj4fxUrJX94VtRotzvs","from":"1JRNjdEqp4LJ5fqycUBm9ayCKSeeskgMKR"})";
        receipts += R"({"ty":2,"tyName":"ExecOk","logs":[{"ty":2,"tyName":"LogFee","log":{"prev":{"currency":0,)"
                    R"("balance":"99999000000","frozen":"0","addr":"1JRNjdEqp4LJ5fqycUBm9ayCKSeeskgMKR"},)"
                    R"("current":{"currency":0,"balance":"99998000000","frozen":"0",)"
                    R"("addr":"1JRNjdEqp4LJ5fqycUBm9ayCKSeeskgMKR"}},"rawLog":")" +
                    Hex(t, 120) + R"("}]})";
      }
      d += R"(]},"recipts":[)" + receipts + "]}";
    }
    d += "]}";
    return d;
  }();
  return doc;
}

void BM_RecordsReadAndWriteIndented(benchmark::State& state) {
  const std::string& doc = Document();
  for (auto _ : state) {
    // Declared inside the loop so that each pass fills empty records; freeing them is therefore
    // part of the measured time.
    BlockDetails details;
    auto r = json::Unmarshal(doc, details);
    if (!r) state.SkipWithError(r.error().message.c_str());
    auto out = json::MarshalIndent(details, "    ");
    benchmark::DoNotOptimize(out);
  }
  // Throughput counts the compact input, not the longer indented output. The other benchmarks use
  // the same base, so their rates can be compared directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
  // One item is one whole document, about 20 MB.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

// Counterpart of BM_RecordsReadAndWriteIndented with the same input and indent; the difference
// between the two is the cost of typed records against a generic tree.
void BM_ValueParseAndWriteIndented(benchmark::State& state) {
  const std::string& doc = Document();
  for (auto _ : state) {
    auto v = json::Parse(doc);
    if (!v) state.SkipWithError(v.error().message.c_str());
    auto out = json::MarshalIndent(*v, "    ");
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_RecordsRead(benchmark::State& state) {
  const std::string& doc = Document();
  for (auto _ : state) {
    BlockDetails details;
    auto r = json::Unmarshal(doc, details);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}

void BM_RecordsWriteIndented(benchmark::State& state) {
  const std::string& doc = Document();
  // Filled once before the loop, so only writing is timed and every pass writes the same records.
  BlockDetails details;
  (void)json::Unmarshal(doc, details);
  for (auto _ : state) {
    auto out = json::MarshalIndent(details, "    ");
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}

// Starts from the document's text and builds no records here. The text has no whitespace between
// tokens, so it is already in compact form.
void BM_RawCompact(benchmark::State& state) {
  const json::Raw raw{Document()};
  for (auto _ : state) {
    auto out = json::Marshal(raw);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * raw.text.size()));
}

}  // namespace

BENCHMARK(BM_RecordsReadAndWriteIndented)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ValueParseAndWriteIndented)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordsRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordsWriteIndented)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawCompact)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
