#include "routers/router.hpp"

#include "routers/route_parts.hpp"

namespace vg::routers {
namespace {

std::vector<Route> BuildTable() {
  std::vector<Route> table;
  for (auto group : {AccountRoutes, WalletRoutes, PeerRoutes, BlockRoutes, TxRoutes, ServerRoutes, TaskRoutes,
                     ContractRoutes, EventRoutes}) {
    for (auto& route : group()) {
      for (const auto& op : route.operations)
        route.methods += (route.methods.empty() ? "" : ",") + std::string(op.method);
      table.push_back(std::move(route));
    }
  }
  return table;
}

}  // namespace

std::span<const Route> Routes() {
  static const std::vector<Route> table = BuildTable();
  return table;
}

}  // namespace vg::routers
