// The routes of /v1/tx (TxController).
#include "controllers/tx_controller.hpp"
#include "routers/route_parts.hpp"
#include "routers/tx_wait_parts.hpp"

namespace vg::routers {
namespace {

using controllers::TxController;
using enum From;
using enum Type;

// Builds the entries for the paths under /v1/tx. Each function returns a Route that joins a path
// and an access scope to a TxController action and describes its inputs and answers; TxRoutes
// collects them for the caller. No request is handled here and no state is kept. The reading
// routes use plain Bind, while the sending one goes through WaitingFor, WithTxWait and finally
// WithIdempotencyKey. Binding and description are separate members of a Route, so a change to what
// an action accepts or answers has to be made in its description as well.
constexpr std::string_view kTag = "tx";

// Status 200 is listed twice because isRawHex decides the shape of the body. A client must
// therefore go by what it asked for, not by the status, to know how to read the answer; with
// isRawHex true, even a failed node call comes as a JSON string under 200.
Route QueryTxByHash() {
  return {.path = "/v1/tx/queryTxByHash",
          .tag = kTag,
          .scope = http::kScopeRead,
          .bind = Bind<TxController, &TxController::QueryTxByHash>,
          .operations = {{
              .method = "GET",
              .operation_id = "queryTxByHash",
              .summary = "A transaction by hash",
              .inputs =
                  {
                      {"txHash", kQuery, kString, kRequired,
                       "Transaction hash, taken from hash of transfer's answer or from sendTX's answer", kExampleHash},
                      {"isRawHex", kQuery, kString, kRequired, "true: the raw hex encoding as one JSON string", "false",
                       kBoolWords},
                  },
              .outputs =
                  {
                      Output{200, Shape::kResult, "TxDetailResult",
                             "isRawHex false: the converted transaction with its receipt (indented JSON)."},
                      Output{200,
                             Shape::kJsonString,
                             {},
                             "isRawHex true: the hex encoding as one JSON string. When the node call fails: the "
                             "error's message as one JSON string."},
                      MissingInput(),
                  },
          }}};
}

// The input rows are positional: after the description come the example, the accepted words and
// the format. The two {} hold the first two of these places; with one of them dropped, "int32"
// would be taken as the accepted words. No input is required, so MissingInput is not among the
// answers.
Route QueryTxByAddr() {
  return {.path = "/v1/tx/queryTxByAddr",
          .tag = kTag,
          .scope = http::kScopeRead,
          .bind = Bind<TxController, &TxController::QueryTxByAddr>,
          .operations = {{
              .method = "GET",
              .operation_id = "queryTxByAddr",
              .summary = "Transactions of an address",
              .inputs =
                  {
                      {"addr", kQuery, kString, kOptional, "Address, for example acc.addr of createAccount's answer"},
                      {"flag", kQuery, kInteger, kOptional, "0 all, 1 sent, 2 received", {}, {}, "int32"},
                      {"count", kQuery, kInteger, kOptional, "How many", {}, {}, "int32"},
                      {"direction", kQuery, kInteger, kOptional, "0 newest first, 1 oldest first", {}, {}, "int32"},
                      {"height", kQuery, kInteger, kOptional, "Start position: height", {}, {}, "int64"},
                      {"index", kQuery, kInteger, kOptional, "Start position: index", {}, {}, "int64"},
                  },
              .outputs = LedgerAnswers("ReplyTxInfos", "Hash, height and index of each transaction"),
          }}};
}

// WaitingFor and WithTxWait belong together: the first makes the handler wait, the second
// describes the waitSeconds input and its 400 and 429 answers. WithTxWait skips operations that
// are not POST, so with another method here the handler would still wait but the input would go
// undescribed. Its answers are appended after the ones listed here, and its 400 text starts with
// "Or" to read on from them.
Route SendTx() {
  return WithTxWait(
      {.path = "/v1/tx/sendTX",
       .tag = kTag,
       .scope = http::kScopeSend,
       .bind = WaitingFor<Bind<TxController, &TxController::SendTx>>,
       .operations = {{
           .method = "POST",
           .operation_id = "sendTx",
           .summary = "Sign and send a raw payload",
           .description = "The service signs a transaction carrying the body as payload with a fresh secp256k1 "
                          "key (fee 0.0100) and sends it.",
           .inputs = {{"execerName", kQuery, kString, kRequired, "Executor name (user.* or a built-in executor)",
                       "user.demo"}},
           .body = Body{"application/octet-stream,text/plain", {}, "The payload bytes", "\"hello\""},
           .outputs =
               {
                   Output{200,
                          Shape::kJsonString,
                          {},
                          "The transaction's hash, or the error's message, as one JSON string.",
                          kExampleHashAnswer},
                   MissingInput(),
               },
       }}});
}

// Uses plain Bind although it takes waitSeconds, because there is no send to wrap: the action does
// its own waiting. WithTxWait would add nothing to a GET, so the input and the 400 and 429 answers
// are written out here. Confirmations count the transaction's own block: at height 118 with a last
// height of 120 there are 120 - 118 + 1 = 3, and a transaction in the last block has 1, which
// already meets the default.
Route GetTxStatus() {
  return {.path = "/v1/tx/getTxStatus",
          .tag = kTag,
          .scope = http::kScopeRead,
          .bind = Bind<TxController, &TxController::GetTxStatus>,
          .operations = {{
              .method = "GET",
              .operation_id = "getTxStatus",
              .summary = "Where a transaction stands, waiting for its inclusion when asked",
              .description = "Included: its height, index, block time, confirmations (the last height - height + 1) "
                             "and its receipt's kind (ok: ExecOk). With waitSeconds, answers as soon as it is "
                             "included with at least `confirmations`, or after waitSeconds with its state then; the "
                             "gateway's one chain follower does the waiting for every request.",
              .inputs =
                  {
                      {"txHash", kQuery, kString, kRequired,
                       "Transaction hash, taken from sendTX's or transfer's answer", kExampleHash},
                      {"waitSeconds",
                       kQuery,
                       kInteger,
                       kOptional,
                       "Seconds to wait, 0 (the default) to MaxTxWait",
                       {},
                       {},
                       "int64"},
                      {"confirmations",
                       kQuery,
                       kInteger,
                       kOptional,
                       "Confirmations to wait for (default 1)",
                       {},
                       {},
                       "int64"},
                  },
              .outputs =
                  {
                      Output{200, Shape::kJson, "TxStatus",
                             "The transaction's state (application/json, compact); the fields after state only "
                             "when included."},
                      Output{400,
                             Shape::kEmpty,
                             {},
                             "txHash missing (empty body); or txHash, waitSeconds or confirmations malformed: an "
                             "application/problem+json problem."},
                      Output{429,
                             Shape::kProblem,
                             {},
                             "MaxTxWaiters requests already wait; Retry-After says when to try again."},
                      Output{502, Shape::kProblem, {}, "The node did not answer the transaction's lookup."},
                  },
          }}};
}

}  // namespace

// The route functions are local to this file, so a new one takes effect only once it is listed
// here. WithIdempotencyKey goes around SendTx alone, the one route here that sends a transaction,
// and it receives the route with waitSeconds already added.
std::vector<Route> TxRoutes() {
  return {QueryTxByHash(), QueryTxByAddr(), WithIdempotencyKey(SendTx(), true), GetTxStatus()};
}

}  // namespace vg::routers
