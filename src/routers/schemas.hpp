#pragma once
// The OpenAPI schemas of the records in answers and request bodies.
#include <string_view>

namespace vg::routers {

// One JSON object: schema name to schema.
std::string_view ComponentSchemas();

}  // namespace vg::routers
