#pragma once
// The request context an action reads its inputs from. The HTTP layer fills it;
// actions only use the accessors. Nothing here knows about sockets or Beast.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vg::http {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The first value of the header `name` (compared without letter case); empty when absent.
std::string_view FirstHeader(const Pairs& headers, std::string_view name);

struct Context {
  std::string method;     // upper-case token as received ("GET", "POST", ...)
  std::string_view path;  // decoded path without the query string (the request's, kept while the action runs)
  Pairs query;            // query string values, in order
  Pairs form;             // form body values (URL-encoded or multipart), in order
  Pairs headers;          // request headers, names as received
  std::string body;       // raw body (gunzipped); empty unless kept (see the HTTP layer)
  // The subject CN of the client certificate verified at the TLS handshake
  // (TLSClientCAFile); empty without one. Kept by the connection.
  std::string_view client_name;
  // When set, every accessor notes what it was asked for: "NAME" for a form or
  // query value, "header:NAME" for a header, "body" for the raw body. The route
  // table's test compares these notes with the inputs of each row.
  std::vector<std::string>* asked = nullptr;

  // First form value of `name`: form body first (POST, PUT, PATCH), then the
  // query string. Empty when absent.
  std::string GetString(std::string_view name) const;
  // The same value without a copy: a view into the context, valid while it
  // lives. Lets an action check a length before anything is copied.
  std::string_view GetView(std::string_view name) const;
  // Decimal integer with optional sign; nullopt when absent, empty, malformed
  // or out of range.
  std::optional<int64_t> GetInt64(std::string_view name) const;
  std::optional<int32_t> GetInt32(std::string_view name) const;
  // "1","t","T","TRUE","true","True" / "0","f","F","FALSE","false","False";
  // anything else (absent and empty included) is nullopt.
  std::optional<bool> GetBool(std::string_view name) const;
  // First value of the header, name compared without letter case; empty when absent.
  std::string Header(std::string_view name) const;
  // The raw request body as kept by the HTTP layer.
  const std::string& RawBody() const {
    if (asked) asked->push_back("body");
    return body;
  }

 private:
  const std::string* find(std::string_view name) const;
};

}  // namespace vg::http
