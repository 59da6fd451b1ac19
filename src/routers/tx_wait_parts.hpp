#pragma once
// The waitSeconds input of the sends: the action bound to wait for its
// transaction after the send (controllers/tx_wait.hpp), and what the input
// adds to the route's inputs and answers.
#include <utility>

#include "controllers/tx_wait.hpp"
#include "routers/router.hpp"

namespace vg::routers {

// `Send`'s action, made to wait when waitSeconds is given. The handler lives
// in the dispatcher's table as long as the server, and so does `send`.
template <RouteAction Send>
http::Handler WaitingFor(controllers::Services& services) {
  return
      [&services, send = Send(services)](http::Context& ctx) { return controllers::SendAndWait(services, ctx, send); };
}

inline Input WaitSecondsInput() {
  return {"waitSeconds",
          From::kQuery,
          Type::kInteger,
          kOptional,
          "Seconds (0 to MaxTxWait) to wait for the transaction's inclusion before answering: the same answer, with "
          "the header Tx-State: included or pending; without it, nothing changes",
          {},
          {},
          "int64"};
}

// A send route (bound with WaitingFor) with waitSeconds and its answers.
inline Route WithTxWait(Route route) {
  for (auto& op : route.operations) {
    if (op.method != "POST") continue;
    op.inputs.push_back(WaitSecondsInput());
    op.outputs.push_back(
        Output{400, Shape::kEmpty, {}, "Or a malformed waitSeconds: an application/problem+json problem."});
    op.outputs.push_back(Output{429,
                                Shape::kProblem,
                                {},
                                "waitSeconds given and MaxTxWaiters requests already wait (Retry-After says when to "
                                "try again): nothing was sent."});
  }
  return route;
}

}  // namespace vg::routers
