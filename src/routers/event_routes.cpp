// The routes of /v1/events (EventController): the chain as Server-Sent Events.
#include "controllers/event_controller.hpp"
#include "routers/route_parts.hpp"

namespace vg::routers {
namespace {

using controllers::EventController;
using enum From;
using enum Type;

// Has internal linkage, so it does not clash with the kTag of the block routes.
constexpr std::string_view kTag = "events";

// Appended to the 200 description of each stream. The leading space is needed: the text before it
// ends in a full stop, and the two are joined without a separator.
constexpr std::string_view kCommonEvents =
    " `event: shutdown` (data `{}`): the gateway is stopping; reconnect, to another one if there is one, and the "
    "stream resumes from the last id. `event: lag` (data `{\"height\":H}`): this subscriber fell behind (its queue "
    "of EventQueue events was full) and is closed; resume with `fromHeight=H`. A comment line (`:`) is sent after "
    "15 s without an event.";

// Both inputs are heights, hence int64. They are optional, and Parameter writes an example only
// for a required input, so the example is left empty. By their descriptions, Last-Event-ID 12
// starts the stream at 13, while fromHeight=12 starts it at 12 itself; when both come, the header
// wins.
std::vector<Input> ResumeInputs() {
  return {
      {"Last-Event-ID",
       kHeader,
       kInteger,
       kOptional,
       "The last height received (EventSource sends it when it reconnects): the stream starts after it",
       {},
       {},
       "int64"},
      {"fromHeight",
       kQuery,
       kInteger,
       kOptional,
       "The first height to send (replayed from the node, then live); Last-Event-ID comes first",
       {},
       {},
       "int64"},
  };
}

// The schema field stays empty because Responses gives a kProblem output the Problem schema
// whatever the field holds. The 400 is later merged with the HTTP layer's own 400: that one adds
// its sentence to the description but no content, so application/problem+json stays.
std::vector<Output> StreamRefusals() {
  return {
      Output{400, Shape::kProblem, {}, "An input is malformed."},
      Output{429, Shape::kProblem, {}, "MaxSubscribers subscribers are connected; Retry-After says when to try again."},
      Output{503, Shape::kProblem, {}, "The gateway is not following the chain."},
  };
}

// Builds the full answer list of a stream: the 200 with its event texts, then the refusals. The
// example is copied into the document as plain text, not parsed as JSON, so it can show raw event
// lines.
std::vector<Output> StreamAnswers(std::string description, std::string_view example) {
  std::vector<Output> out{Output{200, Shape::kEventStream, {}, std::move(description), example}};
  // The loop keeps the temporary vector alive until it ends, so its elements can be moved from.
  for (auto& r : StreamRefusals()) out.push_back(std::move(r));
  return out;
}

// The example is one whole event: id, event and data lines, closed by the blank line that ends an
// event in the Server-Sent Events format. The first literal is turned into a std::string so that
// the common text can be appended with +.
Route Headers() {
  return {.path = "/v1/events/headers",
          .tag = kTag,
          .bind = Bind<EventController, &EventController::Headers>,
          .operations = {{
              .method = "GET",
              .operation_id = "streamHeaders",
              .summary = "New block headers as they come (Server-Sent Events)",
              .description = "One poll of the node per gateway serves every subscriber. Resumable: with "
                             "Last-Event-ID or fromHeight the headers after that height are replayed from the node "
                             "first, then the stream goes on live, with no gap and no repeat.",
              .inputs = ResumeInputs(),
              .outputs = StreamAnswers(
                  std::string("`event: header`, `id:` the height, data the header as getLastHeader answers it "
                              "(compact JSON). `event: reset` (data `{\"height\":H}`): the resume was more than "
                              "MaxEventReplay heights back; the stream goes on live after H.") +
                      std::string(kCommonEvents),
                  "id: 12\nevent: header\ndata: {\"version\":0,\"parentHash\":\"0x...\",\"txHash\":\"0x...\","
                  "\"stateHash\":\"0x...\",\"height\":12,\"blockTime\":1600000000,\"txCount\":1,\"hash\":\"0x...\"}"
                  "\n\n"),
          }}};
}

Route Blocks() {
  // ResumeInputs returns a new vector on each call, so adding detail here leaves the inputs of
  // streamHeaders as they are.
  auto inputs = ResumeInputs();
  // Optional here, unlike the detail of the block range routes, so it carries no example; the
  // choices still become the schema's enum.
  inputs.push_back(
      {"detail", kQuery, kString, kOptional, "With transactions and receipts (default false)", {}, kBoolWords});
  // The inputs are moved into the operation below, so nothing may be added to them after this
  // point.
  return {.path = "/v1/events/blocks",
          .tag = kTag,
          .bind = Bind<EventController, &EventController::Blocks>,
          .operations = {{
              .method = "GET",
              .operation_id = "streamBlocks",
              .summary = "New blocks as they come (Server-Sent Events)",
              .description = "As streamHeaders, with each new block as one item of getBlockList's answer.",
              .inputs = std::move(inputs),
              .outputs = StreamAnswers(
                  std::string("`event: block`, `id:` the height, data one item of getBlockList's answer (compact "
                              "JSON). `event: reset` as on streamHeaders.") +
                      std::string(kCommonEvents),
                  "id: 12\nevent: block\ndata: {\"block\":{...},\"receipts\":[...]}\n\n"),
          }}};
}

// Only txHash is required, so it is the one parameter documented with an example. The example
// stream follows the default of one confirmation: a state event with confirmations 1, then the end
// event with state included. Each of the two closes with its own blank line.
Route Tx() {
  return {.path = "/v1/events/tx",
          .tag = kTag,
          .bind = Bind<EventController, &EventController::Tx>,
          .operations = {{
              .method = "GET",
              .operation_id = "streamTx",
              .summary = "A transaction's inclusion and confirmations (Server-Sent Events)",
              .inputs =
                  {
                      {"txHash", kQuery, kString, kRequired, "The transaction's hash", kExampleHash},
                      {"confirmations",
                       kQuery,
                       kInteger,
                       kOptional,
                       "Confirmations to follow (default 1): one state event each",
                       {},
                       {},
                       "int32"},
                      {"waitSeconds",
                       kQuery,
                       kInteger,
                       kOptional,
                       "How long to wait for the inclusion (0 to MaxTxWait, default MaxTxWait)",
                       {},
                       {},
                       "int32"},
                  },
              .outputs = StreamAnswers(
                  std::string("`event: state`, data the getTxStatus object: once when the transaction is "
                              "included, then once per confirmation up to `confirmations`. `event: end` (data "
                              "`{\"state\":\"included\"|\"notFound\"}`) closes the stream: after the last "
                              "confirmation, or at waitSeconds when it was not included.") +
                      std::string(kCommonEvents),
                  "event: state\ndata: {\"txHash\":\"0x...\",\"state\":\"included\",\"height\":12,\"index\":0,"
                  "\"blockTime\":1600000000,\"confirmations\":1,\"ok\":true,\"receiptTy\":2}\n\nevent: end\ndata: "
                  "{\"state\":\"included\"}\n\n"),
          }}};
}

}  // namespace

// Each function builds its Route anew on every call, so callers get lists that share no state.
std::vector<Route> EventRoutes() { return {Headers(), Blocks(), Tx()}; }

}  // namespace vg::routers
