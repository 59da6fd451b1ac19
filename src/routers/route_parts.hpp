#pragma once
// What the route declarations (the *_routes.cpp files) share: binding an
// action, the answers common to many routes, and each controller's list.
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "routers/router.hpp"

namespace vg::routers {

// The handler holds the controller, and each action's frame points to it: the
// handler lives in the dispatcher's table as long as the server. Sharing one
// controller between requests is sound only while it holds nothing of a
// request, which the assertion keeps so.
template <class C, controllers::Action (C::*A)(http::Context&)>
http::Handler Bind(controllers::Services& services) {
  static_assert(sizeof(C) == sizeof(controllers::Services*), "a controller holds its services and nothing else");
  return [controller = C{services}](http::Context& ctx) mutable { return (controller.*A)(ctx); };
}

// Examples shared by several routes' inputs. devnode makes its accounts and
// hashes afresh at every start, so these only show the form: the inputs'
// descriptions say which earlier answer holds a value that exists.
inline constexpr std::string_view kExampleAddress = "1CbEVT9RnM5oZhWMj4fxUrJX94VtRotzvs";
inline constexpr std::string_view kExampleHash = "0x0000000000000000000000000000000000000000000000000000000000000000";
// A transaction's hash as a JSON string answer shows it.
inline constexpr std::string_view
    kExampleHashAnswer = "0x9c1bd7bd8e4a1a5a2b8c7c06f4e5d1f3a0b2c4d6e8f0a1b3c5d7e9f1a3b5c7d9";

// Text values that the actions take as booleans.
inline constexpr std::string_view kBoolWords = "1,t,T,TRUE,true,True,0,f,F,FALSE,false,False";

// The answers of a ledger read or command: the node's result (`what`), or the
// error's message; then `more`.
inline std::vector<Output> LedgerAnswers(std::string_view schema, std::string_view what,
                                         std::initializer_list<Output> more = {}) {
  std::vector<Output> out{
      Output{200, Shape::kResult, schema, std::string(what) + " (the node's result as indented JSON)."},
      Output{200, Shape::kJsonString, "ErrorText", "When the node call fails: the error's message as one JSON string."},
  };
  out.insert(out.end(), more);
  return out;
}

// A required input is missing or malformed: 400 without a body.
inline Output MissingInput() {
  return Output{400, Shape::kEmpty, {}, "A required input is missing or malformed (empty body)."};
}

// The Idempotency-Key header of the sends that a client may repeat.
inline Input IdempotencyKeyInput() {
  return {"Idempotency-Key", From::kHeader, Type::kString, kOptional,
          "1 to 255 visible ASCII characters: the same key again gets the first answer (Idempotent-Replayed: true), "
          "and the send goes to the node at most once; without it, nothing changes"};
}

// The answers that the Idempotency-Key adds; `we_sign`: the service signs
// the transaction (a retry of an unknown outcome can be looked up).
inline std::vector<Output> IdempotencyAnswers(bool we_sign) {
  return {
      Output{400, Shape::kEmpty, {}, "Or a malformed Idempotency-Key: an application/problem+json problem."},
      Output{409,
             Shape::kProblem,
             {},
             we_sign ? "The same Idempotency-Key while its first request is in flight."
                     : "The same Idempotency-Key while its first request is in flight, or after its gateway ended "
                       "before the node answered (\"outcome unknown; not sent again\").",
             R"({"type":"about:blank","title":"Conflict","status":409,)"
             R"("detail":"a request with this Idempotency-Key is in flight"})"},
      Output{422, Shape::kProblem, {}, "The Idempotency-Key was given before with another request."},
      Output{503, Shape::kProblem, {}, "An Idempotency-Key was given and etcd cannot be reached: nothing was sent."},
  };
}

// A send route's POST with the Idempotency-Key header and its answers.
inline Route WithIdempotencyKey(Route route, bool we_sign) {
  for (auto& op : route.operations) {
    if (op.method != "POST") continue;
    op.inputs.push_back(IdempotencyKeyInput());
    for (auto& out : IdempotencyAnswers(we_sign)) op.outputs.push_back(std::move(out));
  }
  return route;
}

// The routes of each controller, in the order of the API page.
std::vector<Route> AccountRoutes();
std::vector<Route> WalletRoutes();
std::vector<Route> PeerRoutes();
std::vector<Route> BlockRoutes();
std::vector<Route> TxRoutes();
std::vector<Route> ServerRoutes();
std::vector<Route> TaskRoutes();
std::vector<Route> ContractRoutes();
std::vector<Route> EventRoutes();

}  // namespace vg::routers
