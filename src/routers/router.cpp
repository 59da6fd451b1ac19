/*
 * Builds the constant table that joins the HTTP interface to the controllers. Input, body and
 * answer arrays feed Operation arrays, those feed the rows of kRoutes, and Routes() hands the rows
 * out as a span. A row has two sides: a pointer to a Bind instantiation, which makes the request
 * handler once services exist, and a description, from which the OpenAPI document is made. Nothing
 * passes the described inputs to the handler, so an action that starts reading another input needs
 * its row changed by hand. The layers refer to one another by span and pointer, so they must stay
 * at namespace scope, with static lifetime.
 */
#include "routers/router.hpp"

#include "controllers/account_controller.hpp"
#include "controllers/block_controller.hpp"
#include "controllers/contract_controller.hpp"
#include "controllers/peer_controller.hpp"
#include "controllers/server_controller.hpp"
#include "controllers/task_controller.hpp"
#include "controllers/tx_controller.hpp"
#include "controllers/wallet_controller.hpp"

namespace vg::routers {
namespace {

using namespace vg::controllers;

// The handler holds the controller, and each action's frame points to it: the
// handler lives in the dispatcher's table as long as the server. Sharing one
// controller between requests is sound only while it holds nothing of a
// request, which the assertion keeps so.
template <class C, Action (C::*A)(http::Context&)>
http::Handler Bind(Services& services) {
  // One pointer's worth of data is the limit: where a pointer takes 8 bytes, adding an int member
  // gives 16 and the route no longer compiles. A controller with no members (size 1) is refused as
  // well. The test is on size, so a static member would not trip it and must be kept out by hand.
  static_assert(sizeof(C) == sizeof(Services*), "a controller holds its services and nothing else");
  // The controller is stored inside the closure, and mutable lets the call operator use it as
  // non-const, which a pointer to a non-const member function needs. Copying the handler copies
  // the controller too, so an action that is still running depends on the very copy it was called
  // through. The services are taken by reference and must outlive the handler.
  return [controller = C{services}](http::Context& ctx) mutable { return (controller.*A)(ctx); };
}

// Short names that keep an input row on one line. Rows are filled by position: name, source, type,
// required, description, then the optional example, choices and format.
constexpr auto Q = From::kQuery;
constexpr auto F = From::kForm;
constexpr auto H = From::kHeader;
constexpr auto S = Type::kString;
constexpr auto I = Type::kInteger;
constexpr auto N = Type::kNumber;
constexpr auto B = Type::kBoolean;
// Names for the fourth value of an input row, where a bare true or false would say nothing to the
// reader.
constexpr bool kRequired = true;
constexpr bool kOptional = false;

// Text values that the actions take as booleans.
constexpr std::string_view kBoolWords = "1,t,T,TRUE,true,True,0,f,F,FALSE,false,False";

// The answers of a ledger read or command: the node's result, or the error's message.
#define VG_LEDGER(schema, what)                                                                               \
  Output{200, Shape::kResult, schema, what " (the node's result as indented JSON)."}, Output {                \
    200, Shape::kJsonString, "ErrorText", "When the node call fails: the error's message as one JSON string." \
  }
// This gives one array element, while VG_LEDGER gives two. A list of VG_LEDGER(...) and VG_MISSING
// therefore holds three answers: 200 with the result, 200 with the error text, and 400 without a
// body. Neither macro ends in a comma, so the list using them supplies it.
#define VG_MISSING \
  Output { 400, Shape::kEmpty, {}, "A required input is missing or malformed (empty body)." }

// VG_LEDGER glues a fixed tail to its second argument by joining adjacent literals, so that
// argument must be a string literal, not a constant. Both answers carry status 200: a client tells
// a failed node call from a result by the body's form, not by the status.
constexpr Output kGetAccountsOut[] = {VG_LEDGER("AccountsResult", "The accounts, amounts as amount text")};

constexpr Input kCreateAccountIn[] = {{"label", H, S, kRequired, "Label of the new account", "alice"}};
// Shared by createAccount and importKey; an edit here changes the documented answers of both.
constexpr Output kWalletAccountOut[] = {VG_LEDGER("WalletResult", "The account"), VG_MISSING};

// These are the form fields of the table. They are listed as inputs, and the operation's body
// stays nullptr, because Body describes a raw body and not a urlencoded one. Cutting the amount
// drops digits without rounding: 1.23456 counts as 1.2345.
constexpr Input kTransferIn[] = {
    {"fromAddr", F, S, kRequired, "Sending wallet address", "1CbEVT9RnM5oZhWMj4fxUrJX94VtRotzvs"},
    {"toAddr", F, S, kRequired, "Receiving address", "1CbEVT9RnM5oZhWMj4fxUrJX94VtRotzvs"},
    {"amount", F, N, kRequired, "Coins; cut to four decimals", "1.5"},
    {"note", F, S, kOptional, "Note carried by the transaction"},
    {"isToken", F, B, kOptional, "Send a token instead of coins"},
    {"tokenSymbol", F, S, kOptional, "The token's symbol (with isToken)"},
};
// The 400 is written out instead of using VG_MISSING because its cause is different: the form as a
// whole cannot be parsed.
constexpr Output kTransferOut[] = {
    VG_LEDGER("ReplyHash", "The transaction's hash under \"hash\""),
    Output{400, Shape::kEmpty, {}, "The form does not parse (empty body)."},
};

// With both inputs optional there are no examples, and the answer list below has no 400 for
// missing input.
constexpr Input kSetLabelIn[] = {
    {"addr", H, S, kOptional, "Account address"},
    {"label", H, S, kOptional, "New label"},
};
constexpr Output kSetLabelOut[] = {VG_LEDGER("WalletResult", "The relabelled account")};

// The example has to be one of the choices, as coins is here. The list is a single comma-separated
// string, so a space after a comma would become part of a value.
constexpr Input kGetBalanceIn[] = {
    {"addr", Q, S, kRequired, "Address", "1CbEVT9RnM5oZhWMj4fxUrJX94VtRotzvs"},
    {"execer", Q, S, kRequired, "Executor", "coins", "none,coins,hashlock,retrieve,ticket,token,trade,blacklist"},
};
// Three of these four answers have status 200. OpenAPI keys responses by status code, so in the
// document they can appear only combined under one key. An unlisted executor is answered with an
// empty 200, whereas a missing input gives 400.
constexpr Output kGetBalanceOut[] = {
    VG_LEDGER("AccountResult", "The account, balance and frozen amount as amount text"),
    Output{200, Shape::kEmpty, {}, "An executor outside the list: empty body."},
    VG_MISSING,
};

// The empty seventh value skips the choices so that "password" lands on the format. That format is
// a hint for the API page to mask the field; it does not check the value.
constexpr Input kImportKeyIn[] = {
    {"privateKey",
     H,
     S,
     kRequired,
     "Private key (hex)",
     "0x1111111111111111111111111111111111111111111111111111111111111111",
     {},
     "password"},
    {"label", H, S, kRequired, "Label", "imported"},
};

// No 400 is listed because lock, the operation that uses this, takes no inputs.
constexpr Output kReplyOut[] = {VG_LEDGER("Reply", "The node's reply")};

// Two empty values are needed before the format here, one for the example and one for the choices.
// With one of them dropped the row would still compile, since all three members are string views,
// but "int64" would become the list of accepted values.
constexpr Input kUnLockIn[] = {
    {"pwd", H, S, kOptional, "Wallet password", {}, {}, "password"},
    {"timeOut", H, I, kOptional, "Seconds until the wallet locks again (0: stays unlocked)", {}, {}, "int64"},
    {"scope", H, S, kRequired, "What to unlock", "wallet", "wallet,ticket"},
};
// An unknown scope is reported as a 200 without a body, so success has to be read from the reply
// itself and not from the status.
constexpr Output kUnLockOut[] = {
    VG_LEDGER("Reply", "The node's reply"),
    Output{200, Shape::kEmpty, {}, "A scope other than wallet or ticket: empty body."},
};

constexpr Input kMergeBalanceIn[] = {
    {"toAddr", H, S, kRequired, "Receiving wallet address", "1CbEVT9RnM5oZhWMj4fxUrJX94VtRotzvs"}};
// The plural schema is meant: ReplyHashes holds a list under "hashes", as one merge can make
// several transfers, while ReplyHash holds a single "hash".
constexpr Output kMergeBalanceOut[] = {VG_LEDGER("ReplyHashes", "The hashes of the transfers made"), VG_MISSING};

// The four flags are isWalletLock, isAutoMining, isHasSeed and isTicketLock in the WalletStatus
// schema; a change in their number needs this text changed too.
constexpr Output kWalletStatusOut[] = {VG_LEDGER("WalletStatus", "The four flags")};

// The direction is called "dir" here but "direction" in kQueryTxByAddrIn. These names are what a
// request carries, so the two lists cannot be merged or made alike without changing the interface.
constexpr Input kWalletListTxsIn[] = {
    {"txHash", Q, S, kOptional, "Start after this transaction"},
    {"count", Q, I, kOptional, "How many", {}, {}, "int32"},
    {"dir", Q, I, kOptional, "Direction (0: newest first, 1: oldest first)", {}, {}, "int32"},
};
constexpr Output kWalletListTxsOut[] = {VG_LEDGER("WalletTxDetailsResult", "The wallet's transactions, converted")};

// The two examples differ on purpose of the rule in the second row: sending them as they stand
// meets the condition that the new password is not the old one.
constexpr Input kModifyPwdIn[] = {
    {"oldPwd", H, S, kRequired, "Current password", "old-password", {}, "password"},
    {"newPwd", H, S, kRequired, "New password (not equal to the old one)", "new-password", {}, "password"},
};
constexpr Output kModifyPwdOut[] = {VG_LEDGER("Reply", "The node's reply"), VG_MISSING};

constexpr Output kGetPeersOut[] = {VG_LEDGER("PeerList", "The peer list")};
constexpr Output kGetLastHeaderOut[] = {VG_LEDGER("Header", "The header")};

// Examples are text whatever the input's type, so the integer height is given as "0" in quotes.
constexpr Input kHeightIn[] = {{"height", Q, I, kRequired, "Block height", "0", {}, "int64"}};
constexpr Output kBlockHashOut[] = {VG_LEDGER("ReplyHash", "The block hash"), VG_MISSING};

constexpr Input kBlockHashIn[] = {
    {"blockHash", Q, S, kRequired, "Block hash", "0x0000000000000000000000000000000000000000000000000000000000000000"}};
constexpr Output kBlockViewOut[] = {VG_LEDGER("BlockOverview", "Header, transaction count and hashes"), VG_MISSING};

// Shared by getBlockHeaders and getBlockList. The detail flag is declared a string with choices
// because an OpenAPI boolean admits just true and false, while kBoolWords lists twelve spellings,
// such as "1", "T" and "FALSE".
constexpr Input kRangeIn[] = {
    {"startHeight", Q, I, kRequired, "First height", "0", {}, "int64"},
    {"endHeight", Q, I, kRequired, "Last height", "1", {}, "int64"},
    {"detail", Q, S, kRequired, "With details", "false", kBoolWords},
};
constexpr Output kHeadersOut[] = {VG_LEDGER("Headers", "The headers"), VG_MISSING};
constexpr Output kBlockListOut[] = {
    VG_LEDGER("BlockDetailsResult", "Blocks with transactions and receipts, amounts as amount text"), VG_MISSING};

// The value of isRawHex decides which of the two 200 answers below applies.
constexpr Input kQueryTxByHashIn[] = {
    {"txHash", Q, S, kRequired, "Transaction hash",
     "0x0000000000000000000000000000000000000000000000000000000000000000"},
    {"isRawHex", Q, S, kRequired, "true: the raw hex encoding as one JSON string", "false", kBoolWords},
};
// VG_LEDGER does not fit here, since a JSON string can be either the requested hex or an error
// message. That answer therefore names no schema: ErrorText would describe just one of its two
// meanings.
constexpr Output kQueryTxByHashOut[] = {
    Output{200, Shape::kResult, "TxDetailResult",
           "isRawHex false: the converted transaction with its receipt (indented JSON)."},
    Output{200,
           Shape::kJsonString,
           {},
           "isRawHex true: the hex encoding as one JSON string. When the node call fails: the error's message as one "
           "JSON string."},
    VG_MISSING,
};

// Height and index belong together: they name one start position, a block and a place in it. Every
// input is optional, so the answers list no 400.
constexpr Input kQueryTxByAddrIn[] = {
    {"addr", Q, S, kOptional, "Address"},
    {"flag", Q, I, kOptional, "0 all, 1 sent, 2 received", {}, {}, "int32"},
    {"count", Q, I, kOptional, "How many", {}, {}, "int32"},
    {"direction", Q, I, kOptional, "0 newest first, 1 oldest first", {}, {}, "int32"},
    {"height", Q, I, kOptional, "Start position: height", {}, {}, "int64"},
    {"index", Q, I, kOptional, "Start position: index", {}, {}, "int64"},
};
constexpr Output kQueryTxByAddrOut[] = {VG_LEDGER("ReplyTxInfos", "Hash, height and index of each transaction")};

// The executor's name travels in the query string because the request body is taken up by the
// payload.
constexpr Input kSendTxIn[] = {
    {"execerName", Q, S, kRequired, "Executor name (user.* or a built-in executor)", "user.demo"}};
// The empty schema marks the body as plain bytes. The example is JSON text, so the word hello
// needs its own quotes inside the literal; without them it would not be valid JSON.
constexpr Body kSendTxBody{"application/octet-stream,text/plain", {}, "The payload bytes", "\"hello\""};
// Hash and error message come in the same form and with the same status, so one entry covers both.
constexpr Output kSendTxOut[] = {
    Output{200, Shape::kJsonString, {}, "The transaction's hash, or the error's message, as one JSON string."},
    VG_MISSING,
};

// Shared by deployChain, stopChain and clearChain, which point to this object instead of copying
// it.
constexpr Body kServersBody{"application/json", "ServerList", "The servers"};
// Separate from kEnvelopeOut because a deployment has a second cause for the 500: its task record
// may fail to be stored.
constexpr Output kDeployOut[] = {
    Output{200, Shape::kResult, "Response", "The envelope (indented JSON)."},
    Output{500,
           Shape::kEmpty,
           {},
           "The task record could not be stored, or too many deployment tasks are running (empty body)."},
};
// Used by clearChain, where the 500 has one cause and means that no work was begun, so the request
// can be repeated later.
constexpr Output kEnvelopeOut[] = {
    Output{200, Shape::kResult, "Response", "The envelope (indented JSON)."},
    Output{500, Shape::kEmpty, {}, "Too many deployment tasks are running; nothing started (empty body)."},
};
// Stopping lists no 500, unlike deploying and clearing, which are bound by the number of running
// tasks.
constexpr Output kStopOut[] = {Output{200, Shape::kResult, "Response", "The envelope (indented JSON)."}};

constexpr Input kTaskIn[] = {{"taskId", Q, S, kRequired, "Task identifier", "00000000000000000000000000000000"}};
// The three state words are the same as the enum of TaskStatus in the Task schema; a new state has
// to be added in both places. An error message arrives in the same form, so a client should
// compare with the three words instead of taking any string for a state.
constexpr Output kTaskOut[] = {
    Output{
        200, Shape::kJsonString, {}, "\"process\", \"success\" or \"fail\" as one JSON string, or the error's message."},
    VG_MISSING,
};

// A single choice is still listed, so the document shows that another query name is not accepted.
constexpr Input kInvokeQueryIn[] = {
    {"funcName", H, S, kRequired, "Contract query", "queryOrgById", "queryOrgById"},
    {"orgId", H, S, kOptional, "Organisation identifier"},
};
constexpr Output kInvokeQueryOut[] = {
    VG_LEDGER("Org", "The organisation"),
    Output{200, Shape::kEmpty, {}, "Another funcName: empty body."},
};
constexpr Input kInvokeIn[] = {{"funcName", H, S, kRequired, "Contract function", "createOrg", "createOrg,transfer"}};
// The bar separates two alternative schemas, and the funcName header tells which one a request
// uses. The example is an organisation because kInvokeIn gives createOrg as its example, and it
// holds both fields that the Org schema requires. Change the two examples together, or the API
// page sends a body that does not suit the function.
constexpr Body kInvokeBody{"application/json", "Org|CreditTransfer",
                           "An organisation (createOrg) or a credit transfer (transfer)",
                           R"({"orgId":"o1","orgName":"First"})"};
// Bad input has two outcomes: a body that is not the expected JSON gives 200 with the decoder's
// message, while JSON that decodes but lacks a needed value gives 400. A credit of 0 is refused
// and 1 is accepted, which agrees with the minimum of 1 in the CreditTransfer schema.
constexpr Output kInvokeOut[] = {
    Output{200,
           Shape::kJsonString,
           {},
           "The transaction's hash (or the decoder's message for a body that is not the expected JSON), or the "
           "error's message, as one JSON string."},
    Output{200, Shape::kEmpty, {}, "Another funcName: empty body."},
    Output{400,
           Shape::kEmpty,
           {},
           "createOrg without orgId or orgName; transfer without from or to, or with credit not above 0 (empty "
           "body)."},
};

// Fills the long description with an empty value; an operation that needs one is written out as
// Operation{...}, as in kSendTx. Passing {} for the inputs gives an empty span, and nullptr for
// the body says it is not read.
#define VG_OP(method, id, summary, inputs, body, outputs) \
  Operation { method, id, summary, {}, inputs, body, outputs }

// An array even for one operation, because a Route takes a span with one entry per method.
constexpr Operation kGetAccounts[] = {
    VG_OP("GET", "getAccounts", "List the wallet's accounts", {}, nullptr, kGetAccountsOut)};
constexpr Operation kCreateAccount[] = {
    VG_OP("POST", "createAccount", "Create a wallet account", kCreateAccountIn, nullptr, kWalletAccountOut)};
constexpr Operation kTransfer[] = {
    VG_OP("POST", "transfer", "Send coins from a wallet address", kTransferIn, nullptr, kTransferOut)};
constexpr Operation kSetLabel[] = {
    VG_OP("PUT", "setLabel", "Label a wallet account", kSetLabelIn, nullptr, kSetLabelOut)};
constexpr Operation kGetBalance[] = {
    VG_OP("GET", "getBalance", "Balance of one address", kGetBalanceIn, nullptr, kGetBalanceOut)};
constexpr Operation kImportKey[] = {
    VG_OP("PUT", "importKey", "Import a private key into the wallet", kImportKeyIn, nullptr, kWalletAccountOut)};
constexpr Operation kLock[] = {VG_OP("POST", "lock", "Lock the wallet", {}, nullptr, kReplyOut)};
constexpr Operation kUnLock[] = {
    VG_OP("POST", "unLock", "Unlock the wallet or its tickets", kUnLockIn, nullptr, kUnLockOut)};
constexpr Operation kMergeBalance[] = {VG_OP("POST", "mergeBalance", "Move every wallet balance to one address",
                                             kMergeBalanceIn, nullptr, kMergeBalanceOut)};
constexpr Operation kWalletStatus[] = {VG_OP("GET", "walletStatus", "Wallet status", {}, nullptr, kWalletStatusOut)};
constexpr Operation kWalletListTxs[] = {
    VG_OP("GET", "walletListTxs", "The wallet's transactions", kWalletListTxsIn, nullptr, kWalletListTxsOut)};
constexpr Operation kModifyPwd[] = {
    VG_OP("PUT", "modifyPwd", "Change the wallet password", kModifyPwdIn, nullptr, kModifyPwdOut)};
constexpr Operation kGetPeers[] = {VG_OP("GET", "getPeers", "The node's peers", {}, nullptr, kGetPeersOut)};
constexpr Operation kGetLastHeader[] = {
    VG_OP("GET", "getLastHeader", "Latest block header", {}, nullptr, kGetLastHeaderOut)};
constexpr Operation kGetBlockHashByHeight[] = {
    VG_OP("GET", "getBlockHashByHeight", "Block hash at a height", kHeightIn, nullptr, kBlockHashOut)};
constexpr Operation kGetBlockViewByHash[] = {
    VG_OP("GET", "getBlockViewByHash", "Block overview by hash", kBlockHashIn, nullptr, kBlockViewOut)};
constexpr Operation kGetBlockHeaders[] = {
    VG_OP("GET", "getBlockHeaders", "Headers of a height range", kRangeIn, nullptr, kHeadersOut)};
constexpr Operation kGetBlockList[] = {
    VG_OP("GET", "getBlockList", "Blocks of a height range, converted", kRangeIn, nullptr, kBlockListOut)};
constexpr Operation kQueryTxByHash[] = {
    VG_OP("GET", "queryTxByHash", "A transaction by hash", kQueryTxByHashIn, nullptr, kQueryTxByHashOut)};
constexpr Operation kQueryTxByAddr[] = {
    VG_OP("GET", "queryTxByAddr", "Transactions of an address", kQueryTxByAddrIn, nullptr, kQueryTxByAddrOut)};
// Written out in full because VG_OP has no place for the longer description.
constexpr Operation kSendTx[] = {Operation{
    "POST", "sendTx", "Sign and send a raw payload",
    "The service signs a transaction carrying the body as payload with a fresh secp256k1 key (fee 0.0100) and sends "
    "it.",
    kSendTxIn, &kSendTxBody, kSendTxOut}};
// The server list is the whole input here, so the inputs are empty and the body pointer is set,
// the reverse of most other operations.
constexpr Operation kDeployChain[] = {
    VG_OP("POST", "deployChain", "Deploy the ledger to servers", {}, &kServersBody, kDeployOut)};
constexpr Operation kStopChain[] = {
    VG_OP("POST", "stopChain", "Stop the ledger on servers", {}, &kServersBody, kStopOut)};
constexpr Operation kClearChain[] = {
    VG_OP("POST", "clearChain", "Remove the ledger's files from servers", {}, &kServersBody, kEnvelopeOut)};
constexpr Operation kGetTaskStatus[] = {
    VG_OP("GET", "getTaskStatus", "State of a deployment task", kTaskIn, nullptr, kTaskOut)};
// POST comes first and GET second because the route's methods read "POST,GET"; swapping one side
// alone would break the pairing by position. Both methods lead to the same controller action.
constexpr Operation kInvoke[] = {
    Operation{"POST", "invoke", "Run a credit-blacklist contract action",
              "funcName createOrg takes an organisation, transfer a credit transfer between organisations. The "
              "service signs the action with a fresh key and sends it.",
              kInvokeIn, &kInvokeBody, kInvokeOut},
    VG_OP("GET", "invokeQuery", "Query the credit-blacklist contract", kInvokeQueryIn, nullptr, kInvokeQueryOut),
};

#undef VG_OP
#undef VG_MISSING
#undef VG_LEDGER

// The prefix is joined as a literal, so "/account/transfer" becomes "/v1/account/transfer" and the
// path argument must be a literal too. Taking the address of Bind<C, &C::A> compiles it, and with
// it the size check on the controller, but creates no controller: that waits until the pointer is
// called with the services.
#define VG_ROUTE(path, methods, C, A, tag, ops) \
  Route { "/v1" path, methods, &Bind<C, &C::A>, tag, ops }

// To add a route, define its operations above and add a row whose methods match them in number and
// order. Letter case counts in a path: the row "/tx/sendTX" ends in a capital X although its
// operation is called sendTx, so a request to "/v1/tx/sendTx" does not match it.
const Route kRoutes[] = {
    VG_ROUTE("/account/getAccounts", "GET", AccountController, GetAccounts, "account", kGetAccounts),
    VG_ROUTE("/account/createAccount", "POST", AccountController, CreateAccount, "account", kCreateAccount),
    VG_ROUTE("/account/transfer", "POST", AccountController, Transfer, "account", kTransfer),
    VG_ROUTE("/account/setLabel", "PUT", AccountController, SetLabel, "account", kSetLabel),
    VG_ROUTE("/account/getBalance", "GET", AccountController, GetBalance, "account", kGetBalance),
    VG_ROUTE("/account/importKey", "PUT", AccountController, ImportKey, "account", kImportKey),
    VG_ROUTE("/wallet/lock", "POST", WalletController, Lock, "wallet", kLock),
    VG_ROUTE("/wallet/unLock", "POST", WalletController, UnLock, "wallet", kUnLock),
    VG_ROUTE("/wallet/mergeBalance", "POST", WalletController, MergeBalance, "wallet", kMergeBalance),
    VG_ROUTE("/wallet/walletStatus", "GET", WalletController, WalletStatus, "wallet", kWalletStatus),
    VG_ROUTE("/wallet/walletListTxs", "GET", WalletController, WalletListTxs, "wallet", kWalletListTxs),
    VG_ROUTE("/wallet/modifyPwd", "PUT", WalletController, ModifyPwd, "wallet", kModifyPwd),
    VG_ROUTE("/peer/getPeers", "GET", PeerController, GetPeers, "peer", kGetPeers),
    VG_ROUTE("/block/getLastHeader", "GET", BlockController, GetLastHeader, "block", kGetLastHeader),
    VG_ROUTE("/block/getBlockHashByHeight", "GET", BlockController, GetBlockHashByHeight, "block",
             kGetBlockHashByHeight),
    VG_ROUTE("/block/getBlockViewByHash", "GET", BlockController, GetBlockViewByHash, "block", kGetBlockViewByHash),
    VG_ROUTE("/block/getBlockHeaders", "GET", BlockController, GetBlockHeaders, "block", kGetBlockHeaders),
    VG_ROUTE("/block/getBlockList", "GET", BlockController, GetBlockList, "block", kGetBlockList),
    VG_ROUTE("/tx/queryTxByHash", "GET", TxController, QueryTxByHash, "tx", kQueryTxByHash),
    VG_ROUTE("/tx/queryTxByAddr", "GET", TxController, QueryTxByAddr, "tx", kQueryTxByAddr),
    VG_ROUTE("/tx/sendTX", "POST", TxController, SendTx, "tx", kSendTx),
    VG_ROUTE("/server/deployChain", "POST", ServerController, DeployChain, "server", kDeployChain),
    VG_ROUTE("/server/stopChain", "POST", ServerController, StopChain, "server", kStopChain),
    VG_ROUTE("/server/clearChain", "POST", ServerController, ClearChain, "server", kClearChain),
    VG_ROUTE("/task/getTaskStatus", "GET", TaskController, GetTaskStatus, "task", kGetTaskStatus),
    VG_ROUTE("/contract/invoke", "POST,GET", ContractController, Invoke, "contract", kInvoke),
};

#undef VG_ROUTE

}  // namespace

// The span views the static table without copying it, so it and the text it leads to stay valid
// for the whole run.
std::span<const Route> Routes() { return kRoutes; }

}  // namespace vg::routers
