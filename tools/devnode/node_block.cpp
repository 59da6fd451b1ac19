// Blocks that come on their own, so that followers of the chain can be
// watched on the local stack without sending anything.
#include "devnode/node.hpp"

namespace vg::devnode {

int64_t Node::MakeBlock() {
  std::lock_guard lock(mu_);
  // One base unit to itself (a transfer of nothing is refused); the fee is
  // the only change. Refused (the account emptied): no block this time.
  if (!wallet_.empty()) (void)Transfer(wallet_.front(), wallet_.front().addr, 1, "block");
  return Tip();
}

}  // namespace vg::devnode
