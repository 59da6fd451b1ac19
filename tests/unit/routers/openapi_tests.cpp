// The document refuses a table that names a schema no record or text gives.
#include <gtest/gtest.h>

#include "routers/openapi.hpp"
#include "routers/route_parts.hpp"

namespace vg::routers {
namespace {

TEST(OpenApiDocument, ASchemaThatNoRecordGivesIsRefused) {
  Route route = Routes()[0];
  ASSERT_TRUE(OpenApiDocument(std::span<const Route>(&route, 1)));
  route.operations[0].outputs = LedgerAnswers("NoSuchRecord", "Nothing");
  auto doc = OpenApiDocument(std::span<const Route>(&route, 1));
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().message, std::string(route.path) + ": no component schema #/components/schemas/NoSuchRecord");
}

}  // namespace
}  // namespace vg::routers
