// The routes of /v1/tx (TxController).
#include "controllers/tx_controller.hpp"
#include "routers/route_parts.hpp"

namespace vg::routers {
namespace {

using controllers::TxController;
using enum From;
using enum Type;

constexpr std::string_view kTag = "tx";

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

Route SendTx() {
  return {.path = "/v1/tx/sendTX",
          .tag = kTag,
          .scope = http::kScopeSend,
          .bind = Bind<TxController, &TxController::SendTx>,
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
          }}};
}

}  // namespace

std::vector<Route> TxRoutes() { return {QueryTxByHash(), QueryTxByAddr(), SendTx()}; }

}  // namespace vg::routers
