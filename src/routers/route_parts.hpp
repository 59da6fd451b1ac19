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
