#pragma once
// The OpenAPI schemas of the records in answers and request bodies.
#include "base/error.hpp"
#include "json/json.hpp"

namespace vg::routers {

// components/schemas: schema name to schema.
[[nodiscard]] Result<json::Object> ComponentSchemas();

}  // namespace vg::routers
