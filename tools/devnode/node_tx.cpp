// Transactions sent from outside, and the credit-blacklist contract.
#include <chrono>

#include "devnode/node.hpp"
#include "json/json.hpp"

namespace vg::devnode {

namespace {

// A missing credit reads as zero, which pairs with SetCredit dropping the field at zero. Read
// credits through here and not from the field directly.
int64_t Credit(const Value& org) {
  const Value* c = org.find("orgCredit");
  return c != nullptr && c->is_number() ? static_cast<int64_t>(c->as_number()) : 0;
}

void SetCredit(Value& org, int64_t credit) {
  // Zero is left out, as the contract's messages are written.
  if (credit == 0) {
    org.as_object().erase("orgCredit");
  } else {
    org.as_object()["orgCredit"] = Value(credit);
  }
}

// Missing, of another type and empty all come back as an empty string, so callers need only test
// for empty.
std::string StrOf(const Value& v, std::string_view key) {
  const Value* s = v.find(key);
  return s != nullptr && s->is_string() ? s->as_string() : std::string();
}

}  // namespace

// Every check comes before the first write to orgs_, so a refused action leaves the organisations
// as they were. SendTransaction relies on that, as it returns the error without undoing anything.
vg::Result<void> Node::ExecBlacklist(const glue::Tx&, const Value& action) {
  const std::string func = StrOf(action, "funcName");
  if (func == "createOrg") {
    const Value* org = action.find("or");
    if (org == nullptr || !org->is_object()) return vg::Fail("ErrInvalidParam");
    const std::string id = StrOf(*org, "orgId");
    if (id.empty() || Credit(*org) < 0) return vg::Fail("ErrInvalidParam");
    if (orgs_.contains(id)) return vg::Fail("ErrOrgExists");
    if (orgs_.size() >= kMaxOrgs) return vg::Fail("ErrContractFull");
    // The whole message is stored, not just the credit, so Query later answers with the other
    // fields as they were sent.
    orgs_[id] = *org;
    return {};
  }
  if (func == "transfer") {
    const Value* tr = action.find("tr");
    if (tr == nullptr || !tr->is_object()) return vg::Fail("ErrInvalidParam");
    const std::string from = StrOf(*tr, "from"), to = StrOf(*tr, "to");
    auto credit_r = param::Int(*tr, "credit");
    if (!credit_r) return std::unexpected(credit_r.error());
    const int64_t credit = *credit_r;
    if (from.empty() || to.empty() || from == to || credit <= 0) return vg::Fail("ErrInvalidParam");
    auto src = orgs_.find(from), dst = orgs_.find(to);
    if (src == orgs_.end() || dst == orgs_.end()) return vg::Fail("ErrOrgNotFound");
    const int64_t have = Credit(src->second);
    if (have < credit) return vg::Fail("ErrInsufficientCredit");
    // With credits 6 and 4, a transfer of 6 leaves 0 and 10, and the sender's orgCredit field is
    // then erased. The total stays the same.
    SetCredit(src->second, have - credit);
    SetCredit(dst->second, Credit(dst->second) + credit);
    for (auto* o : {&src->second, &dst->second}) {
      // An absent or empty updateTime leaves the earlier value on both organisations.
      if (auto t = StrOf(*tr, "updateTime"); !t.empty()) o->as_object()["updateTime"] = Value(t);
    }
    return {};
  }
  return vg::Fail("ErrActionNotSupport");
}

// Works in three stages: check the transaction, run it by executor, then hand the entry to Commit,
// whose result is the answer. A refusal at any stage returns before Commit, so no block is made.
vg::Result<Value> Node::SendTransaction(const Value& p) {
  auto data = param::Str(p, "data");
  if (!data) return std::unexpected(data.error());
  if (data->empty()) return vg::Fail("ErrInvalidParam");
  auto tx = glue::Accept(*data, opt_.min_fee);
  if (!tx) return std::unexpected(tx.error());
  // Tested before anything runs, so sending the same transaction twice can't apply its effects
  // twice.
  if (HasTx(tx->hash)) return vg::Fail("ErrTxExist");
  if (tx->expire != 0) {
    const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    const int64_t next = NextHeight();
    // Values above 1'000'000'000 are Unix seconds, others are heights, and both are exclusive.
    // With expire 50, a transaction that would land in block 49 is accepted and one for block 50
    // is refused. Zero skips the test.
    const bool expired = tx->expire > 1'000'000'000 ? now >= tx->expire : next >= tx->expire;
    if (expired) return vg::Fail("ErrTxExpire");
  }

  TxEntry e;
  auto& logs = e.changes;
  if (tx->execer == "user.blacklist") {
    auto action = glue::DecodeBlackAction(tx->payload);
    if (!action) return std::unexpected(action.error());
    // Runs before the fee is charged, so a refused action costs the sender nothing.
    if (auto r = ExecBlacklist(*tx, *action); !r) return std::unexpected(r.error());
    e.action = StrOf(*action, "funcName");
    ChargeFee(tx->from, tx->fee, logs);
  } else if (tx->execer == "coins") {
    // The node's own transfer form: {"Value":{"Transfer":{"amount":N,...}},"ty":1}.
    auto pv = json::Parse(std::string_view(reinterpret_cast<const char*>(tx->payload.data()), tx->payload.size()));
    const Value* transfer = pv ? pv->find("Value") : nullptr;
    // A null from either lookup is carried on, so bad JSON, a missing Value and a missing Transfer
    // all end in the same error below.
    transfer = transfer ? transfer->find("Transfer") : nullptr;
    auto amount = transfer ? param::Int(*transfer, "amount") : vg::Result<int64_t>(vg::Fail("ErrActionNotSupport"));
    if (!amount) return vg::Fail("ErrActionNotSupport");
    if (!glue::ValidAddress(tx->to)) return vg::Fail("ErrInvalidAddress");
    if (auto r = MoveCoins(tx->from, tx->to, *amount, tx->fee, logs); !r) return std::unexpected(r.error());
    e.action = "transfer";
    e.amount = *amount;
  } else {
    // Executors the node does not simulate keep their payload as text.
    e.action = "unknown";
    ChargeFee(tx->from, tx->fee, logs);
  }
  // Moved last, because the branches above still read the sender, fee and payload from tx.
  e.tx = std::move(*tx);
  return Value(Commit(std::move(e)));
}

vg::Result<Value> Node::Query(const Value& p) {
  auto execer = param::Str(p, "execer");
  auto func = param::Str(p, "funcName");
  if (!execer || !func) return vg::Fail("ErrInvalidParam");
  if (*execer != "user.blacklist") return vg::Fail("ErrExecNotFound");
  const Value* payload = p.find("payload");
  if (payload == nullptr || !payload->is_object()) return vg::Fail("ErrInvalidParam");
  if (*func == "queryOrgById") {
    auto id = param::Str(*payload, "orgId");
    if (!id || id->empty()) return vg::Fail("ErrInvalidParam");
    auto it = orgs_.find(*id);
    if (it == orgs_.end()) return vg::Fail("ErrOrgNotFound");
    // Returns the organisation as it stands now. One with no credit has no orgCredit field, so
    // readers must take its absence as zero.
    return it->second;
  }
  return vg::Fail("ErrQueryNotSupport");
}

}  // namespace vg::devnode
