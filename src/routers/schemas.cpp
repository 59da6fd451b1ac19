#include "routers/schemas.hpp"

#include <string_view>
#include <typeindex>
#include <vector>

#include "chain/tx_status.hpp"
#include "contract/blacklist.hpp"
#include "convert/results.hpp"
#include "deploy/probe.hpp"
#include "deploy/response.hpp"
#include "deploy/server.hpp"
#include "routers/record_schema.hpp"
#include "rpc/records.hpp"
#include "tasks/task.hpp"
#include "tasks/task_detail.hpp"

namespace vg::routers {
namespace {

// What a named schema adds to its record's fields.
struct SchemaDoc {
  std::string_view description;
  bool nullable = false;  // where the record is a member, null may stand for it
};

struct NamedSchema {
  std::string_view name;
  std::type_index type;
  json::Value (*schema)(const SchemaNames&);
  SchemaDoc doc;
};

template <class T>
NamedSchema Named(std::string_view name, SchemaDoc doc = {}) {
  return NamedSchema{name, typeid(T), &RecordSchema<T>, doc};
}

// The records the route table names, each under its name in the document.
std::vector<NamedSchema> Records() {
  return {
      Named<rpc::Header>("Header"),
      Named<rpc::ReplyHash>("ReplyHash"),
      Named<rpc::ReplyHashes>("ReplyHashes"),
      Named<rpc::CommandReply>("Reply"),
      Named<rpc::BlockOverview>("BlockOverview"),
      Named<rpc::Headers>("Headers"),
      Named<rpc::Signature>("Signature", {.nullable = true}),
      Named<convert::TxResult>("TxResult"),
      Named<convert::AccountResult>("AccountResult"),
      Named<convert::ReceiptLog>("ReceiptLog"),
      Named<convert::ReceiptData>("ReceiptData", {.nullable = true}),
      Named<convert::BlockResult>("BlockResult", {.nullable = true}),
      Named<convert::BlockDetailsResult>("BlockDetailsResult"),
      Named<rpc::Peer>("Peer"),
      Named<rpc::PeerList>("PeerList"),
      Named<convert::WalletResult>("WalletResult"),
      Named<convert::AccountsResult>("AccountsResult"),
      Named<rpc::WalletStatus>("WalletStatus"),
      Named<convert::WalletTxDetailsResult>("WalletTxDetailsResult"),
      Named<convert::TxDetailResult>("TxDetailResult"),
      Named<rpc::ReplyTxInfos>("ReplyTxInfos"),
      Named<deploy::Server>("Server"),
      Named<deploy::ServerList>("ServerList"),
      Named<tasks::Task>("Task"),
      Named<deploy::ServerProbe>("ServerProbe", {.description = "What a deployment would meet on one server"}),
      Named<deploy::ProbeReport>("ProbeReport", {.description = "The servers' checks, in list order"}),
      Named<tasks::StepDetail>("StepDetail"),
      Named<tasks::ServerDetail>("ServerDetail"),
      Named<tasks::DetailRecap>("DetailRecap"),
      Named<tasks::TaskDetail>("TaskDetail", {.description = "Every server's steps of a deploy, stop or clear"}),
      Named<deploy::Response>("Response", {.description = "Envelope of the deployment endpoints"}),
      Named<contract::Org>("Org"),
      Named<contract::Transaction>("CreditTransfer"),
      Named<chain::TxStatus>("TxStatus"),
  };
}

// The schemas that are not records.
constexpr std::string_view kTexts = R"json({
  "ErrorText": {
    "type": "string",
    "description": "The failure's message (a node error text, a transport or decoding error) as one JSON string."
  },
  "Problem": {
    "type": "object",
    "description": "An RFC 9457 problem: the answer of a newer route or header that fails.",
    "properties": {
      "type": {"type": "string", "description": "about:blank: the status says it all", "example": "about:blank"},
      "title": {"type": "string", "example": "Bad Request"},
      "status": {"type": "integer", "example": 400},
      "detail": {"type": "string", "description": "What was wrong, in plain words"}
    },
    "required": ["type", "title", "status", "detail"]
  }
})json";

}  // namespace

Result<json::Object> ComponentSchemas() {
  auto texts = json::Parse(kTexts);
  if (!texts || !texts->is_object()) return Fail("the schemas of texts are not a JSON object");
  json::Object schemas = std::move(texts->as_object());
  const auto records = Records();
  SchemaNames names;
  for (const auto& r : records) {
    if (!names.emplace(r.type, r.name).second) return Fail("a record named twice: " + std::string(r.name));
  }
  for (const auto& r : records) {
    json::Value schema = r.schema(names);
    auto& object = schema.as_object();
    if (!r.doc.description.empty()) object["description"] = r.doc.description;
    if (r.doc.nullable) object["nullable"] = true;
    if (!schemas.emplace(std::string(r.name), std::move(schema)).second)
      return Fail("a schema named twice: " + std::string(r.name));
  }
  return schemas;
}

}  // namespace vg::routers
