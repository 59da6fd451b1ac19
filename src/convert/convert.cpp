#include "convert/convert.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include "convert/log.hpp"

namespace vg::convert {
namespace {

// Where the warnings of the conversion wait while a block list is read (the
// sink's list), or null: logged at once.
thread_local std::vector<int32_t>* t_held_undecoded = nullptr;

void WarnUndecoded(int32_t ty) {
  Log().Warn("---The log with vlaue:" + std::to_string(ty) + " is not decoded --------------------");
}

// Truncation toward zero that saturates instead of overflowing (a node value
// beyond the range would otherwise be undefined behaviour).
template <class I>
I TruncateTo(double d) {
  // NaN fails both range checks below and would reach the cast, which is undefined for it.
  if (std::isnan(d)) return 0;
  // The upper bound comes from min() because the int64_t maximum, 2^63 - 1, has no exact double.
  // For int32_t, 3e9 gives 2147483647 and -1.9 gives -1.
  constexpr double lo = static_cast<double>(std::numeric_limits<I>::min());
  constexpr double hi = -lo;  // 2^31 or 2^63, exactly representable
  if (d <= lo) return std::numeric_limits<I>::min();
  if (d >= hi) return std::numeric_limits<I>::max();
  return static_cast<I>(d);
}

// A missing member and one that is not a number both read as 0, so callers cannot tell them from a
// real zero. The value passes through a double, so integers beyond 2^53 may arrive rounded.
template <class I>
I NumberMember(const json::Value& obj, std::string_view key) {
  const json::Value* v = obj.find(key);
  return v && v->is_number() ? TruncateTo<I>(v->as_number()) : I{0};
}

// Copies the text, so it also works on a const object; a missing member or one of another kind
// gives "".
std::string StringMember(const json::Value& obj, std::string_view key) {
  const json::Value* v = obj.find(key);
  return v && v->is_string() ? v->as_string() : std::string();
}

// The same, the text moved out of obj (which is not read again).
std::string TakeStringMember(json::Value& obj, std::string_view key) {
  json::Value* v = obj.find(key);
  return v && v->is_string() ? std::move(v->as_string()) : std::string();
}

// The account under `member` of a log's content; `Take` moves its address
// out of the content instead of copying it.
template <bool Take, class V>
std::optional<rpc::Account> AccountIn(V& content, std::string_view member) {
  auto* acc = content.find(member);
  if (!acc || !acc->is_object()) return std::nullopt;
  rpc::Account out;
  out.currency = NumberMember<int32_t>(*acc, "currency");
  out.balance = NumberMember<int64_t>(*acc, "balance");
  out.frozen = NumberMember<int64_t>(*acc, "frozen");
  // The branch must be chosen at compile time: with const content acc is a pointer to const, and
  // the moving call would not compile.
  if constexpr (Take) out.addr = TakeStringMember(*acc, "addr");
  else out.addr = StringMember(*acc, "addr");
  return out;
}

// The same for a content read as a transfer: what it holds is read as from
// the generic value it stands for.
template <bool Take, class T>
std::optional<rpc::Account> TransferAccount(T& transfer, std::string_view member) {
  if (member != "prev" && member != "current") return std::nullopt;  // a transfer has no other member
  auto& acc = member == "prev" ? transfer.prev : transfer.current;
  if (!acc) return std::nullopt;
  auto number = [](const std::optional<double>& d, auto zero) { return d ? TruncateTo<decltype(zero)>(*d) : zero; };
  rpc::Account out;
  out.currency = number(acc->currency, int32_t{0});
  out.balance = number(acc->balance, int64_t{0});
  out.frozen = number(acc->frozen, int64_t{0});
  if (acc->addr) {
    if constexpr (Take) out.addr = std::move(*acc->addr);
    else out.addr = *acc->addr;
  }
  return out;
}

template <bool Take, class L>
std::optional<rpc::Account> AccountInLog(L& log, std::string_view member) {
  if (auto* t = log.transfer()) return TransferAccount<Take>(*t, member);
  return AccountIn<Take>(*log.value(), member);
}

// coins in fixed notation with four decimals, into buf (at least 32 bytes),
// as to_chars writes it: the exact binary value rounded to nearest, ties to
// even, and a minus sign for any negative value. Done in integers: coins is
// m * 2^e exactly, so coins * 10^4 is m * 10^4 (below 2^67) shifted right by
// -e. Returns the end, or nullptr where the integer part passes 2^64 / 10^4
// or coins is tiny, infinite or not a number (to_chars then writes it).
char* FixedFourExact(double coins, char* buf) {
  const auto bits = std::bit_cast<uint64_t>(coins);
  const auto biased = static_cast<int>((bits >> 52) & 0x7ff);
  const uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
  if (biased == 0 || biased == 0x7ff) return nullptr;  // zero, subnormal, infinite, NaN
  const int shift = 1075 - biased;                     // coins = m * 2^-shift
  if (shift <= 0 || shift > 120) return nullptr;
  const unsigned __int128 scaled = static_cast<unsigned __int128>(fraction | (uint64_t{1} << 52)) * 10000;
  unsigned __int128 units = scaled >> shift;
  const unsigned __int128 rest = scaled - (units << shift), half = static_cast<unsigned __int128>(1) << (shift - 1);
  if (rest > half || (rest == half && (units & 1) != 0)) ++units;
  if (units > std::numeric_limits<uint64_t>::max()) return nullptr;
  const auto v = static_cast<uint64_t>(units);
  char* p = buf;
  if (bits >> 63) *p++ = '-';
  p = std::to_chars(p, buf + 32, v / 10000).ptr;
  *p++ = '.';
  uint64_t decimals = v % 10000;
  for (int i = 3; i >= 0; --i, decimals /= 10) p[i] = static_cast<char>('0' + decimals % 10);
  return p + 4;
}

std::string FixedFour(double coins) {
  char fast[32];
  if (char* end = FixedFourExact(coins, fast)) return std::string(fast, end);
  // Fixed notation of the largest double needs 309 digits before the point.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, coins, std::chars_format::fixed, 4);
  if (ec != std::errc()) return "0.0000";  // not reached: JSON numbers are finite
  return std::string(buf, end);
}


// The address is moved from acc when it is an rvalue.
template <class A>
AccountResult AccountAmounts(A&& acc, int64_t divisor) {
  AccountResult out;
  // Divides as doubles, since integer division would drop the fraction: 150000000 by 100000000
  // gives 1.5, not 1. The divisor must not be zero.
  double div = static_cast<double>(divisor);
  out.currency = acc.currency;
  out.balance = FixedFour(static_cast<double>(acc.balance) / div);
  out.frozen = FixedFour(static_cast<double>(acc.frozen) / div);
  out.addr = std::forward<A>(acc).addr;
  return out;
}

// How decodeLog treats a log: keep its content as sent, read one of the two transfer records from
// it, or give up the whole receipt.
enum class LogKind { kPass, kAccountTransfer, kExecAccountTransfer, kUnknown };

// Sorts log type numbers; the ranges include both ends and do not overlap. Near the edges, 312 is
// passed on, 313 and 315 are account transfers, 316 is an executor transfer and 314 is unknown. A
// number added to the wrong group is read with the wrong record.
LogKind KindOf(int32_t ty) {
  auto in = [ty](int32_t lo, int32_t hi) { return ty >= lo && ty <= hi; };
  if (ty == 1 || ty == 4 || in(111, 114) || in(211, 213) || in(310, 312) || in(330, 332)) return LogKind::kPass;
  if (ty == 2 || ty == 3 || ty == 5 || ty == 11 || ty == 313 || ty == 315) return LogKind::kAccountTransfer;
  if (in(6, 10) || ty == 12 || in(316, 322)) return LogKind::kExecAccountTransfer;
  return LogKind::kUnknown;
}

// The log's account as amounts; its address is moved out of the log.
std::optional<AccountResult> AccountFromLog(rpc::ReceiptLogResult& log, std::string_view member) {
  auto acc = AccountInLog<true>(log.log, member);
  if (!acc) return std::nullopt;
  return AccountAmounts(std::move(*acc), kCoin);
}

// The content's "execaddr" when it is a string, moved out; else empty.
std::string TakeExecAddr(rpc::LogContent& log) {
  if (auto* t = log.transfer()) return t->execaddr ? std::move(*t->execaddr) : std::string();
  return TakeStringMember(*log.value(), "execaddr");
}

// Rewrites obj[action][member] into amount text when it is a number.
bool RewriteAmount(json::Value& value_obj, std::string_view action, std::string_view member) {
  json::Value* act = value_obj.find(action);
  if (!act || !act->is_object()) return false;
  json::Value* num = act->find(member);
  // Text is left alone, so an amount already rewritten is not divided a second time.
  if (!num || !num->is_number()) return false;
  *num = json::Value(AmountText(num->as_number()));
  return true;
}

// An absent receipt and one that decodeLog dropped both come out as nullopt; callers cannot tell
// them apart.
std::optional<ReceiptData> ReceiptOf(std::optional<rpc::ReceiptDataResult>& r) {
  if (!r) return std::nullopt;
  return decodeLog(r->ty, r->tyName, r->logs);
}

std::optional<TxResult> TxOf(std::optional<rpc::Transaction>& tx) {
  if (!tx) return std::nullopt;
  return decodeTransaction(*tx);
}

// The label is moved but the address is copied, as decodeAccount takes its account const. The
// result's acc is set even when the reply has none.
WalletResult WalletOf(rpc::WalletAccount& reply) {
  return WalletResult{decodeAccount(reply.acc, kCoin), std::move(reply.label)};
}

}  // namespace

// For example, 123456789 units are 1.23456789 coins and give "1.2346".
std::string AmountText(double units) { return FixedFour(units / static_cast<double>(kCoin)); }

// The conversion to double is exact up to 2^53 units, about 90 million coins; larger counts may be
// rounded first.
std::string AmountText(int64_t units) { return AmountText(static_cast<double>(units)); }

AccountResult decodeAccount(const std::optional<rpc::Account>& acc, int64_t divisor) {
  return acc ? AccountAmounts(*acc, divisor) : AccountAmounts(rpc::Account{}, divisor);
}

std::optional<rpc::Account> constructAccFromLog(const rpc::ReceiptLogResult& log, std::string_view member) {
  return AccountInLog<false>(log.log, member);
}

std::optional<ReceiptData> decodeLog(int32_t ty, const std::string& tyName,
                                     std::optional<std::vector<rpc::ReceiptLogResult>>& logs) {
  ReceiptData out{ty, tyName, std::nullopt};
  if (!logs) return out;
  for (auto& in : *logs) {
    LogKind kind = KindOf(in.ty);
    if (kind == LogKind::kUnknown) {
      if (t_held_undecoded) {
        t_held_undecoded->push_back(in.ty);
      } else {
        WarnUndecoded(in.ty);
      }
      return std::nullopt;
    }
    ReceiptLog log{in.ty, std::move(in.tyName), {}, std::move(in.rawLog)};
    if (kind == LogKind::kPass || !in.log.is_object()) {
      // A transfer log whose content is not an object has no account to
      // read: it is passed on as the node sent it.
      log.log = in.log.TakeValue();
    } else if (kind == LogKind::kAccountTransfer) {
      log.log = ReceiptAccountTransfer{AccountFromLog(in, "prev"), AccountFromLog(in, "current")};
    } else {
      log.log = ReceiptExecAccountTransfer{TakeExecAddr(in.log), AccountFromLog(in, "prev"),
                                           AccountFromLog(in, "current")};
    }
    // The node's content is not needed any more: freed now, not with the whole reply.
    in.log = rpc::LogContent();
    if (!out.logs) {
      out.logs.emplace();
      out.logs->reserve(logs->size());
    }
    out.logs->push_back(std::move(log));
  }
  return out;
}

TxResult decodeTransaction(rpc::Transaction& tx) {
  TxResult out;
  out.execer = std::move(tx.execer);
  out.payload = std::move(tx.payload);
  out.rawpayload = std::move(tx.rawPayload);
  out.signature = std::move(tx.signature);
  out.fee = AmountText(tx.fee);
  out.expire = tx.expire;
  out.nonce = tx.nonce;
  out.to = std::move(tx.to);

  // Looked up in out.payload because tx.payload has been moved from. Without a "Value" object the
  // function returns with amount and from still empty.
  json::Value* value = out.payload.find("Value");
  if (!value || !value->is_object()) return out;
  // The first action with a numeric amount ends the loop, so at most one of the four is rewritten.
  // A Transfer amount of 250000000 becomes the text "2.5000".
  for (std::string_view action : {"Transfer", "Withdraw", "Genesis", "Hlock"}) {
    if (RewriteAmount(*value, action, "amount")) break;
  }
  // This action keeps its units under another member, so it is tried apart from the loop, whatever
  // the loop found.
  RewriteAmount(*value, "Miner", "reward");

  // Zero is left as empty text, not "0.0000", so that the key is omitted from the JSON.
  if (tx.amount != 0) out.amount = AmountText(tx.amount);
  out.from = std::move(tx.from);
  return out;
}

namespace {

// One block converted; what is left of detail is freed with it by the caller.
BlockDetailResult ConvertBlockDetail(rpc::BlockDetail& detail) {
  BlockDetailResult item;
  if (detail.block) {
    auto& b = *detail.block;
    BlockResult block{
        b.version,   std::move(b.parentHash), std::move(b.txHash), std::move(b.stateHash), b.height, b.blockTime,
        std::nullopt};
    // An empty list is treated as an absent one: txs stays nullopt.
    if (b.txs && !b.txs->empty()) {
      block.txs.emplace();
      block.txs->reserve(b.txs->size());
      for (auto& tx : *b.txs) block.txs->push_back(decodeTransaction(tx));
    }
    item.block = std::move(block);
  }
  if (detail.recipts && !detail.recipts->empty()) {
    item.receipts.emplace();
    item.receipts->reserve(detail.recipts->size());
    // A dropped receipt is still pushed, as nullopt, so each entry keeps the index it had in the
    // node's list.
    for (auto& r : *detail.recipts) item.receipts->push_back(ReceiptOf(r));
  }
  return item;
}

}  // namespace

void BlockListSink::operator()(rpc::BlockDetail&& d) {
  if (!out.items) out.items.emplace();
  struct Hold {
    std::vector<int32_t>* before;
    ~Hold() { t_held_undecoded = before; }
  } hold{std::exchange(t_held_undecoded, &undecoded)};
  out.items->push_back(ConvertBlockDetail(d));
}

void BlockListSink::LogHeldWarnings() {
  for (int32_t ty : undecoded) WarnUndecoded(ty);
  undecoded.clear();
}

// Call it once, after the whole answer has been read: it moves the list out of the sink.
Result<BlockDetailsResult> ParseBlockDetail(BlockDetailsAsRead& reply) { return std::move(reply.items.sink.out); }

Result<TxDetailResult> ParseQueryTxRes(rpc::TransactionDetail& reply) {
  TxDetailResult out;
  out.amount = AmountText(reply.amount);
  out.tx = TxOf(reply.tx);
  out.receipt = ReceiptOf(reply.receipt);
  // Absent proofs leave the vector empty.
  if (reply.proofs) out.proofs = std::move(*reply.proofs);
  out.height = reply.height;
  out.index = reply.index;
  out.blocktime = reply.blockTime;
  out.fromaddr = std::move(reply.fromAddr);
  out.actionname = std::move(reply.actionName);
  return out;
}

Result<WalletTxDetailsResult> ParseWalletTxListRes(rpc::WalletTxDetails& reply) {
  WalletTxDetailsResult out;
  if (!reply.txDetails || reply.txDetails->empty()) return out;
  out.txDetails.emplace();
  out.txDetails->reserve(reply.txDetails->size());
  for (auto& d : *reply.txDetails) {
    WalletTxDetailResult r;
    r.tx = TxOf(d.tx);
    r.receipt = ReceiptOf(d.receipt);
    r.height = d.height;
    r.index = d.index;
    r.blocktime = d.blockTime;
    r.amount = AmountText(d.amount);
    r.fromaddr = std::move(d.fromAddr);
    r.txhash = std::move(d.txHash);
    r.actionname = std::move(d.actionName);
    out.txDetails->push_back(std::move(r));
  }
  return out;
}

Result<AccountsResult> ParseListAccountRes(rpc::WalletAccounts& reply) {
  AccountsResult out;
  if (!reply.wallets || reply.wallets->empty()) return out;
  out.wallets.emplace();
  for (auto& w : *reply.wallets) {
    out.wallets->push_back(WalletResult{decodeAccount(w.acc, kCoin), std::move(w.label)});
  }
  return out;
}

// The three replies have the same record type, so they share one conversion.
Result<WalletResult> ParseCreateAccountRes(rpc::WalletAccount& reply) { return WalletOf(reply); }
Result<WalletResult> ParseSetLabelRes(rpc::WalletAccount& reply) { return WalletOf(reply); }
Result<WalletResult> ParseImportKeyRes(rpc::WalletAccount& reply) { return WalletOf(reply); }

Result<AccountResult> ParseGetBalanceRes(std::vector<rpc::Account>& reply) {
  // Checked first because front() on an empty vector is undefined.
  if (reply.empty()) return Fail("the node listed no account for the address");
  return AccountAmounts(reply.front(), kCoin);
}

}  // namespace vg::convert
