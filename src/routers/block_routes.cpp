// The routes of /v1/block (BlockController).
#include "controllers/block_controller.hpp"
#include "routers/route_parts.hpp"

namespace vg::routers {
namespace {

using controllers::BlockController;
using enum From;
using enum Type;

// OperationOf writes this text into the tags array of each block operation. It has to match the
// "block" entry of kTags in openapi.cpp, or the description there no longer belongs to these
// operations.
constexpr std::string_view kTag = "block";

// The height range of getBlockHeaders and getBlockList.
std::vector<Input> RangeInputs() {
  // The fields run name, place, type, required, description, example, choices, format. The
  // examples "0" and "1" become JSON numbers because the heights are kInteger, while detail is
  // kString, so its example stays the string "false". The word list is split at commas into the
  // schema's enum.
  return {
      {"startHeight", kQuery, kInteger, kRequired, "First height", "0", {}, "int64"},
      {"endHeight", kQuery, kInteger, kRequired, "Last height", "1", {}, "int64"},
      {"detail", kQuery, kString, kRequired, "With details", "false", kBoolWords},
  };
}

// The designated initializers must keep the order in which Route and Operation declare their
// members, or the code does not compile.
Route GetLastHeader() {
  return {.path = "/v1/block/getLastHeader",
          .tag = kTag,
          .scope = http::kScopeRead,
          .bind = Bind<BlockController, &BlockController::GetLastHeader>,
          .operations = {{
              .method = "GET",
              .operation_id = "getLastHeader",
              .summary = "Latest block header",
              .outputs = LedgerAnswers("Header", "The header"),
          }}};
}

// The height travels as a query parameter. ExampleValue parses its example "0", so the document
// shows the number 0 and not a string.
Route GetBlockHashByHeight() {
  return {.path = "/v1/block/getBlockHashByHeight",
          .tag = kTag,
          .scope = http::kScopeRead,
          .bind = Bind<BlockController, &BlockController::GetBlockHashByHeight>,
          .operations = {{
              .method = "GET",
              .operation_id = "getBlockHashByHeight",
              .summary = "Block hash at a height",
              .inputs = {{"height", kQuery, kInteger, kRequired, "Block height", "0", {}, "int64"}},
              .outputs = LedgerAnswers("ReplyHash", "The block hash", {MissingInput()}),
          }}};
}

// The hash has neither choices nor a format, so its documented schema says only "string".
Route GetBlockViewByHash() {
  return {
      .path = "/v1/block/getBlockViewByHash",
      .tag = kTag,
      .scope = http::kScopeRead,
      .bind = Bind<BlockController, &BlockController::GetBlockViewByHash>,
      .operations = {{
          .method = "GET",
          .operation_id = "getBlockViewByHash",
          .summary = "Block overview by hash",
          .inputs = {{"blockHash", kQuery, kString, kRequired,
                      "Block hash, taken from hash of getBlockHashByHeight's or getLastHeader's answer", kExampleHash}},
          .outputs = LedgerAnswers("BlockOverview", "Header, transaction count and hashes", {MissingInput()}),
      }}};
}

Route GetBlockHeaders() {
  return {.path = "/v1/block/getBlockHeaders",
          .tag = kTag,
          .scope = http::kScopeRead,
          .bind = Bind<BlockController, &BlockController::GetBlockHeaders>,
          .operations = {{
              .method = "GET",
              .operation_id = "getBlockHeaders",
              .summary = "Headers of a height range",
              .inputs = RangeInputs(),
              .outputs = LedgerAnswers("Headers", "The headers", {MissingInput()}),
          }}};
}

// Takes the same inputs as GetBlockHeaders, so a change to RangeInputs alters both operations.
Route GetBlockList() {
  return {
      .path = "/v1/block/getBlockList",
      .tag = kTag,
      .scope = http::kScopeRead,
      .bind = Bind<BlockController, &BlockController::GetBlockList>,
      .operations = {{
          .method = "GET",
          .operation_id = "getBlockList",
          .summary = "Blocks of a height range, converted",
          .inputs = RangeInputs(),
          .outputs = LedgerAnswers("BlockDetailsResult",
                                   "Blocks with transactions and receipts, amounts as amount text", {MissingInput()}),
      }}};
}

}  // namespace

// A route function missing from this list is unreachable, as the functions above are local to this
// file. The order does not show in the document, whose paths are sorted by key:
// getBlockHashByHeight comes before getLastHeader there.
std::vector<Route> BlockRoutes() {
  return {GetLastHeader(), GetBlockHashByHeight(), GetBlockViewByHash(), GetBlockHeaders(), GetBlockList()};
}

}  // namespace vg::routers
