#pragma once
// The REST interface: one declaration per route, grouped by controller
// (account_routes.cpp, ...). A route tells its path, tag and action, and for
// each method its inputs, answers and summary. The OpenAPI document
// (swagger/openapi.json) is printed from the table, and a unit test runs every
// action to check that it reads exactly the inputs its route names.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "controllers/services.hpp"
#include "http/context.hpp"
#include "http/dispatch.hpp"
#include "http/scopes.hpp"

namespace vg::routers {

// The route's action bound to a controller made with the services. A
// controller holds nothing but its services, so the handler keeps one for all
// its requests; each request's action still runs on its own.
using RouteAction = http::Handler (*)(controllers::Services&);

// Where an action reads an input from.
enum class From {
  kQuery,   // the query string (a form body field of the same name is read first)
  kForm,    // a field of an application/x-www-form-urlencoded body (or the query string)
  kHeader,  // a request header
};

enum class Type { kString, kInteger, kNumber, kBoolean };

inline constexpr bool kRequired = true;
inline constexpr bool kOptional = false;

struct Input {
  std::string_view name;
  From from;
  Type type;
  bool required;
  std::string_view description;
  std::string_view example = {};  // what "Try it out" sends; only required inputs have one
  std::string_view choices = {};  // comma-separated values the action accepts; empty: any
  std::string_view format = {};   // OpenAPI format: int32, int64, password
};

// The raw request body, when the action reads it.
struct Body {
  std::string_view media_types;  // comma-separated
  std::string_view schema;       // component schemas, '|' between alternatives; empty: bytes
  std::string_view description;
  std::string_view example = {};  // JSON text
};

// How an answer's body is written.
enum class Shape {
  kEmpty,        // no body, no Content-Type
  kResult,       // text/plain; charset=utf-8: the node's result or an envelope as indented JSON
  kJsonString,   // application/json; charset=utf-8: one JSON string (an error text, a hash, a state)
  kJson,         // application/json: a compact JSON record of the schema
  kEventStream,  // text/event-stream: Server-Sent Events; the description names the event types
  kProblem,      // application/problem+json: an RFC 9457 problem (schema Problem)
};

struct Output {
  int status;
  Shape shape;
  std::string_view schema;  // component schema of a kResult or kJson body
  std::string description;
  std::string_view example = {};  // a kJsonString answer's text, or a kJson answer's JSON, shown on the API page
};

// One method of a route.
struct Operation {
  std::string_view method;
  std::string_view operation_id;
  std::string_view summary;
  std::string_view description = {};
  std::vector<Input> inputs = {};
  std::optional<Body> body = {};  // empty: the body is not read
  std::vector<Output> outputs = {};
};

struct Route {
  std::string_view path;              // full path, matched whole and with letter case
  std::string_view tag;               // the group of the API page
  http::Scopes scope;                 // what an API key must hold to call it (ApiKeysFile)
  RouteAction bind;                   // the action bound to the services
  std::vector<Operation> operations;  // one per method that reaches the action
  std::string methods = {};           // the operations' methods, comma-separated (set by the table)
};

// The table, built on first use (at start) and kept for the process.
std::span<const Route> Routes();

}  // namespace vg::routers
