// The node's wallet: accounts with labels and keys, lock state, transfers.
#include <algorithm>
#include <random>
#include <set>

#include "devnode/node.hpp"
#include "json/json.hpp"

namespace vg::devnode {

namespace {

using Clock = std::chrono::steady_clock;

Value ReplyOk() {
  Object o;
  o["isOK"] = Value(true);
  o["msg"] = Value("");
  return Value(std::move(o));
}

// The shift drops one bit, so the result fits int64_t and is never negative. The nonce is what
// tells apart two transfers with equal contents. The generator is shared by all calls and has no
// lock of its own, so calls must not overlap.
int64_t NextNonce() {
  static std::mt19937_64 rng{std::random_device{}()};
  return static_cast<int64_t>(rng() >> 1);
}

}  // namespace

// There is no timer behind the unlock time-out: a deadline that has passed takes effect when this
// is next called.
void Node::RelockIfDue() {
  const auto now = Clock::now();
  // The end of a wallet unlock locks the tickets as well, and both deadlines are cleared so that
  // neither can act on a later unlock.
  if (wallet_relock_at_ && now >= *wallet_relock_at_) {
    wallet_locked_ = true;
    ticket_locked_ = true;
    wallet_relock_at_.reset();
    ticket_relock_at_.reset();
  }
  // Handles a ticket-only unlock. If the branch above ran, this deadline is already empty.
  if (ticket_relock_at_ && now >= *ticket_relock_at_) {
    ticket_locked_ = true;
    ticket_relock_at_.reset();
  }
}

// Looks only at the flag, not at the deadline, so RelockIfDue has to run first for an expired
// unlock to be refused.
vg::Result<void> Node::NeedUnlocked() const {
  if (wallet_locked_) return vg::Fail("ErrWalletIsLocked");
  return {};
}

// The pointer leads into wallet_ itself, so changes through it are kept. Use it before anything is
// added to the wallet.
WalletEntry* Node::FindWallet(std::string_view addr) {
  for (auto& w : wallet_) {
    if (w.addr == addr) return &w;
  }
  return nullptr;
}

// except_addr lets an account keep its own label when SetLabl sets the same one again. An empty
// string exempts no account, which is what new and imported accounts need.
bool Node::LabelUsed(std::string_view label, std::string_view except_addr) const {
  return std::any_of(wallet_.begin(), wallet_.end(),
                     [&](const WalletEntry& w) { return w.label == label && w.addr != except_addr; });
}

Value Node::WalletAccountJson(const WalletEntry& w) const {
  auto it = balances_.find(w.addr);
  Object o;
  // An address with no entry in balances_ is shown with a zero balance, and no entry is created
  // for it.
  o["acc"] = AccountJson(w.addr, it == balances_.end() ? Balance{} : it->second);
  o["label"] = Value(w.label);
  return Value(std::move(o));
}

vg::Result<Value> Node::GetAccounts(const Value&) {
  Array list;
  for (const auto& w : wallet_) list.push_back(WalletAccountJson(w));
  Object o;
  o["wallets"] = Value(std::move(list));
  return Value(std::move(o));
}

// All checks come before the key is made, so a refused call leaves no trace in the wallet.
vg::Result<Value> Node::NewAccount(const Value& p) {
  auto label = param::Str(p, "label");
  if (!label) return std::unexpected(label.error());
  if (auto r = NeedUnlocked(); !r) return std::unexpected(r.error());
  if (label->empty()) return vg::Fail("ErrLabelEmpty");
  if (LabelUsed(*label, "")) return vg::Fail("ErrLabelHasUsed");
  if (wallet_.size() >= kMaxWalletAccounts) return vg::Fail("ErrWalletFull");
  auto key = glue::NewKey();
  wallet_.push_back(WalletEntry{glue::AddressOf(*key), *label, key});
  return WalletAccountJson(wallet_.back());
}

// Works while the wallet is locked, unlike the calls that add keys or spend coins.
vg::Result<Value> Node::SetLabl(const Value& p) {
  auto addr = param::Str(p, "addr");
  auto label = param::Str(p, "label");
  if (!addr || !label) return vg::Fail("ErrInvalidParam");
  if (label->empty()) return vg::Fail("ErrLabelEmpty");
  WalletEntry* w = FindWallet(*addr);
  if (w == nullptr) return vg::Fail("ErrAccountNotExist");
  if (LabelUsed(*label, w->addr)) return vg::Fail("ErrLabelHasUsed");
  w->label = *label;
  return WalletAccountJson(*w);
}

vg::Result<Value> Node::ImportPrivkey(const Value& p) {
  auto hex = param::Str(p, "privkey");
  auto label = param::Str(p, "label");
  if (!hex || !label) return vg::Fail("ErrInvalidParam");
  if (auto r = NeedUnlocked(); !r) return std::unexpected(r.error());
  if (label->empty()) return vg::Fail("ErrLabelEmpty");
  auto key = glue::KeyFromHex(*hex);
  if (!key) return std::unexpected(key.error());
  // The address is derived from the key, so importing a key again is caught by its address,
  // whatever label comes with it. The outer dereference opens the result, the inner one the key it
  // holds.
  std::string addr = glue::AddressOf(**key);
  if (FindWallet(addr) != nullptr) return vg::Fail("ErrPrivkeyExist");
  if (LabelUsed(*label, "")) return vg::Fail("ErrLabelHasUsed");
  if (wallet_.size() >= kMaxWalletAccounts) return vg::Fail("ErrWalletFull");
  wallet_.push_back(WalletEntry{addr, *label, *key});
  return WalletAccountJson(wallet_.back());
}

// Answers for any valid address, not just the wallet's own, in the order asked. One invalid
// address fails the whole call.
vg::Result<Value> Node::GetBalance(const Value& p) {
  auto addrs = param::Strs(p, "addresses");
  auto execer = param::Str(p, "execer");
  if (!addrs || !execer || addrs->empty() || addrs->size() > static_cast<std::size_t>(kMaxListCount)) {
    return vg::Fail("ErrInvalidParam");
  }
  // Coins held under other executors are not simulated: they are all zero.
  const bool coins = execer->empty() || *execer == "coins" || *execer == "none";
  Array list;
  for (const auto& a : *addrs) {
    if (!glue::ValidAddress(a)) return vg::Fail("ErrInvalidAddress");
    auto it = balances_.find(a);
    // Under an executor other than the three above, even an address that holds coins is shown with
    // zeros.
    list.push_back(AccountJson(a, coins && it != balances_.end() ? it->second : Balance{}));
  }
  return Value(std::move(list));
}

// Builds the JSON payload, signs it with the account's key, moves the coins and commits, returning
// Commit's text. It tests neither the lock nor the address: callers do that where needed, and
// MakeBlock calls it whatever the lock state.
vg::Result<std::string> Node::Transfer(const WalletEntry& from, const std::string& to, int64_t amount,
                                       std::string_view note) {
  Object transfer;
  transfer["amount"] = Value(amount);
  if (!note.empty()) transfer["note"] = Value(std::string(note));
  transfer["to"] = Value(to);
  Object value;
  value["Transfer"] = Value(std::move(transfer));
  Object payload;
  // The nesting of Value, Transfer and amount is the form SendTransaction looks for when a coins
  // transaction comes from outside, so change both together.
  payload["Value"] = Value(std::move(value));
  payload["ty"] = Value(1);
  auto bytes = json::Marshal(Value(std::move(payload))).value_or("");

  TxEntry e;
  e.tx = glue::Make("coins", ledger::ToBytes(bytes), opt_.transfer_fee, NextNonce(), to, from.key.get());
  // Must come before MoveCoins, so that a duplicate is refused with the balances untouched.
  if (HasTx(e.tx.hash)) return vg::Fail("ErrTxExist");
  // MoveCoins also fills e.changes, so the entry must go to Commit only after this succeeds.
  if (auto r = MoveCoins(from.addr, to, amount, opt_.transfer_fee, e.changes); !r) return std::unexpected(r.error());
  e.amount = amount;
  e.action = "transfer";
  return Commit(std::move(e));
}

vg::Result<Value> Node::SendToAddress(const Value& p) {
  auto from = param::Str(p, "from");
  auto to = param::Str(p, "to");
  auto amount = param::Int(p, "amount");
  auto note = param::Str(p, "note");
  auto is_token = param::Bool(p, "isToken");
  if (!from || !to || !amount || !note || !is_token) return vg::Fail("ErrInvalidParam");
  if (auto r = NeedUnlocked(); !r) return std::unexpected(r.error());
  if (*is_token) return vg::Fail("ErrTokenNotSupport");
  if (!glue::ValidAddress(*to)) return vg::Fail("ErrInvalidAddress");
  // Refuses zero and negative amounts before any account is looked up.
  if (*amount <= 0) return vg::Fail("ErrAmount");
  const WalletEntry* w = FindWallet(*from);
  if (w == nullptr) return vg::Fail("ErrAccountNotExist");
  auto hash = Transfer(*w, *to, *amount, *note);
  if (!hash) return std::unexpected(hash.error());
  Object o;
  o["hash"] = Value(*hash);
  return Value(std::move(o));
}

vg::Result<Value> Node::Lock(const Value&) {
  wallet_locked_ = true;
  ticket_locked_ = true;
  // A deadline left behind would act later: after Lock and a ticket-only UnLock, the old wallet
  // deadline would lock the tickets early.
  wallet_relock_at_.reset();
  ticket_relock_at_.reset();
  return ReplyOk();
}

vg::Result<Value> Node::UnLock(const Value& p) {
  auto pass = param::Str(p, "passwd");
  auto timeout = param::Int(p, "timeout");
  auto ticket = param::Bool(p, "walletOrTicket");
  if (!pass || !timeout || !ticket || *timeout < 0) return vg::Fail("ErrInvalidParam");
  if (*pass != password_) return vg::Fail("ErrInputPassword");
  // Stays empty for a timeout of 0, which means unlocked until Lock is called.
  std::optional<Clock::time_point> until;
  // The cap is 3,153,600,000 seconds. Without it, a huge timeout would overflow when added to the
  // clock's time.
  if (*timeout > 0) until = Clock::now() + std::chrono::seconds(std::min<int64_t>(*timeout, 100LL * 365 * 86400));
  // Opens the tickets only. The wallet flag is left alone, so spending stays refused if the wallet
  // was locked.
  if (*ticket) {
    ticket_locked_ = false;
    ticket_relock_at_ = until;
  } else {
    wallet_locked_ = false;
    ticket_locked_ = false;
    wallet_relock_at_ = until;
    // Clears the deadline of an earlier ticket-only unlock, which could otherwise lock the tickets
    // in the middle of this one.
    ticket_relock_at_.reset();
  }
  return ReplyOk();
}

vg::Result<Value> Node::SetPasswd(const Value& p) {
  auto old_pass = param::Str(p, "oldPass");
  auto new_pass = param::Str(p, "newPass");
  if (!old_pass || !new_pass) return vg::Fail("ErrInvalidParam");
  // The old password alone isn't enough: the wallet must be unlocked too, and that is reported
  // before a wrong password.
  if (auto r = NeedUnlocked(); !r) return std::unexpected(r.error());
  if (*old_pass != password_) return vg::Fail("ErrVerifyOldpasswdFail");
  if (new_pass->empty()) return vg::Fail("ErrInvalidParam");
  password_ = *new_pass;
  return ReplyOk();
}

// Makes one transfer, and so one fee, for each account that has something to give. The target must
// be in the wallet and is itself skipped.
vg::Result<Value> Node::MergeBalance(const Value& p) {
  auto to = param::Str(p, "to");
  if (!to) return vg::Fail("ErrInvalidParam");
  if (auto r = NeedUnlocked(); !r) return std::unexpected(r.error());
  if (FindWallet(*to) == nullptr) return vg::Fail("ErrAccountNotExist");
  Array hashes;
  for (const auto& w : wallet_) {
    if (w.addr == *to) continue;
    auto it = balances_.find(w.addr);
    if (it == balances_.end()) continue;
    // The fee is held back so that the transfer can pay for itself: a balance of 250000 with
    // nothing frozen and a fee of 100000 sends 150000 and leaves 0.
    const int64_t free = it->second.balance - it->second.frozen - opt_.transfer_fee;
    // An account that can't cover more than the fee is passed over and is no error.
    if (free <= 0) continue;
    auto hash = Transfer(w, *to, free, "merge balance");
    if (!hash) return std::unexpected(hash.error());
    hashes.push_back(Value(*hash));
  }
  Object o;
  o["hashes"] = Value(std::move(hashes));
  return Value(std::move(o));
}

vg::Result<Value> Node::GetWalletStatus(const Value&) {
  Object o;
  o["isWalletLock"] = Value(wallet_locked_);
  o["isAutoMining"] = Value(false);
  o["isHasSeed"] = Value(true);
  o["isTicketLock"] = Value(ticket_locked_);
  return Value(std::move(o));
}

vg::Result<Value> Node::WalletTxList(const Value& p) {
  auto from_tx = param::Str(p, "fromTx");
  auto count = param::Int(p, "count");
  auto dir = param::Int(p, "direction");
  if (!from_tx || !count || !dir || *count < 0 || *count > kMaxListCount) return vg::Fail("ErrInvalidParam");
  const int64_t want = *count == 0 ? kMaxListCount : *count;
  std::set<std::string, std::less<>> addrs;
  // Collected afresh on each call, so transactions made before an account was imported are listed
  // too.
  for (const auto& w : wallet_) addrs.insert(w.addr);
  auto mine = [&](const Block& b) { return addrs.contains(b.from) || addrs.contains(b.to); };
  // Heights in chain order; direction 0 walks from the newest back. A given
  // transaction starts the walk just past itself.
  const int64_t step = *dir == 0 ? -1 : 1;
  int64_t h = *dir == 0 ? Tip() : first_height_;
  if (!from_tx->empty()) {
    const auto at = FindTx(*from_tx);
    if (!at) return vg::Fail("ErrTxNotExist");
    // May land one step outside the chain. From the transaction at the tip with direction 1, h is
    // Tip() + 1, the loop doesn't run and the list is empty.
    h = *at + step;
  }
  Array list;
  for (; h >= first_height_ && h <= Tip() && static_cast<int64_t>(list.size()) < want; h += step) {
    const Block& b = *BlockAt(h);
    if (mine(b)) list.push_back(TxDetailJson(b, h, true));
  }
  Object o;
  o["txDetails"] = Value(std::move(list));
  return Value(std::move(o));
}

}  // namespace vg::devnode
