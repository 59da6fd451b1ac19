#include "idempotency/keeper.hpp"

#include <unistd.h>

#include <vector>

#include "app/log.hpp"
#include "app/strings.hpp"
#include "idempotency/key.hpp"
#include "idempotency/record.hpp"
#include "json/json.hpp"
#include "metrics/service.hpp"
#include "rpc/records.hpp"
#include "rpc/rpc_ctx.hpp"

namespace vg::idempotency {
namespace {

using tasks::Compare;
using tasks::TxnOp;

const log::Logger& Log() {
  static const log::Logger logger("idempotency");
  return logger;
}

// Who holds an owner key (for people reading etcd).
const std::string& Me() {
  static const std::string me = [] {
    char host[256] = {0};
    gethostname(host, sizeof host - 1);
    return std::to_string(getpid()) + "@" + host;
  }();
  return me;
}

// The etcd error goes to the log, not to the client (it names etcd's address).
http::Answer Unreachable(const Error& e) {
  Log().Error("idempotency records unreachable", {{"err", e.message}});
  return http::Problem(503, "Service Unavailable", "the idempotency records cannot be reached; nothing was sent");
}

http::Answer InFlight() {
  metrics::IdempotentConflictSeen(metrics::IdempotentConflict::InFlight);
  return http::Problem(409, "Conflict", "a request with this Idempotency-Key is in flight");
}

}  // namespace

http::Answer MalformedKey() {
  return http::Problem(400, "Bad Request", "Idempotency-Key must be one field of 1 to 255 visible ASCII characters");
}

struct Keeper::Stored {
  Record record;
  std::string revision;  // the record's mod_revision
};

Sent Failed(const rpc::NodeEndpoint& node, const Error& e, http::Answer answer) {
  Sent s{std::move(answer), Fate::Answered, {}};
  const std::string prefix = "Post \"" + app::RedactedUrl(node.url) + "\": ";
  if (!std::string_view(e.message).starts_with(prefix)) {
    s.node_error = e.message;
    return s;
  }
  const std::string_view what = std::string_view(e.message).substr(prefix.size());
  s.fate = what.starts_with("Failed to connect to ") || what.starts_with("Could not resolve host: ") ? Fate::Unsent
                                                                                                     : Fate::Unknown;
  return s;
}

Keeper::Keeper(const tasks::EtcdClient& etcd, tasks::TaskOwnership& owners, const rpc::NodeEndpoint& node,
               std::chrono::seconds ttl)
    : etcd_(etcd), owners_(owners), node_(node), leases_(etcd, ttl) {}

vg::Awaitable<http::Answer> Keeper::Run(Request req, Send send) {
  if (!WellFormedKey(req.key)) co_return MalformedKey();
  Record fresh{
      req.fingerprint, std::string(kSending), req.tx ? req.tx->hex : "", req.tx ? req.tx->hash : "", 0, "", ""};
  auto text = Marshal(fresh);
  if (!text) co_return http::Problem(500, "Internal Server Error", text.error().message);
  // A few times at most: a record that expired or changed between the reads,
  // or a record lease that etcd lost, is looked at anew.
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto lease = co_await leases_.Current();
    if (!lease) co_return Unreachable(lease.error());
    auto owner = co_await owners_.GatewayLease();
    if (!owner) co_return Unreachable(owner.error());
    std::vector<Compare> only_new{{RecordKey(req.key), Compare::Target::Version, "0"}};
    std::vector<TxnOp> make{{TxnOp::Kind::Put, RecordKey(req.key), *text, *lease},
                            {TxnOp::Kind::Put, OwnerKey(req.key), Me(), *owner}};
    auto made = co_await etcd_.Txn(std::move(only_new), std::move(make));
    if (!made && attempt == 0 && made.error().message.find("lease not found") != std::string::npos) {
      leases_.Forget(*lease);  // etcd lost it (its data was reset): once more with a new one
      continue;
    }
    if (!made) co_return Unreachable(made.error());
    if (*made) co_return co_await First(req, *lease, send);

    tasks::RangeRequest read{.key = RecordKey(req.key)};
    auto found = co_await etcd_.Range(std::move(read));
    if (!found) co_return Unreachable(found.error());
    if (found->kvs.empty() || !found->kvs.front().value) continue;
    auto record = Unmarshal(*found->kvs.front().value);
    if (!record)
      co_return http::Problem(500, "Internal Server Error", "the record of this Idempotency-Key is unreadable");
    const Stored stored{*std::move(record), found->kvs.front().mod_revision};
    auto answer = co_await Again(req, stored, send);
    if (answer) co_return *std::move(answer);
  }
  co_return Unreachable(Error{"the record kept changing"});
}

vg::Awaitable<http::Answer> Keeper::First(const Request& req, const std::string& lease, const Send& send) {
  std::string hex = req.tx ? req.tx->hex : std::string();
  Sent sent = co_await send(std::move(hex));
  Record base{req.fingerprint, std::string(kSending), req.tx ? req.tx->hex : "", req.tx ? req.tx->hash : "", 0, "", ""};
  co_await Settle(req.key, std::move(base), lease, sent, true);
  co_return std::move(sent.answer);
}

