// The routes of /v1/wallet (WalletController).
#include "controllers/wallet_controller.hpp"
#include "routers/route_parts.hpp"

namespace vg::routers {
namespace {

using controllers::WalletController;
using enum From;
using enum Type;

// Describes the wallet's paths as data: each function ties one path to a WalletController action
// through Bind, and WalletRoutes returns them all. Every route asks for kScopeWallet, the reading
// ones included, and takes its common answers from LedgerAnswers. Inputs of the calls that change
// something travel as headers, those of the listing in the query. The tag is local to this file,
// so it does not clash with the kTag of other route files.
constexpr std::string_view kTag = "wallet";

// There is no input that could be missing, so LedgerAnswers gets no extra answers.
Route Lock() {
  return {.path = "/v1/wallet/lock",
          .tag = kTag,
          .scope = http::kScopeWallet,
          .bind = Bind<WalletController, &WalletController::Lock>,
          .operations = {{
              .method = "POST",
              .operation_id = "lock",
              .summary = "Lock the wallet",
              .outputs = LedgerAnswers("Reply", "The node's reply"),
          }}};
}

// The input named scope is a header saying what to unlock; it has nothing to do with the route's
// own .scope, the access a caller needs. A word other than the two accepted ones is still answered
// with 200, only with an empty body, so that case is added to the common answers and a client has
// to look at the body to notice it.
Route UnLock() {
  return {.path = "/v1/wallet/unLock",
          .tag = kTag,
          .scope = http::kScopeWallet,
          .bind = Bind<WalletController, &WalletController::UnLock>,
          .operations = {{
              .method = "POST",
              .operation_id = "unLock",
              .summary = "Unlock the wallet or its tickets",
              .inputs =
                  {
                      {"pwd", kHeader, kString, kOptional, "Wallet password", {}, {}, "password"},
                      {"timeOut",
                       kHeader,
                       kInteger,
                       kOptional,
                       "Seconds until the wallet locks again (0: stays unlocked)",
                       {},
                       {},
                       "int64"},
                      {"scope", kHeader, kString, kRequired, "What to unlock", "wallet", "wallet,ticket"},
                  },
              .outputs = LedgerAnswers(
                  "Reply", "The node's reply",
                  {Output{200, Shape::kEmpty, {}, "A scope other than wallet or ticket: empty body."}}),
          }}};
}

// The third argument of LedgerAnswers carries the answers particular to a route, here the one for
// a missing toAddr. The result is a list of hashes because one call can make several transfers.
Route MergeBalance() {
  return {.path = "/v1/wallet/mergeBalance",
          .tag = kTag,
          .scope = http::kScopeWallet,
          .bind = Bind<WalletController, &WalletController::MergeBalance>,
          .operations = {{
              .method = "POST",
              .operation_id = "mergeBalance",
              .summary = "Move every wallet balance to one address",
              .inputs = {{"toAddr", kHeader, kString, kRequired,
                          "Receiving wallet address, an addr of getAccounts' answer", kExampleAddress}},
              .outputs = LedgerAnswers("ReplyHashes", "The hashes of the transfers made", {MissingInput()}),
          }}};
}

// Only reads, yet asks for the wallet scope and not for the kScopeRead of the reading routes under
// /v1/tx.
Route WalletStatus() {
  return {.path = "/v1/wallet/walletStatus",
          .tag = kTag,
          .scope = http::kScopeWallet,
          .bind = Bind<WalletController, &WalletController::WalletStatus>,
          .operations = {{
              .method = "GET",
              .operation_id = "walletStatus",
              .summary = "Wallet status",
              .outputs = LedgerAnswers("WalletStatus", "The four flags"),
          }}};
}

// Supports paging: to go on after an answer, a client sends the last hash it received as txHash
// with the same count and dir, and the listing starts after that transaction.
Route WalletListTxs() {
  return {
      .path = "/v1/wallet/walletListTxs",
      .tag = kTag,
      .scope = http::kScopeWallet,
      .bind = Bind<WalletController, &WalletController::WalletListTxs>,
      .operations = {{
          .method = "GET",
          .operation_id = "walletListTxs",
          .summary = "The wallet's transactions",
          .inputs =
              {
                  {"txHash", kQuery, kString, kOptional, "Start after this transaction (a hash of an earlier answer)"},
                  {"count", kQuery, kInteger, kOptional, "How many", {}, {}, "int32"},
                  {"dir", kQuery, kInteger, kOptional, "Direction (0: newest first, 1: oldest first)", {}, {}, "int32"},
              },
          .outputs = LedgerAnswers("WalletTxDetailsResult", "The wallet's transactions, converted"),
      }}};
}

// Both passwords are headers, which keeps them out of the URL. The trailing "password" is the
// format, in the same place as "int64" elsewhere, so the {} before it must stay. Both inputs are
// required, hence MissingInput.
Route ModifyPwd() {
  return {.path = "/v1/wallet/modifyPwd",
          .tag = kTag,
          .scope = http::kScopeWallet,
          .bind = Bind<WalletController, &WalletController::ModifyPwd>,
          .operations = {{
              .method = "PUT",
              .operation_id = "modifyPwd",
              .summary = "Change the wallet password",
              .inputs =
                  {
                      {"oldPwd",
                       kHeader,
                       kString,
                       kRequired,
                       "Current password: devnode's is DEVNODE_WALLET_PASSWORD as it started; without one set, devnode "
                       "refuses the example with the error \"ErrVerifyOldpasswdFail\"",
                       "old-password",
                       {},
                       "password"},
                      {"newPwd",
                       kHeader,
                       kString,
                       kRequired,
                       "New password (not equal to the old one)",
                       "new-password",
                       {},
                       "password"},
                  },
              .outputs = LedgerAnswers("Reply", "The node's reply", {MissingInput()}),
          }}};
}

}  // namespace

// A route function above is reachable only through this list.
std::vector<Route> WalletRoutes() {
  return {Lock(), UnLock(), MergeBalance(), WalletStatus(), WalletListTxs(), ModifyPwd()};
}

}  // namespace vg::routers
