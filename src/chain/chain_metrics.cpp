/*
 * Registers the follower's metrics with the service registry on the first call of Metrics and
 * hands out the same handles from then on; CountCall looks up its method's series on each call.
 */
#include "chain/chain_metrics.hpp"

#include "metrics/service.hpp"

namespace vg::chain {

ChainMetrics& Metrics() {
  // A function-local static is initialised once, even when threads race here.
  static ChainMetrics m = [] {
    auto& r = metrics::Service();
    auto& waiters = r.Add("vgate_tx_waiters", "Requests waiting for a transaction's inclusion.", metrics::Type::Gauge);
    auto& heights = r.Add("vgate_chain_heights_read_total", "New heights the chain follower has read.",
                          metrics::Type::Counter);
    auto& calls = r.Add("vgate_chain_node_calls_total",
                        "Node calls made to follow the chain and look transactions up, by method.",
                        metrics::Type::Counter, {"method"});
    return ChainMetrics{waiters.GaugeWith({}), heights.CounterWith({}), calls};
  }();
  return m;
}

void CountCall(std::string_view method) { Metrics().node_calls.CounterWith({method}).Inc(); }

}  // namespace vg::chain
