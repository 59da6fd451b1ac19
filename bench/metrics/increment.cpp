// The cost of counting on the request path, on one and two threads:
//   shared_atomic   reference: one std::atomic counter that every thread adds to
//   counter_handle  Counter::Inc through a handle kept by the caller
//   counter_lookup  Family::CounterWith (per-thread cache) + Inc, as a request does
//   histogram       Histogram::Observe through a handle
//   request         metrics::ObserveRequest (a counter and a histogram by route)
#include <benchmark/benchmark.h>

#include <atomic>

#include "metrics/registry.hpp"
#include "metrics/service.hpp"

using namespace std::chrono_literals;
namespace m = vg::metrics;

namespace {

m::Registry& Bench() {
  static m::Registry r;
  return r;
}
m::Family& Requests() {
  static m::Family& f = Bench().Add("b_requests_total", "b", m::Type::Counter, {"route", "method", "status"});
  return f;
}
m::Family& Latency() {
  static m::Family& f = Bench().Add("b_seconds", "b", m::Type::Histogram, {"route"});
  return f;
}

std::atomic<uint64_t> g_shared{0};

void BM_shared_atomic(benchmark::State& state) {
  for (auto _ : state) g_shared.fetch_add(1, std::memory_order_relaxed);
}

void BM_counter_handle(benchmark::State& state) {
  static m::Counter c = Requests().CounterWith({"/v1/block/getLastHeader", "GET", "200"});
  for (auto _ : state) c.Inc();
}

void BM_counter_lookup(benchmark::State& state) {
  for (auto _ : state) Requests().CounterWith({"/v1/block/getLastHeader", "GET", "200"}).Inc();
}

void BM_histogram(benchmark::State& state) {
  static m::Histogram h = Latency().HistogramWith({"/v1/block/getLastHeader"});
  auto d = 3ms;
  for (auto _ : state) {
    h.Observe(d);
    benchmark::DoNotOptimize(d);
  }
}

void BM_request(benchmark::State& state) {
  for (auto _ : state) m::ObserveRequest("/v1/block/getLastHeader", "GET", 200, 3ms);
}

}  // namespace

BENCHMARK(BM_shared_atomic)->Threads(1)->Threads(2)->UseRealTime();
BENCHMARK(BM_counter_handle)->Threads(1)->Threads(2)->UseRealTime();
BENCHMARK(BM_counter_lookup)->Threads(1)->Threads(2)->UseRealTime();
BENCHMARK(BM_histogram)->Threads(1)->Threads(2)->UseRealTime();
BENCHMARK(BM_request)->Threads(1)->Threads(2)->UseRealTime();

BENCHMARK_MAIN();
