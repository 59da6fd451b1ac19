#include "controllers/contract_controller.hpp"

#include <chrono>
#include <ctime>
#include <stdexcept>

#include "common/crypto.hpp"
#include "common/genaddress.hpp"
#include "controllers/ledger_helpers.hpp"
#include "controllers/tx_limits.hpp"
#include "json/json.hpp"
#include "json/limits.hpp"
#include "ledger/types/transaction.hpp"
#include "models/contract/blacklist.hpp"
#include "rpc/records.hpp"
#include "rpc/rpc_ctx.hpp"

namespace vg::controllers {

namespace contract = models::contract;

namespace {

// Time text of the contract's records: local time with milliseconds,
// truncated, as 2018-05-04 17:03:09.047.
std::string layoutNow() {
  auto now = std::chrono::system_clock::now();
  auto since = now.time_since_epoch();
  std::time_t secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count() % 1000;
  if (ms < 0) ms += 1000;
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  return buf;
}

// A fresh identifier for a contract record. A failing random source would
// otherwise give every record the MD5 of the empty text.
std::string newId() {
  std::string id = common::UniqueId();
  if (id.empty()) throw std::runtime_error("random source failed");
  return common::GetMd5String(id);
}

// Reads from the node; the answer bytes are the node's result as indented JSON.
Result<std::string> queryChain(std::string execer, std::string funcName, std::string payload) {
  rpc::RpcCtx<rpc::Query4Jrpc, json::Value> ctx(
      ledger::NodeUrl(), "Vantrel.Query", rpc::Query4Jrpc{std::move(execer), std::move(funcName), {std::move(payload)}});
  return ctx.ReplyData();
}

// Signs the action into a ledger transaction of a fresh identity (no nonce)
// and hands it to the node.
http::Answer sendAction(const contract::BlackAction& action) {
  auto payload = ::vg::ledger::types::Encode(action);
  if (auto refused = RefuseOversizedTx(contract::kBlacklistExecer, payload.size())) return *std::move(refused);
  std::string hex = common::SignedTxHex(contract::kBlacklistExecer,
                                        std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()),
                                        /*nonce=*/0);
  rpc::RpcCtx<rpc::RawParm> ctx(ledger::NodeUrl(), "Vantrel.SendTransaction", rpc::RawParm{std::move(hex)});
  auto hash = ctx.RunWithoutMarshal();
  if (!hash) return http::ErrorText(hash.error().message);
  return http::JsonText(*hash);
}

http::Answer createOrg(const http::Context& c) {
  contract::Org org;
  if (auto r = json::CheckBudget(c.RawBody()); !r) return http::ErrorText(r.error().message);
  if (auto r = json::Unmarshal(c.RawBody(), org); !r) return http::ErrorText(r.error().message);
  if (org.orgId.empty() || org.orgName.empty()) return http::BadRequest();
  org.orgAddr = newId();
  org.createTime = layoutNow();
  org.updateTime = layoutNow();
  return sendAction(contract::BlackAction{"createOrg", std::move(org)});
}

http::Answer transfer(const http::Context& c) {
  contract::Transaction tr;
  if (auto r = json::CheckBudget(c.RawBody()); !r) return http::ErrorText(r.error().message);
  if (auto r = json::Unmarshal(c.RawBody(), tr); !r) return http::ErrorText(r.error().message);
  if (tr.from.empty() || tr.to.empty() || tr.credit <= 0) return http::BadRequest();
  tr.txId = newId();
  tr.createTime = layoutNow();
  tr.updateTime = layoutNow();
  return sendAction(contract::BlackAction{"transfer", std::move(tr)});
}

http::Answer queryOrgById(const http::Context& c) {
  auto param = json::Marshal(contract::QueryOrgParam{c.Header("orgId")});
  if (!param) return http::ErrorText(param.error().message);
  auto bytes = queryChain(std::string(contract::kBlacklistExecer), "queryOrgById", std::move(*param));
  if (!bytes) return http::ErrorText(bytes.error().message);
  return http::PassThrough(std::move(*bytes));
}

}  // namespace

http::Answer ContractController::Invoke(http::Context& c) {
  const std::string func = c.Header("funcName");
  if (c.method == "POST" && func == "createOrg") return createOrg(c);
  if (c.method == "GET" && func == "queryOrgById") return queryOrgById(c);
  if (c.method == "POST" && func == "transfer") return transfer(c);
  return http::Nothing();
}

}  // namespace vg::controllers
