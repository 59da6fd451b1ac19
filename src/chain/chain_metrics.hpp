#pragma once
// The chain follower's metrics.
#include <string_view>

#include "metrics/registry.hpp"

namespace vg::chain {

struct ChainMetrics {
  metrics::Gauge waiters;       // vgate_tx_waiters: requests waiting on a transaction
  metrics::Counter heights;     // vgate_chain_heights_read_total
  metrics::Family& node_calls;  // vgate_chain_node_calls_total{method}: the follower's and its waiters' node calls
};

ChainMetrics& Metrics();
// Counts one node call of the follower.
void CountCall(std::string_view method);

}  // namespace vg::chain
