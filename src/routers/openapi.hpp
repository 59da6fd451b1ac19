#pragma once
// The OpenAPI 3.0 document of the route table (swagger/openapi.json is its
// output, kept in the repository for the API page).
#include <span>
#include <string>

#include "base/error.hpp"
#include "routers/router.hpp"

namespace vg::routers {

// The document of `routes`, as indented JSON ending in a newline.
[[nodiscard]] Result<std::string> OpenApiDocument(std::span<const Route> routes);

}  // namespace vg::routers
