// The OpenAPI schema derived from a record's field list: types and formats by
// member type, null for a list the node may leave out, a named record by
// reference and another inline, and what JsonDocs() adds.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "routers/record_schema.hpp"

namespace vg::routers {
namespace {

struct Leaf {
  int32_t n = 0;
  static constexpr auto JsonFields() { return std::tuple{json::Field("n", &Leaf::n)}; }
};

struct Inner {
  bool on = false;
  static constexpr auto JsonFields() { return std::tuple{json::Field("on", &Inner::on)}; }
};

struct Sample {
  int64_t big = 0;
  std::string text;
  std::optional<std::vector<std::string>> maybe_list;
  std::vector<Leaf> leaves;
  std::optional<Inner> inner;
  json::Value any;
  std::string amount;
  static constexpr auto JsonFields() {
    return std::tuple{json::Field("big", &Sample::big),
                      json::Field("text", &Sample::text),
                      json::Field("maybeList", &Sample::maybe_list),
                      json::Field("leaves", &Sample::leaves),
                      json::Field("inner", &Sample::inner),
                      json::Field("any", &Sample::any),
                      json::Field("amount", &Sample::amount)};
  }
  static constexpr auto JsonDocs() {
    return std::array{json::KeyDoc{"big", {.required = true, .minimum = 1}},
                      json::KeyDoc{"text", {.format = "password", .choices = "a,b"}},
                      json::KeyDoc{"any", {.type = "string", .nullable = true}},
                      json::KeyDoc{"amount", {.description = "Coins", .example = "1.5000"}}};
  }
};

TEST(RecordSchema, FollowsTheFieldListAndItsDocs) {
  const SchemaNames names{{typeid(Leaf), "Leaf"}};
  auto expected = json::Parse(R"({
    "type": "object",
    "required": ["big"],
    "properties": {
      "big": {"type": "integer", "format": "int64", "minimum": 1},
      "text": {"type": "string", "format": "password", "enum": ["a", "b"]},
      "maybeList": {"type": "array", "items": {"type": "string"}, "nullable": true},
      "leaves": {"type": "array", "items": {"$ref": "#/components/schemas/Leaf"}},
      "inner": {"type": "object", "properties": {"on": {"type": "boolean"}}},
      "any": {"type": "string", "nullable": true},
      "amount": {"type": "string", "description": "Coins", "example": "1.5000"}
    }
  })");
  ASSERT_TRUE(expected);
  EXPECT_EQ(json::MarshalIndent(RecordSchema<Sample>(names), "  ").value(),
            json::MarshalIndent(*expected, "  ").value());
}

TEST(RecordSchema, ANumericExampleIsANumber) {
  struct Counted {
    int32_t count = 0;
    static constexpr auto JsonFields() { return std::tuple{json::Field("count", &Counted::count)}; }
    static constexpr auto JsonDocs() { return std::array{json::KeyDoc{"count", {.example = "3"}}}; }
  };
  auto schema = RecordSchema<Counted>({});
  const json::Value* example = schema.find("properties")->find("count")->find("example");
  ASSERT_NE(example, nullptr);
  EXPECT_TRUE(example->is_number());
  EXPECT_EQ(example->as_number(), 3);
}

}  // namespace
}  // namespace vg::routers