vg::Awaitable<std::optional<http::Answer>> Keeper::Again(const Request& req, const Stored& stored, const Send& send) {
  if (stored.record.fingerprint != req.fingerprint) {
    metrics::IdempotentConflictSeen(metrics::IdempotentConflict::OtherRequest);
    co_return http::Problem(422, "Unprocessable Content", "this Idempotency-Key was used for another request");
  }
  if (stored.record.state == kDone) {
    auto answer = Replay(stored.record);
    if (!answer)
      co_return http::Problem(500, "Internal Server Error", "the stored answer of this Idempotency-Key is unreadable");
    metrics::IdempotentReplay();
    co_return *std::move(answer);
  }
  // Nobody holds the send, and it was never answered, as long as the record
  // is still the one read: a send the service signed is then taken over by
  // this gateway; a node-signed one is only looked at.
  const bool we_sign = !stored.record.hex.empty();
  std::string lease;
  if (we_sign) {
    auto owner = co_await owners_.GatewayLease();
    if (!owner) co_return Unreachable(owner.error());
    lease = *std::move(owner);
  }
  std::vector<Compare> unheld{{RecordKey(req.key), Compare::Target::ModRevision, stored.revision},
                              {OwnerKey(req.key), Compare::Target::Version, "0"}};
  std::vector<TxnOp> take;
  if (we_sign) take.push_back({TxnOp::Kind::Put, OwnerKey(req.key), Me(), lease});
  auto unowned = co_await etcd_.Txn(std::move(unheld), std::move(take));
  if (!unowned) co_return Unreachable(unowned.error());
  if (!*unowned) {
    // Held by a gateway (in flight), or the record moved on: read it again.
    tasks::RangeRequest owner_of{.key = OwnerKey(req.key)};
    auto owned = co_await etcd_.Range(std::move(owner_of));
    if (!owned) co_return Unreachable(owned.error());
    if (!owned->kvs.empty()) co_return InFlight();
    co_return std::nullopt;
  }
  if (!we_sign) {
    metrics::IdempotentUnknownOutcome(metrics::UnknownOutcome::Refused);
    co_return http::Problem(409, "Conflict", "outcome unknown; not sent again");
  }
  co_return co_await Recover(req, stored, send);
}

vg::Awaitable<http::Answer> Keeper::Recover(const Request& req, const Stored& stored, const Send& send) {
  const std::string& hash = stored.record.hash;
  auto lease = co_await leases_.Current();
  rpc::RpcCtx<rpc::QueryParm, json::Value> query(node_, "Vantrel.QueryTransaction", rpc::QueryParm{hash});
  auto known = co_await query.Call();
  Sent sent{http::JsonText(hash), Fate::Answered, {}};
  if (known) {
    metrics::IdempotentUnknownOutcome(metrics::UnknownOutcome::Found);
  } else {
    sent = Failed(node_, known.error(), http::ErrorText(known.error().message));
    if (sent.fate != Fate::Answered) {
      // The node cannot be asked: still unknown, for the next retry.
      metrics::IdempotentUnknownOutcome(metrics::UnknownOutcome::Refused);
      sent.fate = Fate::Unknown;
    } else {
      // The node does not know it: the same bytes again, never a new signature.
      metrics::IdempotentUnknownOutcome(metrics::UnknownOutcome::SentAgain);
      std::string hex = stored.record.hex;
      sent = co_await send(std::move(hex));
      if (sent.fate == Fate::Answered && sent.node_error == "ErrTxExist")
        sent = Sent{http::JsonText(hash), Fate::Answered, {}};
      if (sent.fate == Fate::Unsent) sent.fate = Fate::Unknown;  // the first send may still have reached it
    }
  }
  if (!lease) {
    sent.fate = Fate::Unknown;  // no lease to keep the answer under: it stays unknown
    lease = std::string();
  }
  co_await Settle(req.key, stored.record, *lease, sent, false);
  co_return std::move(sent.answer);
}

vg::Awaitable<void> Keeper::Settle(std::string key, Record record, std::string record_lease, const Sent& sent,
                                   bool first) {
  std::vector<TxnOp> ops;
  if (sent.fate == Fate::Answered) {
    if (Keep(record, sent.answer)) {
      auto text = Marshal(record);
      if (text) ops.push_back({TxnOp::Kind::Put, RecordKey(key), *std::move(text), std::move(record_lease)});
    } else {
      // Left as a send whose outcome is unknown: a retry asks the node, or is refused.
      Log().Warn("answer not kept for an Idempotency-Key", {{"bytes", std::to_string(sent.answer.body.size())}});
    }
  } else if (sent.fate == Fate::Unsent && first) {
    ops.push_back({TxnOp::Kind::Delete, RecordKey(key), "", ""});  // the node saw nothing: the key is free
  }
  ops.push_back({TxnOp::Kind::Delete, OwnerKey(key), "", ""});
  std::vector<Compare> always;
  auto wrote = co_await etcd_.Txn(std::move(always), std::move(ops));
  if (!wrote) Log().Error("idempotency record not written", {{"err", wrote.error().message}});
}

}  // namespace vg::idempotency
