/*
 * Turns HTTP requests into calls of the blacklist contract: two writes and one lookup, picked in
 * Invoke by HTTP method and funcName. A write checks the request, decodes its JSON body, fills in
 * the ids and times on the server, and passes the action to sendAction, which encodes, signs and
 * sends it through SendOnce. The lookup signs nothing and reaches the node as a query through
 * queryChain. No state is kept here between requests.
 */
#include "controllers/contract_controller.hpp"

#include <chrono>
#include <ctime>
#include <stdexcept>

#include "ids/ids.hpp"
#include "signing/genaddress.hpp"
#include "controllers/ledger_helpers.hpp"
#include "controllers/send_once.hpp"
#include "controllers/tx_limits.hpp"
#include "json/json.hpp"
#include "json/limits.hpp"
#include "ledger/types/transaction.hpp"
#include "contract/blacklist.hpp"
#include "rpc/records.hpp"
#include "rpc/rpc_ctx.hpp"

namespace vg::controllers {

namespace {

// Time text of the contract's records: local time with milliseconds,
// truncated, as 2018-05-04 17:03:09.047.
std::string layoutNow() {
  // One clock reading feeds both parts, so seconds and milliseconds belong to the same instant:
  // 1525453389047 ms gives secs 1525453389 and ms 47, printed as 17:03:09.047 where local time is
  // UTC.
  auto now = std::chrono::system_clock::now();
  auto since = now.time_since_epoch();
  std::time_t secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count() % 1000;
  if (ms < 0) ms += 1000;
  std::tm tm{};
  // localtime_r fills the caller's own tm; localtime would share one static buffer between
  // threads.
  localtime_r(&secs, &tm);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  return buf;
}

// A fresh identifier for a contract record. A failing random source would
// otherwise give every record the MD5 of the empty text.
std::string newId() {
  std::string id = ids::UniqueId();
  if (id.empty()) throw std::runtime_error("random source failed");
  return ids::GetMd5String(id);
}

// Reads from the node; the answer bytes are the node's result as indented JSON.
Action queryChain(const rpc::NodeEndpoint& node, const std::string& execer, const std::string& funcName,
                  const std::string& payload) {
  rpc::RpcCtx<rpc::Query4Jrpc, json::Value> ctx(node, "Vantrel.Query", rpc::Query4Jrpc{execer, funcName, {payload}});
  return AnswerOf(std::move(ctx));
}

// Signs the action into a ledger transaction of a fresh identity (no nonce)
// and hands it to the node.
Action sendAction(Services& s, const http::Context& c, const contract::BlackAction& action) {
  auto payload = ledger::types::Encode(action);
  // This is the size of the encoded payload; createOrg and transfer have only tested a lower bound
  // of it. Refusing here saves the signing.
  if (auto refused = RefuseOversizedTx(contract::kBlacklistExecer, payload.size())) co_return *std::move(refused);
  auto tx = signing::SignTx(contract::kBlacklistExecer,
                            std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()),
                            /*nonce=*/0);
  // Static, so the array outlives this coroutine's frame.
  static constexpr std::string_view kReads[] = {"funcName"};
  idempotency::Send send = [&node = s.node](std::string hex) { return SendSigned(node, std::move(hex)); };
  Action once = SendOnce(s, c, kReads, std::move(tx), std::move(send));
  co_return co_await std::move(once);
}

Action createOrg(Services& s, const http::Context& c) {
  // Comes first, so a request refused here costs no parsing, no random id and no signing.
  if (auto refused = RefuseMalformedKey(c)) co_return *std::move(refused);
  contract::Org org;
  // The budget is checked on the raw bytes, before Unmarshal builds anything from them.
  if (auto r = json::CheckBudget(c.RawBody()); !r) co_return http::ErrorText(r.error().message);
  if (auto r = json::Unmarshal(c.RawBody(), org); !r) co_return http::ErrorText(r.error().message);
  if (org.orgId.empty() || org.orgName.empty()) co_return http::BadRequest();
  // The payload holds these texts at least: a transaction they cannot fit in
  // is refused before it is encoded.
  if (auto refused = RefuseOversizedTx(contract::kBlacklistExecer,
                                       org.docType.size() + org.orgId.size() + org.orgName.size()))
    co_return *std::move(refused);
  // Set after the decode, so they replace whatever the body put in these fields. The clock is read
  // once for each time, so the two texts may differ slightly.
  org.orgAddr = newId();
  org.createTime = layoutNow();
  org.updateTime = layoutNow();
  contract::BlackAction action{"createOrg", std::move(org)};
  // sendAction takes the action by reference: it must be awaited here, while this frame keeps the
  // action alive.
  co_return co_await sendAction(s, c, action);
}

Action transfer(Services& s, const http::Context& c) {
  if (auto refused = RefuseMalformedKey(c)) co_return *std::move(refused);
  contract::Transaction tr;
  if (auto r = json::CheckBudget(c.RawBody()); !r) co_return http::ErrorText(r.error().message);
  if (auto r = json::Unmarshal(c.RawBody(), tr); !r) co_return http::ErrorText(r.error().message);
  // A credit of 0 is refused like a negative one.
  if (tr.from.empty() || tr.to.empty() || tr.credit <= 0) co_return http::BadRequest();
  // A lower bound again: the id and times added below are not counted, and sendAction tests the
  // full payload.
  if (auto refused = RefuseOversizedTx(contract::kBlacklistExecer, tr.docType.size() + tr.from.size() + tr.to.size()))
    co_return *std::move(refused);
  tr.txId = newId();
  tr.createTime = layoutNow();
  tr.updateTime = layoutNow();
  contract::BlackAction action{"transfer", std::move(tr)};
  co_return co_await sendAction(s, c, action);
}

Action queryOrgById(const rpc::NodeEndpoint& node, const http::Context& c) {
  auto param = json::Marshal(contract::QueryOrgParam{c.Header("orgId")});
  // Not a coroutine, so an answer known at once is wrapped with vg::Ready.
  if (!param) return vg::Ready(http::ErrorText(param.error().message));
  std::string execer(contract::kBlacklistExecer);
  std::string func = "queryOrgById";
  return queryChain(node, execer, func, *param);
}

}  // namespace

Action ContractController::Invoke(http::Context& c) {
  const std::string func = c.Header("funcName");
  // Method and name must both match, with exact case: a GET with createOrg ends at Nothing() like
  // an unknown name. The actions hold c by reference, so the context must outlive the returned
  // Action.
  if (c.method == "POST" && func == "createOrg") return createOrg(s, c);
  if (c.method == "GET" && func == "queryOrgById") return queryOrgById(s.node, c);
  if (c.method == "POST" && func == "transfer") return transfer(s, c);
  return vg::Ready(http::Nothing());
}

}  // namespace vg::controllers
