// One SendTx transaction as the service builds it (fresh key, address,
// encode, sign, encode, hex) against libsecp256k1's raw key generation and
// signing in the same run.
#include <benchmark/benchmark.h>
#include <secp256k1.h>
#include <sys/random.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>

#include "signing/genaddress.hpp"
#include "ledger/common/common.hpp"
#include "ledger/crypto/secp256k1/secp256k1.hpp"
#include "ledger/types/transaction.hpp"

namespace {

const std::string kPayload(100, 'p');

// Reference: a secret from the OS, its compressed public key, one ECDSA
// signature of a SHA-256 digest in DER. Nothing else.
void BM_RawSecp256k1KeygenSign(benchmark::State& state) {
  secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  unsigned char seed[32];
  getrandom(seed, sizeof seed, 0);
  if (!secp256k1_context_randomize(ctx, seed)) state.SkipWithError("randomize failed");
  auto digest = vg::ledger::common::Sha256(vg::ledger::AsView(kPayload));
  for (auto _ : state) {
    unsigned char key[32];
    if (getrandom(key, sizeof key, 0) != 32) state.SkipWithError("getrandom");
    secp256k1_pubkey pub;
    if (!secp256k1_ec_pubkey_create(ctx, &pub, key)) continue;
    unsigned char pub33[33];
    size_t publen = sizeof pub33;
    secp256k1_ec_pubkey_serialize(ctx, pub33, &publen, &pub, SECP256K1_EC_COMPRESSED);
    secp256k1_ecdsa_signature sig;
    if (!secp256k1_ecdsa_sign(ctx, &sig, digest.data(), key, nullptr, nullptr)) continue;
    unsigned char der[72];
    size_t derlen = sizeof der;
    secp256k1_ecdsa_signature_serialize_der(ctx, der, &derlen, &sig);
    benchmark::DoNotOptimize(pub33);
    benchmark::DoNotOptimize(der);
  }
  state.SetItemsProcessed(state.iterations());
  secp256k1_context_destroy(ctx);
}
BENCHMARK(BM_RawSecp256k1KeygenSign)->ThreadRange(1, 2)->UseRealTime();

// The whole of what SendTx does before the node call.
void BM_SendTxSignedHex(benchmark::State& state) {
  int64_t nonce = 1;
  for (auto _ : state) {
    std::string hex = vg::signing::SignedTxHex("user.test", kPayload, nonce++);
    benchmark::DoNotOptimize(hex);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SendTxSignedHex)->ThreadRange(1, 2)->UseRealTime();

// Its parts, to see where the time goes.
void BM_Genaddress(benchmark::State& state) {
  for (auto _ : state) {
    auto id = vg::signing::Genaddress();
    benchmark::DoNotOptimize(id);
  }
}
BENCHMARK(BM_Genaddress);

void BM_SignAndEncode(benchmark::State& state) {
  auto [addr, priv] = vg::signing::Genaddress();
  vg::ledger::types::Transaction tx;
  tx.execer = vg::ledger::ToBytes("user.test");
  tx.payload = vg::ledger::ToBytes(kPayload);
  tx.fee = 1000000;
  tx.to = addr;
  for (auto _ : state) {
    ++tx.nonce;
    tx.Sign(1, *priv);
    auto hex = vg::ledger::common::ToHex(vg::ledger::types::Encode(tx));
    benchmark::DoNotOptimize(hex);
  }
}
BENCHMARK(BM_SignAndEncode);

void BM_CRandBytes32(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(vg::ledger::crypto::CRandBytes(32));
}
BENCHMARK(BM_CRandBytes32);

}  // namespace

int RunFastNode(int port, int delay_ms, const char* body_file);

// bench_ledger [benchmark flags]     the benchmarks above
// bench_ledger --fast-node PORT [DELAY_MS [ANSWER_FILE]]
//     the node stand-in for run.sh (wrk on SendTx) and, with a delay and a
//     canned answer, the slow node of bench/rpc/forward.sh
int main(int argc, char** argv) {
  if (argc >= 3 && argc <= 5 && std::strcmp(argv[1], "--fast-node") == 0) {
    return RunFastNode(std::atoi(argv[2]), argc >= 4 ? std::atoi(argv[3]) : 0, argc == 5 ? argv[4] : nullptr);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
