// The routes of /v1/account (AccountController).
#include "controllers/account_controller.hpp"
#include "routers/route_parts.hpp"
#include "routers/tx_wait_parts.hpp"

namespace vg::routers {
namespace {

using controllers::AccountController;
using enum From;
using enum Type;

constexpr std::string_view kTag = "account";

// The initialisers name their fields and must keep the order in which Route declares them, as
// C++20 requires. In operations the outer braces form the list and the inner ones its single
// entry. With no inputs to miss, this route lists no answer beyond those LedgerAnswers gives.
Route GetAccounts() {
  return {.path = "/v1/account/getAccounts",
          .tag = kTag,
          .scope = http::kScopeWallet,
          .bind = Bind<AccountController, &AccountController::GetAccounts>,
          .operations = {{
              .method = "GET",
              .operation_id = "getAccounts",
              .summary = "List the wallet's accounts",
              .outputs = LedgerAnswers("AccountsResult", "The accounts, amounts as amount text"),
          }}};
}

// An input is written by position: name, place, type, whether it is required, description, then an
// example. Because label is required, MissingInput() is added to the answers; the two should
// change together.
Route CreateAccount() {
  return {.path = "/v1/account/createAccount",
          .tag = kTag,
          .scope = http::kScopeWallet,
          .bind = Bind<AccountController, &AccountController::CreateAccount>,
          .operations = {{
              .method = "POST",
              .operation_id = "createAccount",
              .summary = "Create a wallet account",
              .inputs = {{"label", kHeader, kString, kRequired,
                          "Label of the new account (a wallet takes each label once)", "alice"}},
              .outputs = LedgerAnswers("WalletResult", "The account", {MissingInput()}),
          }}};
}

// Two wrappers work together here: WaitingFor goes around the bound handler, and WithTxWait takes
// the whole route and returns the one to register. Changing one means checking the other. The
// inputs come from a form, so the extra 400 answer describes a form that does not parse, in place
// of MissingInput(). That tokenSymbol belongs with isToken is said only in its description, since
// both are marked optional.
Route Transfer() {
  return WithTxWait(
      {.path = "/v1/account/transfer",
       .tag = kTag,
       .scope = http::kScopeWallet,
       .bind = WaitingFor<Bind<AccountController, &AccountController::Transfer>>,
       .operations = {{
           .method = "POST",
           .operation_id = "transfer",
           .summary = "Send coins from a wallet address",
           .inputs =
               {
                   {"fromAddr", kForm, kString, kRequired,
                    "Sending wallet address: on a fresh stack the genesis account, wallets[0].acc.addr of getAccounts "
                    "(devnode makes a new one at every start)",
                    kExampleAddress},
                   {"toAddr", kForm, kString, kRequired,
                    "Receiving address, for example acc.addr of createAccount's answer", kExampleAddress},
                   {"amount", kForm, kNumber, kRequired, "Coins; cut to four decimals", "1.5"},
                   {"note", kForm, kString, kOptional, "Note carried by the transaction"},
                   {"isToken", kForm, kBoolean, kOptional, "Send a token instead of coins"},
                   {"tokenSymbol", kForm, kString, kOptional, "The token's symbol (with isToken)"},
               },
           .outputs = LedgerAnswers("ReplyHash", "The transaction's hash under \"hash\"",
                                    {Output{400, Shape::kEmpty, {}, "The form does not parse (empty body)."}}),
       }}});
}

// Both headers are optional, so no MissingInput() is listed: a request without a label is
// described as getting the node's own error, "ErrLabelEmpty". Marking either one required would
// call for that answer too.
Route SetLabel() {
  return {
      .path = "/v1/account/setLabel",
      .tag = kTag,
      .scope = http::kScopeWallet,
      .bind = Bind<AccountController, &AccountController::SetLabel>,
      .operations = {{
          .method = "PUT",
          .operation_id = "setLabel",
          .summary = "Label a wallet account",
          .inputs =
              {
                  {"addr", kHeader, kString, kOptional, "Account address, an addr of getAccounts' answer"},
                  {"label", kHeader, kString, kOptional, "New label (without one the node answers \"ErrLabelEmpty\")"},
              },
          .outputs = LedgerAnswers("WalletResult", "The relabelled account"),
      }}};
}

// The seventh value of execer is the comma-separated list of executors, after the example "coins".
// A name outside it is documented as status 200 with an empty body, so a client cannot take 200
// alone as proof that an account came back.
Route GetBalance() {
  return {.path = "/v1/account/getBalance",
          .tag = kTag,
          .scope = http::kScopeWallet,
          .bind = Bind<AccountController, &AccountController::GetBalance>,
          .operations = {{
              .method = "GET",
              .operation_id = "getBalance",
              .summary = "Balance of one address",
              .inputs =
                  {
                      {"addr", kQuery, kString, kRequired,
                       "Address, for example acc.addr of createAccount's answer or an addr of getAccounts",
                       kExampleAddress},
                      {"execer", kQuery, kString, kRequired, "Executor", "coins",
                       "none,coins,hashlock,retrieve,ticket,token,trade,blacklist"},
                  },
              .outputs = LedgerAnswers(
                  "AccountResult", "The account, balance and frozen amount as amount text",
                  {Output{200, Shape::kEmpty, {}, "An executor outside the list: empty body."}, MissingInput()}),
          }}};
}

// The empty braces hold the seventh position, where getBalance puts its list of values, so that
// "password" lands in the eighth. Dropping them would move "password" into the list's place. The
// label needs neither and stops at its example.
Route ImportKey() {
  return {.path = "/v1/account/importKey",
          .tag = kTag,
          .scope = http::kScopeWallet,
          .bind = Bind<AccountController, &AccountController::ImportKey>,
          .operations = {{
              .method = "PUT",
              .operation_id = "importKey",
              .summary = "Import a private key into the wallet",
              .inputs =
                  {
                      {"privateKey",
                       kHeader,
                       kString,
                       kRequired,
                       "Private key (hex)",
                       "0x1111111111111111111111111111111111111111111111111111111111111111",
                       {},
                       "password"},
                      {"label", kHeader, kString, kRequired, "Label", "imported"},
                  },
              .outputs = LedgerAnswers("WalletResult", "The account", {MissingInput()}),
          }}};
}

}  // namespace

// The route functions are local to this file, so a new one takes effect only once it is listed
// here. Transfer, the one route that sends coins, is also the only one given an idempotency key,
// and that wrapper goes around the route WithTxWait has already returned. Each call builds the
// routes anew and hands the vector to the caller.
std::vector<Route> AccountRoutes() {
  return {GetAccounts(), CreateAccount(), WithIdempotencyKey(Transfer(), false), SetLabel(), GetBalance(), ImportKey()};
}

}  // namespace vg::routers
