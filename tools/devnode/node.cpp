/*
 * Runs the core of the simulated node: request dispatch, coin movements, the block chain and the
 * JSON built from it. Handle parses a request body and passes it to Call, which looks up the
 * method and runs it with the mutex held. Coin movements go through MoveCoins and ChargeFee, which
 * record each balance change in a list; Commit then takes the executed transaction with its
 * changes, makes a block of it and prunes old ones. Answers are rebuilt from the kept encoding and
 * changes. The constructor commits a genesis block and Prune spares the newest, so later calls
 * find a tip.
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

// The object check comes before the defaults, so a parameter that is no object is refused even
// when the member asked for may be absent. The other readers here do the same.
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
  // The checks must precede the cast, since converting a double outside the int64_t range is
  // undefined. 2.0 passes and 1.5 does not; NaN fails because it is unequal to itself, and
  // infinities fail the range test.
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
  // One element of another type refuses the whole list; there is no partial result. An empty array
  // reads the same as a missing member.
  for (const Value& e : v->as_array()) {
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
  // Drawn once, on first use, so that ExactInt and UnmarkExactInts work with the same marker for
  // the life of the process.
  static const std::string marker = "exact-int-" + ledger::common::Bytes2Hex(ledger::crypto::CRandBytes(12)) + ":";
  return marker;
}

// Works on the finished JSON text. The needle includes the opening quote, so only strings that
// begin with the marker match; the replacement covers both quotes, turning
// "exact-int-...:9007199254740993" into 9007199254740993. The search then resumes after the
// digits.
std::string UnmarkExactInts(std::string text) {
  const std::string needle = "\"" + ExactMarker();
  std::size_t pos = 0;
  while ((pos = text.find(needle, pos)) != std::string::npos) {
    std::size_t end = text.find('"', pos + needle.size());
    if (end == std::string::npos) break;
    std::string digits = text.substr(pos + needle.size(), end - pos - needle.size());
    text.replace(pos, end + 1 - pos, digits);
    pos += digits.size();
  }
  return text;
}

}  // namespace

// Up to 2^53 (9007199254740992) in either direction a double holds each integer exactly, so the
// value stays a number; 9007199254740993 is the first to be tagged. Code that uses Call directly,
// without Handle, sees the tagged text.
Value ExactInt(int64_t v) {
  constexpr int64_t kSafe = int64_t{1} << 53;
  if (v >= -kSafe && v <= kSafe) return Value(v);
  return Value(ExactMarker() + std::to_string(v));
}

Hash HashText(std::string_view text) { return ledger::common::Sha256(ledger::AsView(text)); }

std::string HashHex(const Hash& h) { return ledger::common::ToHex(h); }

// The text length alone is not enough: 66 hex digits without a prefix pass the first test but
// decode to 33 bytes. The second test refuses them and also keeps the copy within the 32-byte
// array.
std::optional<Hash> ParseHash(std::string_view h) {
  if (h.size() != 64 && h.size() != 66) return std::nullopt;
  auto bytes = ledger::common::HexToBytes(h);
  if (!bytes || bytes->size() != 32) return std::nullopt;
  Hash out;
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

// Members are initialised in declaration order, so opt_ must stay declared before password_, which
// reads from it. Genesis needs no lock because no other thread can have the node yet.
Node::Node(NodeOptions opt) : opt_(std::move(opt)), password_(opt_.wallet_password) { Genesis(); }

// A handler can be reached only through its entry here. The transparent comparator std::less<>
// lets Call search with a string_view without building a string.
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

// The table never changes once built, so the lookup needs no lock. Handlers run with mu_ held, and
// std::mutex is not recursive: a handler must not go through Call or Handle again.
vg::Result<Value> Node::Call(std::string_view method, const Value& param) {
  auto it = Methods().find(method);
  if (it == Methods().end()) return vg::Fail("rpc: can't find method " + std::string(method));
  std::lock_guard lock(mu_);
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
  answer["id"] = Value(0);
  answer["result"] = Value(nullptr);
  answer["error"] = Value(nullptr);
  auto req = json::Parse(body);
  const Value* method = req ? req->find("method") : nullptr;
  if (!req || !req->is_object() || method == nullptr || !method->is_string()) {
    answer["error"] = Value("rpc: invalid request");
  } else {
    // Only a numeric id is echoed; a request with a text id, or one refused as invalid, is
    // answered with id 0.
    if (const Value* id = req->find("id"); id != nullptr && id->is_number()) answer["id"] = *id;
    Value param;
    const Value* params = req->find("params");
    bool ok = true;
    // Absent or null params leave the default value for the handler to judge. Otherwise exactly
    // one element is required, so both [] and a bare object give ErrInvalidParam.
    if (params != nullptr && !params->is_null()) {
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
  if (!text) return R"({"id":0,"result":null,"error":"ErrInternal"})";
  return UnmarkExactInts(std::move(*text));
}

Value Node::AccountJson(std::string_view addr, const Balance& b) const {
  Object o;
  o["currency"] = Value(0);
  o["balance"] = Value(b.balance);
  o["frozen"] = Value(b.frozen);
  o["addr"] = Value(std::string(addr));
  return Value(std::move(o));
}

namespace {

// Code 11 is served by the default, and so is any code not listed: a new kind of change needs its
// own case or it will be reported as a genesis transfer.
const char* ChangeName(uint8_t ty) {
  switch (ty) {
    case 2: return "LogFee";
    case 3: return "LogTransfer";
    default: return "LogGenesisTransfer";
  }
}

}  // namespace

Value Node::BalanceLog(const BalanceChange& c, const std::string& from, const std::string& to) const {
  const std::string& addr = c.to ? to : from;
  Object content;
  content["prev"] = AccountJson(addr, c.prev);
  content["current"] = AccountJson(addr, c.cur);
  Value log(std::move(content));
  Object o;
  o["ty"] = Value(c.ty);
  o["tyName"] = Value(ChangeName(c.ty));
  // rawLog is the hex of the same JSON that log carries, so it has to be made before log is moved
  // into the object.
  o["rawLog"] = Value(ledger::common::ToHex(ledger::AsView(json::Marshal(log).value_or(""))));
  o["log"] = std::move(log);
  return Value(std::move(o));
}

// Charges the whole fee or nothing. With balance 500 and frozen 450, a fee of 100 exceeds the free
// 50, so nothing is taken and no change is recorded; callers get no error.
void Node::ChargeFee(const std::string& payer, int64_t fee, std::vector<BalanceChange>& changes) {
  if (fee <= 0 || payer.empty()) return;
  auto it = balances_.find(payer);
  if (it == balances_.end() || it->second.balance - it->second.frozen < fee) return;
  Balance prev = it->second;
  it->second.balance -= fee;
  changes.push_back({2, false, prev, it->second});
}

// The refusals all come before the first change, so a failed call leaves balances and the list as
// they were. With balance 1000, frozen 100, amount 300 and fee 50, the free 900 covers 350: the
// fee brings the sender to 950, the transfer to 650, and the recipient gains 300.
vg::Result<void> Node::MoveCoins(const std::string& from, const std::string& to, int64_t amount, int64_t fee,
                                 std::vector<BalanceChange>& changes) {
  if (amount <= 0) return vg::Fail("ErrAmount");
  // The cap stops only transfers that would create an entry; a recipient already in the map can
  // still be paid when it is full.
  if (balances_.size() >= kMaxBalances && !balances_.contains(to)) return vg::Fail("ErrAccountsFull");
  // Only the free part of a balance can be spent. (Looked up, not inserted:
  // a refused sender without coins leaves no entry behind.)
  auto src = balances_.find(from);
  if (src == balances_.end() || src->second.balance - src->second.frozen < amount + fee) {
    return vg::Fail("ErrNoBalance");
  }
  ChargeFee(from, fee, changes);
  Balance sprev = balances_[from];
  balances_[from].balance -= amount;
  changes.push_back({3, false, sprev, balances_[from]});
  // Read after the debit, which keeps a transfer to oneself right: 950 falls to 650, then returns
  // to 950. A new recipient's entry is created here with zeros.
  Balance dprev = balances_[to];
  balances_[to].balance += amount;
  changes.push_back({3, true, dprev, balances_[to]});
  return {};
}

// ty indexes the name table without a check, so it must be 0, 1 or 2.
Value Receipt(int ty, Array logs) {
  static const char* kNames[] = {"ExecErr", "ExecPack", "ExecOk"};
  Object o;
  o["ty"] = Value(ty);
  o["tyName"] = Value(kNames[ty]);
  o["logs"] = Value(std::move(logs));
  return Value(std::move(o));
}

void Node::Genesis() {
  auto key = glue::NewKey();
  WalletEntry w{glue::AddressOf(*key), "genesis", key};
  // With the default 10,000,000 coins this is 10^15 base units, below 2^53, so the amount is exact
  // as a JSON number.
  const int64_t amount = opt_.genesis_coins * kCoin;
  Object transfer;
  transfer["amount"] = Value(amount);
  transfer["returnAddress"] = Value(w.addr);
  Object value;
  value["Genesis"] = Value(std::move(transfer));
  Object payload;
  payload["Value"] = Value(std::move(value));
  payload["ty"] = Value(3);
  auto bytes = json::Marshal(Value(std::move(payload))).value_or("");

  TxEntry e;
  // Without a key the transaction is unsigned and its from stays empty, so the balance change
  // below must name the recipient's side for BalanceLog to have an address.
  e.tx = glue::Make("coins", ledger::ToBytes(bytes), 0, 0, w.addr, nullptr);
  e.amount = amount;
  e.action = "genesis";
  Balance prev;
  Balance& b = balances_[w.addr];
  b.balance = amount;
  // The minimum keeps the frozen part from exceeding the balance when few genesis coins are
  // configured.
  b.frozen = std::min(amount, opt_.genesis_frozen_coins * kCoin);
  e.changes.push_back({11, true, prev, b});  // the genesis transaction pays to its recipient
  wallet_.push_back(std::move(w));
  Commit(std::move(e));
}

std::string Node::Commit(TxEntry e) {
  const int64_t height = NextHeight();
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  Block b;
  // Block times never run backwards: if the last block is at 1000 and the clock has been set back
  // to 990, the new block also gets 1000.
  b.block_time = blocks_.empty() ? now : std::max(now, blocks_.back().block_time);
  b.parent_hash = blocks_.empty() ? Hash{} : blocks_.back().hash;
  const std::string prev_state = blocks_.empty() ? std::string() : HashHex(blocks_.back().state_hash);
  b.tx_hash = HashText(e.tx.hash);
  // Each state hash covers the previous one, so it depends on the order of all transactions so
  // far, not on the balances themselves.
  b.state_hash = HashText(prev_state + e.tx.hash);
  b.hash = HashText(HashHex(b.parent_hash) + "|" + std::to_string(height) + "|" + HashHex(b.tx_hash) + "|" +
                    HashHex(b.state_hash) + "|" + std::to_string(b.block_time));
  b.txid = ParseHash(e.tx.hash).value_or(Hash{});
  b.encoded = std::move(e.tx.encoded);
  b.from = std::move(e.tx.from);
  b.to = std::move(e.tx.to);
  b.action = std::move(e.action);
  b.amount = e.amount;
  b.changes = std::move(e.changes);
  stored_bytes_ += b.encoded.size();
  // The map holds one height per hash and Prune erases by hash, so a transaction must not be
  // committed again while its block is kept.
  tx_by_hash_[b.txid] = height;
  blocks_.push_back(std::move(b));
  Prune();
  return std::move(e.tx.hash);
}

void Node::Prune() {
  // The newest block always stays: it is the tip every header answer starts from.
  while (blocks_.size() > 1 && (blocks_.size() > opt_.keep_blocks || stored_bytes_ > opt_.keep_bytes)) {
    // The counters and the map are updated before pop_front, which destroys the block old refers
    // to. Going from four blocks at heights 0 to 3 down to three moves first_height_ to 1, and Tip
    // stays 1 + 3 - 1 = 3.
    Block& old = blocks_.front();
    stored_bytes_ -= old.encoded.size();
    tx_by_hash_.erase(old.txid);
    blocks_.pop_front();
    ++first_height_;
  }
}

// With first_height_ 40, height 42 is index 2. The pointer refers into blocks_, so it must not be
// used after its block is pruned.
const Block* Node::BlockAt(int64_t height) const {
  if (height < first_height_ || height > Tip()) return nullptr;
  return &blocks_[static_cast<std::size_t>(height - first_height_)];
}

std::optional<int64_t> Node::FindTx(std::string_view hash) const {
  auto h = ParseHash(hash);
  if (!h) return std::nullopt;
  auto it = tx_by_hash_.find(*h);
  if (it == tx_by_hash_.end()) return std::nullopt;
  return it->second;
}

bool Node::HasTx(const std::string& hash) const { return FindTx(hash).has_value(); }

Value Node::PayloadJson(const glue::Tx& tx) const {
  // The decoded action as the node reports it, decoded again from the kept
  // bytes: the same bytes give the same value as when the block was made.
  const auto text = std::string_view(reinterpret_cast<const char*>(tx.payload.data()), tx.payload.size());
  // A payload that does not decode shows as null instead of failing the answer; TxJson still gives
  // its bytes as rawPayload.
  if (tx.execer == "user.blacklist") return glue::DecodeBlackAction(tx.payload).value_or(Value(nullptr));
  if (tx.execer == "coins") return json::Parse(text).value_or(Value(nullptr));
  // Executors the node does not simulate keep their payload as text.
  return Value(std::string(text));
}

Value Node::ReceiptJson(const Block& b) const {
  Array logs;
  // The logs use the balances recorded at execution, so later transfers do not alter an old
  // receipt.
  for (const auto& c : b.changes) logs.push_back(BalanceLog(c, b.from, b.to));
  return Receipt(2, std::move(logs));
}

Value Node::TxJson(const glue::Tx& tx, const Block& b) const {
  Object o;
  o["execer"] = Value(tx.execer);
  o["payload"] = PayloadJson(tx);
  o["rawPayload"] = Value(ledger::common::ToHex(tx.payload));
  if (tx.has_sig) {
    Object s;
    s["ty"] = Value(tx.sig_ty);
    s["pubkey"] = Value(ledger::common::ToHex(tx.pubkey));
    s["signature"] = Value(ledger::common::ToHex(tx.sig));
    o["signature"] = Value(std::move(s));
  } else {
    o["signature"] = Value(nullptr);
  }
  o["fee"] = ExactInt(tx.fee);
  o["expire"] = ExactInt(tx.expire);
  o["nonce"] = ExactInt(tx.nonce);
  if (!tx.from.empty()) o["from"] = Value(tx.from);
  o["to"] = Value(tx.to);
  // The amount comes from the block, because the decoded transaction has no such field. It is left
  // out when zero, while TxDetailJson reports it even then.
  if (b.amount != 0) o["amount"] = Value(b.amount);
  return Value(std::move(o));
}

// A block does not store its height, so the caller must pass the one it was found at.
Value Node::HeaderJson(const Block& b, int64_t height) const {
  Object o;
  o["version"] = Value(0);
  o["parentHash"] = Value(HashHex(b.parent_hash));
  o["txHash"] = Value(HashHex(b.tx_hash));
  o["stateHash"] = Value(HashHex(b.state_hash));
  o["height"] = Value(height);
  o["blockTime"] = Value(b.block_time);
  o["txCount"] = Value(1);
  o["hash"] = Value(HashHex(b.hash));
  return Value(std::move(o));
}

// Both forms share one layout: the wallet form carries txHash, the other an empty proofs list. The
// index is 0 since a block holds a single transaction.
Value Node::TxDetailJson(const Block& b, int64_t height, bool wallet_form) const {
  // A kept encoding always decodes: it was made by encoding this transaction.
  const glue::Tx tx = glue::Decode(b.encoded).value_or(glue::Tx{});
  Object o;
  o["tx"] = TxJson(tx, b);
  o["receipt"] = ReceiptJson(b);
  if (!wallet_form) o["proofs"] = Value(Array{});
  o["height"] = Value(height);
  o["index"] = Value(0);
  o["blockTime"] = Value(b.block_time);
  o["amount"] = Value(b.amount);
  o["fromAddr"] = Value(b.from);
  if (wallet_form) o["txHash"] = Value(HashHex(b.txid));
  o["actionName"] = Value(b.action);
  return Value(std::move(o));
}

}  // namespace vg::devnode
