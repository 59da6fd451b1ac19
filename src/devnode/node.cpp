/*
 * Answers JSON requests for a simulated node whose chain, balances and wallet live in memory.
 * Handle parses the body, unwraps the single parameter and passes it to Call, which finds the
 * method in a table and runs it under one mutex, so that handlers share the node's state without
 * locking it themselves. Commit gives each transaction a block of its own; the constructor runs it
 * once through Genesis, so block 0 exists before the first request. Balance changes append log
 * entries, which end up in the transaction's receipt.
 */
#include "devnode/node.hpp"

#include <algorithm>
#include <cmath>
#include <exception>

#include "json/json.hpp"
#include "ledger/common/common.hpp"
#include "ledger/crypto/crypto.hpp"

namespace vg::devnode {

namespace param {

// The readers in this namespace share one rule: a missing or null member gives the type's zero
// value, while a wrong type, or an obj that is not an object, is ErrInvalidParam. A caller
// therefore cannot tell a missing member from an empty one.
vg::Result<std::string> Str(const Value& obj, std::string_view key) {
  if (!obj.is_object()) return vg::Fail("ErrInvalidParam");
  const Value* v = obj.find(key);
  if (v == nullptr || v->is_null()) return std::string();
  if (!v->is_string()) return vg::Fail("ErrInvalidParam");
  return v->as_string();
}

vg::Result<int64_t> Int(const Value& obj, std::string_view key) {
  if (!obj.is_object()) return vg::Fail("ErrInvalidParam");
  const Value* v = obj.find(key);
  if (v == nullptr || v->is_null()) return int64_t{0};
  if (!v->is_number()) return vg::Fail("ErrInvalidParam");
  // Both tests must precede the cast, since converting an out-of-range double is undefined. NaN
  // fails the first because it differs from itself; an infinity passes that one and fails the
  // range test.
  double d = v->as_number();
  // 2^63 is the first double out of range.
  if (d != std::trunc(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0) {
    return vg::Fail("ErrInvalidParam");
  }
  return static_cast<int64_t>(d);
}

vg::Result<bool> Bool(const Value& obj, std::string_view key) {
  if (!obj.is_object()) return vg::Fail("ErrInvalidParam");
  const Value* v = obj.find(key);
  if (v == nullptr || v->is_null()) return false;
  if (!v->is_bool()) return vg::Fail("ErrInvalidParam");
  return v->as_bool();
}

vg::Result<std::vector<std::string>> Strs(const Value& obj, std::string_view key) {
  if (!obj.is_object()) return vg::Fail("ErrInvalidParam");
  const Value* v = obj.find(key);
  std::vector<std::string> out;
  if (v == nullptr || v->is_null()) return out;
  if (!v->is_array()) return vg::Fail("ErrInvalidParam");
  for (const Value& e : v->as_array()) {
    // One element of another type fails the whole list; no partial result is returned.
    if (!e.is_string()) return vg::Fail("ErrInvalidParam");
    out.push_back(e.as_string());
  }
  return out;
}

}  // namespace param

namespace {

// Generic values hold numbers as doubles, which cannot carry every 64-bit
// integer (nonces are drawn from the whole range). Such an integer travels as
// a text tagged with a per-process random marker, and Handle writes it back as
// a bare number; a client cannot forge the marker.
const std::string& ExactMarker() {
  static const std::string marker = "exact-int-" + ledger::common::Bytes2Hex(ledger::crypto::CRandBytes(12)) + ":";
  return marker;
}

std::string UnmarkExactInts(std::string text) {
  // The needle includes the opening quote, so the replacement removes both quotes with the marker
  // and a bare number remains.
  const std::string needle = "\"" + ExactMarker();
  std::size_t pos = 0;
  while ((pos = text.find(needle, pos)) != std::string::npos) {
    std::size_t end = text.find('"', pos + needle.size());
    if (end == std::string::npos) break;
    std::string digits = text.substr(pos + needle.size(), end - pos - needle.size());
    text.replace(pos, end + 1 - pos, digits);
    // The text has become shorter, so the search resumes right after the digits just written; the
    // old end no longer fits.
    pos += digits.size();
  }
  return text;
}

}  // namespace

Value ExactInt(int64_t v) {
  // A double holds every integer up to 2^53 in magnitude. 9007199254740993, which is 2^53 + 1, is
  // the first that does not fit and goes out as marked text, so such a value has to leave through
  // Handle to become a number again.
  constexpr int64_t kSafe = int64_t{1} << 53;
  if (v >= -kSafe && v <= kSafe) return Value(v);
  return Value(ExactMarker() + std::to_string(v));
}

std::string HashText(std::string_view text) {
  auto d = ledger::common::Sha256(ledger::AsView(text));
  return ledger::common::ToHex(d);
}

// Gives the form FindTx looks up. Lower-casing comes first so that an "0X" prefix is recognised
// too: "0XAB" and "ab" both become "0xab".
std::string NormHash(std::string_view h) {
  std::string s(h);
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  if (s.rfind("0x", 0) != 0) s = "0x" + s;
  return s;
}

// password_ is read from opt_ because opt has been moved from by then; this needs opt_ to be
// declared before password_. Genesis runs in the body, when the options are in place.
Node::Node(NodeOptions opt) : opt_(std::move(opt)), password_(opt_.wallet_password) { Genesis(); }

// Built on first use and shared by all nodes. The transparent comparator lets Call search with a
// string_view without making a string.
const std::map<std::string, Node::Method, std::less<>>& Node::Methods() {
  static const std::map<std::string, Method, std::less<>> m = {
      {"Vantrel.GetAccounts", &Node::GetAccounts},
      {"Vantrel.NewAccount", &Node::NewAccount},
      {"Vantrel.SetLabl", &Node::SetLabl},
      {"Vantrel.ImportPrivkey", &Node::ImportPrivkey},
      {"Vantrel.GetBalance", &Node::GetBalance},
      {"Vantrel.SendToAddress", &Node::SendToAddress},
      {"Vantrel.Lock", &Node::Lock},
      {"Vantrel.UnLock", &Node::UnLock},
      {"Vantrel.SetPasswd", &Node::SetPasswd},
      {"Vantrel.MergeBalance", &Node::MergeBalance},
      {"Vantrel.GetWalletStatus", &Node::GetWalletStatus},
      {"Vantrel.WalletTxList", &Node::WalletTxList},
      {"Vantrel.GetLastHeader", &Node::GetLastHeader},
      {"Vantrel.GetBlockHash", &Node::GetBlockHash},
      {"Vantrel.GetBlockOverview", &Node::GetBlockOverview},
      {"Vantrel.GetHeaders", &Node::GetHeaders},
      {"Vantrel.GetBlocks", &Node::GetBlocks},
      {"Vantrel.GetPeerInfo", &Node::GetPeerInfo},
      {"Vantrel.QueryTransaction", &Node::QueryTransaction},
      {"Vantrel.GetHexTxByHash", &Node::GetHexTxByHash},
      {"Vantrel.GetTxByAddr", &Node::GetTxByAddr},
      {"Vantrel.SendTransaction", &Node::SendTransaction},
      {"Vantrel.Query", &Node::Query},
  };
  return m;
}

vg::Result<Value> Node::Call(std::string_view method, const Value& param) {
  auto it = Methods().find(method);
  if (it == Methods().end()) return vg::Fail("rpc: can't find method " + std::string(method));
  std::lock_guard lock(mu_);
  // Runs under the same lock and ahead of the handler, so its effect is already visible to the
  // call about to run.
  RelockIfDue();
  try {
    return (this->*(it->second))(param);
  } catch (const std::exception& e) {
    // A fault of the library (random source, signing): refuse this call only.
    return vg::Fail(std::string("ErrInternal: ") + e.what());
  }
}

std::string Node::Handle(std::string_view body) {
  Object answer;
  // Defaults of the answer: id stays 0 unless the request has a numeric one, and both result and
  // error are written even when null.
  answer["id"] = Value(0);
  answer["result"] = Value(nullptr);
  answer["error"] = Value(nullptr);
  auto req = json::Parse(body);
  const Value* method = req ? req->find("method") : nullptr;
  if (!req || !req->is_object() || method == nullptr || !method->is_string()) {
    answer["error"] = Value("rpc: invalid request");
  } else {
    if (const Value* id = req->find("id"); id != nullptr && id->is_number()) answer["id"] = *id;
    Value param;
    const Value* params = req->find("params");
    bool ok = true;
    if (params != nullptr && !params->is_null()) {
      // Missing or null params leave param null, but anything else must be an array of exactly one
      // element, so an empty array is refused.
      if (!params->is_array() || params->as_array().size() != 1) {
        ok = false;
      } else {
        param = params->as_array()[0];
      }
    }
    if (!ok) {
      answer["error"] = Value("ErrInvalidParam");
    } else if (auto r = Call(method->as_string(), param)) {
      answer["result"] = std::move(*r);
    } else {
      answer["error"] = Value(r.error().message);
    }
  }
  auto text = json::Marshal(Value(std::move(answer)));
  // Fixed text, so this answer needs no marshalling; the id of the request is lost.
  if (!text) return R"({"id":0,"result":null,"error":"ErrInternal"})";
  return UnmarkExactInts(std::move(*text));
}

Value Node::AccountJson(std::string_view addr, const Balance& b) const {
  Object o;
  o["currency"] = Value(0);
  o["balance"] = Value(b.balance);
  // Frozen coins are a part of balance, not an amount on top of it: with balance 100 and frozen
  // 30, 70 can be spent.
  o["frozen"] = Value(b.frozen);
  o["addr"] = Value(std::string(addr));
  return Value(std::move(o));
}

Value Node::BalanceLog(int ty, std::string_view name, std::string_view addr, const Balance& prev,
                       const Balance& cur) const {
  Object content;
  content["prev"] = AccountJson(addr, prev);
  content["current"] = AccountJson(addr, cur);
  Value log(std::move(content));
  Object o;
  o["ty"] = Value(ty);
  o["tyName"] = Value(std::string(name));
  // Made from the JSON text of log, so it has to be computed before log is moved into the object.
  o["rawLog"] = Value(ledger::common::ToHex(ledger::AsView(json::Marshal(log).value_or(""))));
  o["log"] = std::move(log);
  return Value(std::move(o));
}

// A payer who cannot cover the fee from the free balance is left uncharged, without a log or an
// error. A caller that needs the fee to be paid must check first, as MoveCoins does.
void Node::ChargeFee(const std::string& payer, int64_t fee, Array& logs) {
  if (fee <= 0 || payer.empty()) return;
  auto it = balances_.find(payer);
  if (it == balances_.end() || it->second.balance - it->second.frozen < fee) return;
  Balance prev = it->second;
  it->second.balance -= fee;
  logs.push_back(BalanceLog(2, "LogFee", payer, prev, it->second));
}

vg::Result<void> Node::MoveCoins(const std::string& from, const std::string& to, int64_t amount, int64_t fee,
                                 Array& logs) {
  if (amount <= 0) return vg::Fail("ErrAmount");
  // An unknown sender gets a zero balance here, so with a fee of 0 any positive amount ends in
  // ErrNoBalance.
  Balance& src = balances_[from];
  // Only the free part of a balance can be spent.
  if (src.balance - src.frozen < amount + fee) return vg::Fail("ErrNoBalance");
  // Amount and fee were checked together above, so a positive fee is not skipped here. With
  // balance 100, frozen 30, amount 60 and fee 10, the free 70 just suffices: the fee leaves 90 and
  // the transfer 30, which is the frozen part.
  ChargeFee(from, fee, logs);
  // Read after the fee is taken, so that this log starts from the balance at which the fee log
  // ended.
  Balance sprev = balances_[from];
  balances_[from].balance -= amount;
  logs.push_back(BalanceLog(3, "LogTransfer", from, sprev, balances_[from]));
  // Read only after the sender is debited, which keeps a transfer to oneself consistent: 90 falls
  // to 30 and returns to 90.
  Balance dprev = balances_[to];
  balances_[to].balance += amount;
  logs.push_back(BalanceLog(3, "LogTransfer", to, dprev, balances_[to]));
  return {};
}

// ty is also the index into kNames, so it must be 0, 1 or 2; there is no range check.
Value Receipt(int ty, Array logs) {
  static const char* kNames[] = {"ExecErr", "ExecPack", "ExecOk"};
  Object o;
  o["ty"] = Value(ty);
  o["tyName"] = Value(kNames[ty]);
  o["logs"] = Value(std::move(logs));
  return Value(std::move(o));
}

// Creates the first account and credits it directly, because no earlier balance exists to transfer
// from. The transaction carries no signature, so its sender is empty.
void Node::Genesis() {
  auto key = glue::NewKey();
  WalletEntry w{glue::AddressOf(*key), "genesis", key};
  const int64_t amount = opt_.genesis_coins * kCoin;
  Object transfer;
  transfer["amount"] = Value(amount);
  transfer["returnAddress"] = Value(w.addr);
  Object value;
  value["Genesis"] = Value(std::move(transfer));
  Object payload;
  payload["Value"] = Value(std::move(value));
  payload["ty"] = Value(3);
  Value pv(std::move(payload));
  auto bytes = json::Marshal(pv).value_or("");

  TxEntry e;
  e.tx = glue::Make("coins", ledger::ToBytes(bytes), 0, 0, w.addr, nullptr);
  e.payload = std::move(pv);
  e.amount = amount;
  e.action = "genesis";
  Balance prev;
  Balance& b = balances_[w.addr];
  b.balance = amount;
  // Caps the frozen part at the balance: with 100 coins created and 300 to freeze, all 100 are
  // frozen and none can be spent.
  b.frozen = std::min(amount, opt_.genesis_frozen_coins * kCoin);
  Array logs;
  logs.push_back(BalanceLog(11, "LogGenesisTransfer", w.addr, prev, b));
  e.receipt = Receipt(2, std::move(logs));
  // The lines above still read w.addr, so the move has to stay behind them.
  wallet_.push_back(std::move(w));
  Commit(std::move(e));
}

// Appends a block holding just this transaction and returns the transaction's hash. It changes no
// balances: the caller does that and fills in the receipt beforehand, as Genesis does.
std::string Node::Commit(TxEntry e) {
  BlockEntry b;
  b.height = static_cast<int64_t>(blocks_.size());
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  // If the system clock is set back, the previous block's time is used again, so times do not
  // decrease along the chain.
  b.block_time = blocks_.empty() ? now : std::max(now, blocks_.back().block_time);
  b.parent_hash = blocks_.empty() ? "0x" + std::string(64, '0') : blocks_.back().hash;
  b.tx_hash = HashText(e.tx.hash);
  // Hashes the previous state hash with this transaction's hash. It depends on the sequence of
  // transactions and is not computed from the balances.
  b.state_hash = HashText((blocks_.empty() ? std::string() : blocks_.back().state_hash) + e.tx.hash);
  b.hash = HashText(b.parent_hash + "|" + std::to_string(b.height) + "|" + b.tx_hash + "|" + b.state_hash + "|" +
                    std::to_string(b.block_time));
  e.height = b.height;
  e.index = 0;
  e.block_time = b.block_time;
  // Copied for the return value, because e is moved into txs_ below.
  std::string hash = e.tx.hash;
  stored_bytes_ += e.tx.encoded.size() * 2;  // the bytes and their decoded report
  // The current size is the index e is about to receive, so this line and the next must run before
  // the push. If a hash is committed twice, the map points to the later entry.
  tx_by_hash_[hash] = txs_.size();
  b.txs.push_back(txs_.size());
  txs_.push_back(std::move(e));
  blocks_.push_back(std::move(b));
  return hash;
}

// Accepts any letter case, with or without 0x, and gives nullptr for an unknown hash. The pointer
// leads into txs_, so it should not be kept across a Commit, which appends there.
const TxEntry* Node::FindTx(std::string_view hash) const {
  auto it = tx_by_hash_.find(NormHash(hash));
  return it == tx_by_hash_.end() ? nullptr : &txs_[it->second];
}

Value Node::TxJson(const TxEntry& e) const {
  Object o;
  o["execer"] = Value(e.tx.execer);
  o["payload"] = e.payload;
  o["rawPayload"] = Value(ledger::common::ToHex(e.tx.payload));
  if (e.tx.has_sig) {
    Object s;
    s["ty"] = Value(e.tx.sig_ty);
    s["pubkey"] = Value(ledger::common::ToHex(e.tx.pubkey));
    s["signature"] = Value(ledger::common::ToHex(e.tx.sig));
    o["signature"] = Value(std::move(s));
  } else {
    o["signature"] = Value(nullptr);
  }
  // These fields may exceed what a double can hold: a nonce of 2^60 + 1 would come out as 2^60.
  o["fee"] = ExactInt(e.tx.fee);
  o["expire"] = ExactInt(e.tx.expire);
  o["nonce"] = ExactInt(e.tx.nonce);
  // An empty sender and a zero amount are left out here, whereas TxDetailJson writes its fromAddr
  // and amount in every case.
  if (!e.tx.from.empty()) o["from"] = Value(e.tx.from);
  o["to"] = Value(e.tx.to);
  if (e.amount != 0) o["amount"] = Value(e.amount);
  return Value(std::move(o));
}

Value Node::HeaderJson(const BlockEntry& b) const {
  Object o;
  o["version"] = Value(0);
  o["parentHash"] = Value(b.parent_hash);
  o["txHash"] = Value(b.tx_hash);
  o["stateHash"] = Value(b.state_hash);
  o["height"] = Value(b.height);
  o["blockTime"] = Value(b.block_time);
  // Commit puts one transaction into each block, so blocks made there report 1.
  o["txCount"] = Value(static_cast<int64_t>(b.txs.size()));
  o["hash"] = Value(b.hash);
  return Value(std::move(o));
}

// The two forms differ in two members: the wallet form has txHash and no proofs, the other an
// empty proofs array and no txHash.
Value Node::TxDetailJson(const TxEntry& e, bool wallet_form) const {
  Object o;
  o["tx"] = TxJson(e);
  o["receipt"] = e.receipt;
  if (!wallet_form) o["proofs"] = Value(Array{});
  o["height"] = Value(e.height);
  o["index"] = Value(e.index);
  o["blockTime"] = Value(e.block_time);
  o["amount"] = Value(e.amount);
  o["fromAddr"] = Value(e.tx.from);
  if (wallet_form) o["txHash"] = Value(e.tx.hash);
  o["actionName"] = Value(e.action);
  return Value(std::move(o));
}

}  // namespace vg::devnode
