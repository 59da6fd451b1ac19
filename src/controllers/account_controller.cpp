#include "controllers/account_controller.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "app/log.hpp"
#include "app/strings.hpp"
#include "controllers/input_limits.hpp"
#include "controllers/ledger_helpers.hpp"
#include "controllers/send_once.hpp"
#include "convert/convert.hpp"
#include "rpc/ledger_requests.hpp"
#include "rpc/records.hpp"

namespace vg::controllers {
namespace {

// The executors whose balances the node can report.
constexpr std::array<std::string_view, 8> kBalanceExecers{"none",   "coins", "hashlock", "retrieve",
                                                          "ticket", "token", "trade",    "blacklist"};

// The transfer form.
struct WalletSendToAddress {
  std::string FromAddr;
  std::string ToAddr;
  // In coins, as typed by the user; BaseUnits converts it before it reaches the node.
  double Amount = 0;
  std::string Note;
  bool IsToken = false;
  std::string TokenSymbol;
};

// Reads the whole text as a decimal number, with an optional leading plus that std::from_chars
// would not accept itself. The texts "inf" and "nan" do parse here and are turned away later by
// BaseUnits.
std::optional<double> ParseAmount(std::string_view s) {
  if (!s.empty() && s[0] == '+') {
    s.remove_prefix(1);
    // Without this test "+-5" would lose its plus and be read as -5.
    if (!s.empty() && s[0] == '-') return std::nullopt;
  }
  double d = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d, std::chars_format::general);
  // Trailing characters fail the form: "1.5x" stops at the x, short of the end.
  if (end != s.data() + s.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // A well-formed number too small for a double (1e-400) is zero coins, not
    // a malformed form; one too large has no value (strtod tells them apart,
    // as from_chars leaves d unset on range errors).
    d = std::strtod(std::string(s).c_str(), nullptr);
    if (std::isinf(d)) return std::nullopt;
  } else if (ec != std::errc()) {
    // Reached by an empty text, for example a lone "+" after its sign is removed: the end test
    // above passes, since nothing is left to read.
    return std::nullopt;
  }
  return d;
}

std::optional<bool> ParseFormBool(const std::string& s) {
  const std::string lower = app::Lower(s);
  if (lower == "on" || lower == "1" || lower == "yes") return true;
  if (lower == "off" || lower == "0" || lower == "no") return false;
  for (const char* t : {"t", "T", "TRUE", "true", "True"}) {
    if (s == t) return true;
  }
  for (const char* f : {"f", "F", "FALSE", "false", "False"}) {
    if (s == f) return false;
  }
  return std::nullopt;
}

// Fills the form from the request's form values; a missing or empty value
// leaves its field at zero, a value that does not parse fails the form, and
// so does one longer than the node's formats allow (checked before a copy).
std::optional<WalletSendToAddress> ParseTransferForm(const http::Context& ctx) {
  const std::string_view from = ctx.GetView("fromAddr");
  const std::string_view to = ctx.GetView("toAddr");
  const std::string_view note = ctx.GetView("note");
  const std::string_view symbol = ctx.GetView("tokenSymbol");
  const std::string_view amount = ctx.GetView("amount");
  const std::string_view is_token = ctx.GetView("isToken");
  if (from.size() > kMaxAddress || to.size() > kMaxAddress || note.size() > kMaxNote ||
      symbol.size() > kMaxTokenSymbol || amount.size() > kMaxNumberText || is_token.size() > kMaxNumberText)
    return std::nullopt;
  WalletSendToAddress f;
  f.FromAddr = from;
  f.ToAddr = to;
  f.Note = note;
  f.TokenSymbol = symbol;
  if (!amount.empty()) {
    auto v = ParseAmount(amount);
    if (!v) return std::nullopt;
    f.Amount = *v;
  }
  if (!is_token.empty()) {
    auto v = ParseFormBool(std::string(is_token));
    if (!v) return std::nullopt;
    f.IsToken = *v;
  }
  return f;
}

// Coins to base units, cut (never rounded) to four decimals: trunc(coins *
// 10000.0) * 10000. Nothing when the amount has no 64-bit base-unit value.
std::optional<int64_t> BaseUnits(double coins) {
  // For 1.23456 coins this is 12345.6, which the cast cuts to 12345, giving 123450000 base units.
  // Negative amounts are cut towards zero too.
  double scaled = coins * 10000.0;
  // Must come before the range test, since NaN compares false with both limits and would reach the
  // cast.
  if (!std::isfinite(scaled)) return std::nullopt;
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  // Casting a double outside the 64-bit range is undefined. 2^63 itself is already too large,
  // whereas -2^63 still fits, hence the uneven comparisons.
  if (scaled >= kLimit || scaled < -kLimit) return std::nullopt;
  int64_t tenthousandths = static_cast<int64_t>(scaled);
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max() / 10000;
  // Guards the multiplication: kMax is 922337203685477, whose product 9223372036854770000 still
  // fits.
  if (tenthousandths > kMax || tenthousandths < -kMax) return std::nullopt;
  return tenthousandths * 10000;
}

}  // namespace

