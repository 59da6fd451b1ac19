// Every action reads exactly the inputs its route declaration names: each
// action runs with a Context that notes what it is asked for, with every input
// of the route filled, once more for each value of an input with a list of
// values (actions branch on those). The node and etcd are a closed port, so
// every call fails at once; what is read does not depend on that.
#include <gtest/gtest.h>

#include <algorithm>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "app/settings.hpp"
#include "support/await.hpp"
#include "http/client.hpp"
#include "tasks/task.hpp"
#include "tasks/task_owner.hpp"
#include "routers/router.hpp"
#include "rpc/jsonclient.hpp"

namespace vg::routers {
namespace {

// The note a Context takes when the input is read.
std::string Note(const Input& in) {
  return in.from == From::kHeader ? "header:" + std::string(in.name) : std::string(in.name);
}

// A value the action accepts for the input's type.
std::string Filler(const Input& in) {
  if (!in.example.empty()) return std::string(in.example);
  if (!in.choices.empty()) return std::string(in.choices.substr(0, in.choices.find(',')));
  switch (in.type) {
    case Type::kInteger:
    case Type::kNumber: return "1";
    case Type::kBoolean: return "true";
    case Type::kString: break;
  }
  return "x";
}

std::vector<std::string> Choices(const Input& in) {
  std::vector<std::string> out;
  std::string_view rest = in.choices;
  while (!rest.empty()) {
    auto comma = rest.find(',');
    out.emplace_back(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
  }
  return out;
}

class RouteInputsTest : public ::testing::Test {
 protected:
  // Runs the route's action for `op` with every input filled, `chosen` (an
  // input name) set to `choice`; gives the notes the Context took.
  std::set<std::string> Asked(const Route& route, const Operation& op, std::string_view chosen = {},
                              const std::string& choice = {}) {
    std::vector<std::string> asked;
    http::Context ctx;
    ctx.method = std::string(op.method);
    ctx.path = route.path;
    for (const auto& in : op.inputs) {
      std::string value = in.name == chosen ? choice : Filler(in);
      auto& into = in.from == From::kHeader ? ctx.headers : in.from == From::kForm ? ctx.form : ctx.query;
      into.emplace_back(std::string(in.name), std::move(value));
    }
    // Not a body any action takes: each stops at its decoder, before any
    // deployment or transaction could start.
    if (op.body) ctx.body = "not JSON";
    ctx.asked = &asked;
    (void)vg::testing::AwaitOn(ioc_, route.bind(services_)(ctx));
    return {asked.begin(), asked.end()};
  }

  // What differs between the route and the action's reads over all its runs;
  // empty when they agree.
  std::string Disagreement(const Route& route, const Operation& op) {
    std::set<std::string> named;
    for (const auto& in : op.inputs) named.insert(Note(in));
    if (op.body) named.insert("body");
    std::set<std::string> seen = Asked(route, op);
    for (const auto& in : op.inputs) {
      for (const auto& choice : Choices(in)) {
        auto asked = Asked(route, op, in.name, choice);
        seen.insert(asked.begin(), asked.end());
      }
    }
    std::string out;
    for (const auto& s : seen)
      if (!named.contains(s)) out += "read, not in the route: " + s + "; ";
    for (const auto& n : named)
      if (!seen.contains(n)) out += "in the route, never read: " + n + "; ";
    return out;
  }

  boost::asio::io_context ioc_{1};
  http::Client client_;
  rpc::NodeEndpoint node_{client_, "http://127.0.0.1:1", std::chrono::seconds(2)};
  tasks::TaskStore tasks_{client_, "http://127.0.0.1:1", ioc_.get_executor()};
  tasks::TaskOwnership owners_{tasks_, std::chrono::seconds(10), std::chrono::seconds(1)};
  deploy::Deployer deployer_{deploy::DeploySettings::From(app::settings()), owners_};
  tasks::DetailStore details_{tasks_.etcd(), ioc_.get_executor(), "vgate-detail/", std::chrono::seconds(60)};
  idempotency::Keeper once_{tasks_.etcd(), owners_, node_, std::chrono::seconds(60)};
  chain::Follower follower_{node_, ioc_.get_executor()};
  controllers::Services services_{node_, tasks_, owners_, app::settings(), deployer_, details_, once_, follower_};
};

TEST_F(RouteInputsTest, EachActionReadsExactlyTheInputsOfItsRow) {
  for (const auto& route : Routes()) {
    for (const auto& op : route.operations) {
      EXPECT_EQ(Disagreement(route, op), "") << op.method << " " << route.path;
    }
  }
}

TEST_F(RouteInputsTest, ARowThatMissesOrInventsAnInputIsCaught) {
  const Route* balance = nullptr;
  for (const auto& r : Routes())
    if (r.path == "/v1/account/getBalance") balance = &r;
  ASSERT_NE(balance, nullptr);
  const Operation& op = balance->operations[0];
  ASSERT_EQ(op.inputs.size(), 2u);

  Operation missing = op;  // addr only: the action still reads execer
  missing.inputs.resize(1);
  EXPECT_EQ(Disagreement(*balance, missing), "read, not in the route: execer; ");

  Operation extra = op;
  extra.inputs.push_back({"memo", From::kHeader, Type::kString, false, "Not read"});
  EXPECT_EQ(Disagreement(*balance, extra), "in the route, never read: header:memo; ");

  Operation with_body = op;
  with_body.body = Body{"application/json", {}, "Not read"};
  EXPECT_EQ(Disagreement(*balance, with_body), "in the route, never read: body; ");
}

TEST(RouteTable, MethodsHaveOneOperationEachAndRequiredInputsAnExample) {
  for (const auto& route : Routes()) {
    SCOPED_TRACE(std::string(route.path));
    std::string methods;
    for (const auto& op : route.operations) methods += (methods.empty() ? "" : ",") + std::string(op.method);
    EXPECT_EQ(methods, route.methods);
    for (const auto& op : route.operations) {
      for (const auto& in : op.inputs) {
        // "Try it out" sends the examples of required inputs and nothing else.
        EXPECT_EQ(in.required, !in.example.empty()) << in.name;
      }
    }
  }
}

// Each route names exactly one scope: a route without one would be open to
// "*" keys only, and one of several bits to no key holding one of them.
TEST(RouteTable, EachRouteNamesOneScope) {
  for (const auto& route : Routes()) {
    SCOPED_TRACE(std::string(route.path));
    EXPECT_NE(route.scope, http::kScopeUnset);
    EXPECT_NE(http::ScopeName(route.scope), "*");
  }
  // The groups of the table as the keys' scopes name them.
  const std::pair<std::string_view, std::string_view> some[] = {
      {"/v1/block/getLastHeader", "read"},
      {"/v1/tx/queryTxByHash", "read"},
      {"/v1/peer/getPeers", "read"},
      {"/v1/account/transfer", "wallet"},
      {"/v1/account/getBalance", "wallet"},
      {"/v1/wallet/unLock", "wallet"},
      {"/v1/tx/sendTX", "send"},
      {"/v1/contract/invoke", "send"},
      {"/v1/server/deployChain", "deploy"},
      {"/v1/task/getTaskStatus", "deploy"},
  };
  for (auto [path, scope] : some) {
    auto it = std::ranges::find(Routes(), path, &Route::path);
    ASSERT_NE(it, Routes().end()) << path;
    EXPECT_EQ(http::ScopeName(it->scope), scope) << path;
  }
}

}  // namespace
}  // namespace vg::routers
