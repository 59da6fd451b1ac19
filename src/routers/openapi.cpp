#include "routers/openapi.hpp"

#include <algorithm>
#include <string_view>

#include "app/strings.hpp"
#include "json/json.hpp"
#include "routers/schemas.hpp"

namespace vg::routers {
namespace {

using json::Array;
using json::Object;
using json::Value;

constexpr std::string_view kTextPlain = "text/plain; charset=utf-8";
constexpr std::string_view kJson = "application/json; charset=utf-8";

// The comma- or '|'-separated pieces of a list, in order.
std::vector<std::string_view> Split(std::string_view list, char sep) {
  // The pieces are views into the caller's text and must not outlive it.
  std::vector<std::string_view> parts;
  while (!list.empty()) {
    auto at = list.find(sep);
    parts.push_back(list.substr(0, at));
    // An empty list gives no pieces, and a separator at the end adds none: "GET," gives just
    // "GET". An empty piece in the middle is kept, so "a,,b" gives three.
    list = at == std::string_view::npos ? std::string_view{} : list.substr(at + 1);
  }
  return parts;
}

Value Ref(std::string_view schema) { return Object{{"$ref", "#/components/schemas/" + std::string(schema)}}; }

std::string_view TypeName(Type t) {
  switch (t) {
    case Type::kInteger: return "integer";
    case Type::kNumber: return "number";
    case Type::kBoolean: return "boolean";
    case Type::kString: break;
  }
  return "string";
}

// An example in its JSON type: "1.5" is the number 1.5 for a number input.
Value ExampleValue(const Input& in) {
  // An example that does not parse as a number falls through and is returned as the text it is.
  if (in.type == Type::kInteger || in.type == Type::kNumber) {
    if (auto v = json::Parse(in.example); v && v->is_number()) return *v;
  }
  // Any text other than "true" counts as false.
  if (in.type == Type::kBoolean) return in.example == "true";
  return in.example;
}

// Choices become an enum list: "a,b" gives ["a", "b"]. Format and enum are left out when the table
// has none.
Value InputSchema(const Input& in) {
  Object schema{{"type", TypeName(in.type)}};
  if (!in.format.empty()) schema["format"] = in.format;
  if (!in.choices.empty()) {
    Array choices;
    for (auto c : Split(in.choices, ',')) choices.emplace_back(c);
    schema["enum"] = std::move(choices);
  }
  return schema;
}

Value Parameter(const Input& in) {
  // Form inputs do not get here, as OperationOf leaves them to FormBody; whatever is not a header
  // is therefore described as a query parameter.
  Object p{{"name", in.name},
           {"in", in.from == From::kHeader ? "header" : "query"},
           {"required", in.required},
           {"description", in.description},
           {"schema", InputSchema(in)}};
  // An optional parameter gets no example, even when the table holds one.
  if (in.required && !in.example.empty()) p["example"] = ExampleValue(in);
  return p;
}

// The form fields of an operation as one urlencoded request body.
Value FormBody(std::span<const Input> inputs) {
  Object properties;
  Array required;
  Object example;
  for (const auto& in : inputs) {
    // The other inputs are already listed as parameters by OperationOf.
    if (in.from != From::kForm) continue;
    Object schema = InputSchema(in).as_object();
    schema["description"] = in.description;
    // Swagger UI fills each form field with its example, and a field without
    // one with a made-up value ("string", true) that it then sends: an empty
    // example keeps an optional field empty, and an empty field is not sent.
    schema["example"] = in.required ? ExampleValue(in) : Value("");
    properties[std::string(in.name)] = std::move(schema);
    // The example of the whole body holds the required fields alone, in line with the empty
    // examples of the optional ones.
    if (in.required) {
      required.emplace_back(in.name);
      example[std::string(in.name)] = ExampleValue(in);
    }
  }
  Object schema{{"type", "object"}, {"properties", std::move(properties)}};
  // OpenAPI 3.0 does not allow an empty required list, so the member is left out when all fields
  // are optional.
  if (!required.empty()) schema["required"] = std::move(required);
  Object media{{"schema", std::move(schema)}};
  if (!example.empty()) media["example"] = std::move(example);
  return Object{{"required", true}, {"content", Object{{"application/x-www-form-urlencoded", std::move(media)}}}};
}

// Picks the schema from the number of names given. None: a plain string, or binary content for
// application/octet-stream. One: a reference to that component. Several, as in "A|B": a oneOf with
// a reference for each.
Value BodySchema(const Body& b, std::string_view media_type) {
  if (b.schema.empty()) {
    if (media_type == "application/octet-stream") return Object{{"type", "string"}, {"format", "binary"}};
    return Object{{"type", "string"}};
  }
  auto alternatives = Split(b.schema, '|');
  if (alternatives.size() == 1) return Ref(alternatives[0]);
  Array one_of;
  for (auto a : alternatives) one_of.push_back(Ref(a));
  return Object{{"oneOf", std::move(one_of)}};
}

// Describes the same body once per accepted media type, each with the same example. An example
// that is not valid JSON fails the whole document, so a mistake in the table shows up instead of
// being published.
[[nodiscard]] Result<Value> RawBody(const Body& b) {
  Object content;
  for (auto media_type : Split(b.media_types, ',')) {
    Object media{{"schema", BodySchema(b, media_type)}};
    if (!b.example.empty()) {
      auto example = json::Parse(b.example);
      if (!example) return Fail("the body example is not JSON: " + std::string(b.example));
      media["example"] = *std::move(example);
    }
    content[std::string(media_type)] = std::move(media);
  }
  return Object{{"required", true}, {"description", b.description}, {"content", std::move(content)}};
}

// Adds one answer to the responses of its status; `media` holds its schema
// and examples.
void AddResponse(Object& responses, int status, std::string_view description, std::string_view media_type,
                 Object media) {
  Value& r = responses[std::to_string(status)];
  if (!r.is_object()) r = Object{{"description", ""}};
  auto& obj = r.as_object();
  auto& text = obj["description"].as_string();
  text += text.empty() ? "" : " ";
  text += description;
  if (media_type.empty()) return;
  Value& content = obj["content"];
  if (!content.is_object()) content = Object{};
  content.as_object()[std::string(media_type)] = std::move(media);
}

// A JSON-string answer. The page shows an example answer for each content
// type; an error text is shown only under a label that says it is one.
Object JsonStringMedia(const Output& out) {
  if (out.schema == "ErrorText") {
    return Object{
        {"schema", Ref(out.schema)},
        {"examples",
         Object{{"nodeError", Object{{"summary", "An error: the node call failed"}, {"value", "ErrNoBalance"}}}}}};
  }
  Object media{{"schema", out.schema.empty() ? Value(Object{{"type", "string"}}) : Ref(out.schema)}};
  if (!out.example.empty()) media["example"] = out.example;
  return media;
}

Value Responses(const Operation& op) {
  Object responses;
  for (const auto& out : op.outputs) {
    switch (out.shape) {
      case Shape::kEmpty: AddResponse(responses, out.status, out.description, {}, {}); break;
      case Shape::kResult:
        // A text body to the letter of HTTP, so its schema is a string; the
        // JSON inside has the shape of x-json-schema.
        AddResponse(
            responses, out.status, out.description, kTextPlain,
            Object{{"schema", Object{{"type", "string"},
                                     {"description", "Indented JSON shaped as " + std::string(out.schema) + "."},
                                     {"x-json-schema", Ref(out.schema)}}}});
        break;
      case Shape::kJsonString: AddResponse(responses, out.status, out.description, kJson, JsonStringMedia(out)); break;
      case Shape::kJson: {
        Object media{{"schema", Ref(out.schema)}};
        if (auto example = json::Parse(out.example); example && !out.example.empty()) media["example"] = *example;
        AddResponse(responses, out.status, out.description, "application/json", std::move(media));
        break;
      }
      case Shape::kEventStream: {
        Object media{{"schema", Object{{"type", "string"}, {"description", "Server-Sent Events (WHATWG HTML)."}}}};
        if (!out.example.empty()) media["example"] = out.example;
        AddResponse(responses, out.status, out.description, "text/event-stream", std::move(media));
        break;
      }
      case Shape::kProblem: {
        Object media{{"schema", Ref("Problem")}};
        if (!out.example.empty()) {
          if (auto example = json::Parse(out.example)) media["example"] = *std::move(example);
        }
        AddResponse(responses, out.status, out.description, "application/problem+json", std::move(media));
        break;
      }
    }
  }
  // What the HTTP layer answers before any action runs.
  // Documented without content: the 400 of a missing input, which clients
  // meet most, has no body, and a validator holds every 400 to one content.
  AddResponse(responses, 400,
              "A query string or form body that does not parse (the body is then \"Bad Request: \" and the reason, "
              "as plain text).",
              {}, {});
  AddResponse(responses, 401, "ApiToken is set and the request does not carry it as a bearer token (empty body).", {},
              {});
  if (op.method != "GET") {
    AddResponse(responses, 403,
                "Sent from a web page of another origin that AllowedOrigins does not list (empty body).", {}, {});
    AddResponse(responses, 413,
                "The body, once gunzipped, is larger than MaxMemory, or a form has more fields than MaxFormFields: "
                "\"Request Entity Too Large\" as plain text.",
                kTextPlain, Object{{"schema", Object{{"type", "string"}}}});
  }
  return responses;
}

[[nodiscard]] Result<Value> OperationOf(const Route& route, const Operation& op) {
  Object o{{"tags", Array{route.tag}},
           {"operationId", op.operation_id},
           {"summary", op.summary},
           {"responses", Responses(op)},
           // The scope an API key must hold (ApiKeysFile) to call it.
           {"x-scope", http::ScopeName(route.scope)}};
  if (!op.description.empty()) o["description"] = op.description;
  Array parameters;
  bool form = false;
  for (const auto& in : op.inputs) {
    // A form input is merely noted here; FormBody goes through the inputs again and gathers all
    // form fields into one body.
    if (in.from == From::kForm) form = true;
    else parameters.push_back(Parameter(in));
  }
  if (!parameters.empty()) o["parameters"] = std::move(parameters);
  // An operation has a single requestBody member, so one of the two would overwrite the other.
  if (form && op.body) return Fail(std::string(route.path) + ": a form and a raw body at once");
  if (form) o["requestBody"] = FormBody(op.inputs);
  if (op.body) {
    auto body = RawBody(*op.body);
    if (!body) return std::unexpected(body.error());
    o["requestBody"] = *std::move(body);
  }
  return Value(std::move(o));
}

constexpr std::string_view kDescription =
    "REST interface of the gateway in front of one ledger node and its servers. Ledger answers pass the node's "
    "result through as indented JSON with Content-Type text/plain; a failure of the node call is answered with "
    "status 200 and the error's message as one JSON string (application/json); a missing or malformed input with "
    "status 400.";

// Tags in the order of the table, each with its description.
constexpr std::pair<std::string_view, std::string_view> kTags[] = {
    {"account", "Wallet accounts, balances and transfers"},
    {"wallet", "The node's wallet: lock, password, transactions"},
    {"peer", "The node's peers"},
    {"block", "Blocks and headers"},
    {"tx", "Transactions"},
    {"server", "Deployment of the ledger to servers over SSH"},
    {"task", "Deployment tasks"},
    {"contract", "The credit-blacklist contract"},
};

// The first "$ref" under `v` that names no schema of `schemas`; empty when
// every one does.
std::string UnknownRef(const Value& v, const Object& schemas) {
  constexpr std::string_view kPrefix = "#/components/schemas/";
  if (v.is_array()) {
    for (const auto& e : v.as_array())
      if (auto missing = UnknownRef(e, schemas); !missing.empty()) return missing;
  }
  if (!v.is_object()) return {};
  for (const auto& [key, member] : v.as_object()) {
    if (key == "$ref" && member.is_string()) {
      std::string_view ref = member.as_string();
      if (!ref.starts_with(kPrefix) || !schemas.contains(ref.substr(kPrefix.size()))) return std::string(ref);
    } else if (auto missing = UnknownRef(member, schemas); !missing.empty()) {
      return missing;
    }
  }
  return {};
}

}  // namespace

Result<std::string> OpenApiDocument(std::span<const Route> routes) {
  Object paths;
  for (const auto& route : routes) {
    Object item;
    std::vector<std::string> methods;
    for (auto m : Split(route.methods, ',')) methods.push_back(app::Lower(m));
    if (methods.size() != route.operations.size())
      return Fail(std::string(route.path) + ": one operation per method is needed");
    for (const auto& op : route.operations) {
      std::string method = app::Lower(op.method);
      if (std::ranges::find(methods, method) == methods.end())
        return Fail(std::string(route.path) + ": operation of a method the route does not take: " + method);
      auto o = OperationOf(route, op);
      if (!o) return std::unexpected(o.error());
      item[method] = *std::move(o);
    }
    paths[std::string(route.path)] = std::move(item);
  }
  auto schemas = ComponentSchemas();
  if (!schemas) return Fail("component schemas: " + schemas.error().message);
  for (const auto& [path, item] : paths) {
    if (auto missing = UnknownRef(item, *schemas); !missing.empty())
      return Fail(path + ": no component schema " + missing);
  }
  for (const auto& [name, schema] : *schemas) {
    if (auto missing = UnknownRef(schema, *schemas); !missing.empty())
      return Fail("schema " + name + ": no component schema " + missing);
  }
  Array tags;
  for (auto [name, description] : kTags) tags.push_back(Object{{"name", name}, {"description", description}});
  // Members of the document in the order readers expect (a JSON object here
  // keeps its keys sorted): the version first, the records last.
  const std::pair<std::string_view, Value> members[] = {
      {"openapi", "3.0.3"},
      {"info", Object{{"title", "Vantrel Gateway"}, {"version", "1.0"}, {"description", kDescription}}},
      {"servers", Array{Object{{"url", "/"}}}},
      {"tags", std::move(tags)},
      // No route requires the token in the document: the default (and the
      // local stack) asks for none, and a requirement on every route would put
      // a lock on each that means nothing there. The scheme says when it applies.
      {"security", Array{Object{}}},
      {"paths", std::move(paths)},
      {"components",
       Object{{"schemas", *std::move(schemas)},
              {"securitySchemes",
               Object{{"apiToken", Object{{"type", "http"},
                                          {"scheme", "bearer"},
                                          {"description",
                                           "The ApiToken setting. Empty (the default): no token is asked for. "
                                           "Set: every /v1 request carries it as \"Authorization: Bearer TOKEN\", "
                                           "or gets 401. On the API page, type it under Authorize: Try it out "
                                           "then sends it with every request. With ApiKeysFile, the token of "
                                           "any key: a key outside an operation's x-scope gets 403, one past its "
                                           "rate 429 with Retry-After, and an unknown token 401 "
                                           "(application/problem+json)."}}}}}}},
  };
  std::string out = "{";
  for (const auto& [key, value] : members) {
    auto text = json::MarshalIndent(value, "  ");
    if (!text) return std::unexpected(text.error());
    out += out.size() == 1 ? "\n  " : ",\n  ";
    out += json::Quote(key) + ": ";
    for (char c : *text) {
      out += c;
      if (c == '\n') out += "  ";
    }
  }
  return out + "\n}\n";
}

}  // namespace vg::routers