Action AccountController::GetAccounts(http::Context&) {
  rpc::RpcCtx<rpc::NoParams, rpc::WalletAccounts, convert::AccountsResult> ctx(s.node, "Vantrel.GetAccounts");
  ctx.SetResultCb(convert::ParseListAccountRes);
  return AnswerOf(std::move(ctx));
}

Action AccountController::CreateAccount(http::Context& c) {
  std::string label = c.Header("label");
  if (label.empty() || label.size() > kMaxLabel) return vg::Ready(http::BadRequest());
  rpc::RpcCtx<rpc::types::ReqNewAccount, rpc::WalletAccount, convert::WalletResult> ctx(s.node, "Vantrel.NewAccount",
                                                                                        {std::move(label)});
  ctx.SetResultCb(convert::ParseCreateAccountRes);
  return AnswerOf(std::move(ctx));
}

Action AccountController::SetLabel(http::Context& c) {
  rpc::types::ReqWalletSetLabel param{c.Header("addr"), c.Header("label")};
  if (param.addr.size() > kMaxAddress || param.label.size() > kMaxLabel) return vg::Ready(http::BadRequest());
  rpc::RpcCtx<rpc::types::ReqWalletSetLabel, rpc::WalletAccount, convert::WalletResult> ctx(s.node, "Vantrel.SetLabl",
                                                                                            std::move(param));
  ctx.SetResultCb(convert::ParseSetLabelRes);
  return AnswerOf(std::move(ctx));
}

Action AccountController::ImportKey(http::Context& c) {
  std::string key = c.Header("privateKey");
  std::string label = c.Header("label");
  if (key.empty() || label.empty() || key.size() > kMaxPrivateKey || label.size() > kMaxLabel)
    return vg::Ready(http::BadRequest());
  rpc::RpcCtx<rpc::types::ReqWalletImportPrivKey, rpc::WalletAccount, convert::WalletResult> ctx(
      s.node, "Vantrel.ImportPrivkey", {std::move(key), std::move(label)});
  ctx.SetResultCb(convert::ParseImportKeyRes);
  return AnswerOf(std::move(ctx));
}

Action AccountController::GetBalance(http::Context& c) {
  if (c.GetView("addr").size() > kMaxAddress) return vg::Ready(http::BadRequest());
  std::string addr = c.GetString("addr");
  std::string execer = c.GetString("execer");
  if (addr.empty() || execer.empty()) return vg::Ready(http::BadRequest());
  if (std::ranges::find(kBalanceExecers, execer) == kBalanceExecers.end()) {
    log::Print("only none, coins, hashlock, retrieve, ticket, token, trade,blacklist supported");
    return vg::Ready(http::Nothing());
  }
  rpc::types::ReqBalance param{{std::move(addr)}, std::move(execer)};
  rpc::RpcCtx<rpc::types::ReqBalance, std::vector<rpc::Account>, convert::AccountResult> ctx(
      s.node, "Vantrel.GetBalance", std::move(param));
  ctx.SetResultCb(convert::ParseGetBalanceRes);
  return AnswerOf(std::move(ctx));
}

namespace {

// The node signs this transfer with its wallet: it has no hash of ours to
// look up, so a retry of an unknown outcome is never sent (see SendOnce).
vg::Awaitable<idempotency::Sent> SendToAddress(const rpc::NodeEndpoint& node,
                                               rpc::types::ReqWalletSendToAddress param) {
  rpc::RpcCtx<rpc::types::ReqWalletSendToAddress, rpc::ReplyHash> ctx(node, "Vantrel.SendToAddress", std::move(param));
  auto bytes = ctx.ReplyData(co_await ctx.Call());
  if (!bytes) co_return idempotency::Failed(node, bytes.error(), http::ErrorText(bytes.error().message));
  co_return idempotency::Sent{http::PassThrough(std::move(*bytes)), idempotency::Fate::Answered, {}};
}

}  // namespace

Action AccountController::Transfer(http::Context& c) {
  if (auto refused = RefuseMalformedKey(c)) return vg::Ready(*std::move(refused));
  auto form = ParseTransferForm(c);
  if (!form) return vg::Ready(http::BadRequest());
  auto amount = BaseUnits(form->Amount);
  if (!amount) return vg::Ready(http::BadRequest());
  rpc::types::ReqWalletSendToAddress param{
      std::move(form->FromAddr), std::move(form->ToAddr), *amount,
      std::move(form->Note),     form->IsToken,           std::move(form->TokenSymbol)};
  return SendOnce(s, c, {}, std::nullopt,
                  [&node = s.node, param = std::move(param)](std::string) { return SendToAddress(node, param); });
}

}  // namespace vg::controllers
