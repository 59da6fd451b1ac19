// The routes of /v1/contract (ContractController): the credit-blacklist contract.
#include "controllers/contract_controller.hpp"
#include "routers/route_parts.hpp"
#include "routers/tx_wait_parts.hpp"

namespace vg::routers {
namespace {

using controllers::ContractController;
using enum From;
using enum Type;

// One action takes both methods: POST runs a contract function, GET a query.
Route Invoke() {
  // The scope belongs to the route, so the GET query is documented with the same x-scope as the
  // POST. "Org|CreditTransfer" is split at '|' into a oneOf of two schema references, and both
  // names must exist among the component schemas. The body example must parse as JSON, or
  // OpenApiDocument fails as a whole. The inputs are headers because OperationOf refuses form
  // fields next to a raw body. The POST's two 200 outputs merge into one response: their
  // descriptions are joined with a space, and the empty one adds no content, so application/json
  // remains.
  return WithTxWait({
      .path = "/v1/contract/invoke",
      .tag = "contract",
      .scope = http::kScopeSend,
      .bind = WaitingFor<Bind<ContractController, &ContractController::Invoke>>,
      .operations =
          {
              {
                  .method = "POST",
                  .operation_id = "invoke",
                  .summary = "Run a credit-blacklist contract action",
                  .description = "funcName createOrg takes an organisation, transfer a credit transfer between "
                                 "organisations. The service signs the action with a fresh key and sends it.",
                  .inputs = {{"funcName", kHeader, kString, kRequired, "Contract function", "createOrg",
                              "createOrg,transfer"}},
                  .body = Body{"application/json", "Org|CreditTransfer",
                               "An organisation (createOrg) or a credit transfer (transfer)",
                               R"({"orgId":"o1","orgName":"First"})"},
                  .outputs =
                      {
                          Output{200,
                                 Shape::kJsonString,
                                 {},
                                 "The transaction's hash (or the decoder's message for a body that is not the "
                                 "expected JSON), or the error's message, as one JSON string.",
                                 kExampleHashAnswer},
                          Output{200, Shape::kEmpty, {}, "Another funcName: empty body."},
                          Output{400,
                                 Shape::kEmpty,
                                 {},
                                 "createOrg without orgId or orgName; transfer without from or to, or with credit "
                                 "not above 0 (empty body)."},
                      },
              },
              {
                  .method = "GET",
                  .operation_id = "invokeQuery",
                  .summary = "Query the credit-blacklist contract",
                  .inputs =
                      {
                          {"funcName", kHeader, kString, kRequired, "Contract query", "queryOrgById", "queryOrgById"},
                          {"orgId", kHeader, kString, kOptional,
                           "Organisation identifier, the orgId of an earlier createOrg (o1 after the createOrg "
                           "example)"},
                      },
                  .outputs = LedgerAnswers("Org", "The organisation",
                                           {Output{200, Shape::kEmpty, {}, "Another funcName: empty body."}}),
              },
          },
  });
}

}  // namespace

// WithTxWait has already been applied inside Invoke when WithIdempotencyKey receives the route.
// Both methods stay in this one entry because OpenApiDocument keys its paths by the path text: a
// second Route with the same path would replace the first in the document, and its operation would
// be lost there.
std::vector<Route> ContractRoutes() { return {WithIdempotencyKey(Invoke(), true)}; }

}  // namespace vg::routers
