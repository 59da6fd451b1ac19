// Writing records and values: order, omission, null vs [], layout bytes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "json/json.hpp"
#include "json/records.hpp"

namespace vg::json {
namespace {

using testing::Header;
using testing::Query;
using testing::Reply;
using testing::Sig;
using testing::Tx;

// A header that mixes filled, null and empty members: block stays absent, hashes stays empty, and
// the transaction leaves from and amount unset. The payload keys are given as to, amount, note, so
// that the sorted output differs from the order here.
Header SampleHeader() {
  Header h;
  h.version = 2;
  h.parentHash = "0x01";
  Tx tx;
  tx.execer = "coins";
  tx.payload = Value(Object{{"to", Value("1B")}, {"amount", Value(5)}, {"note", Value(Array{})}});
  tx.signature = Sig{1, "02ab"};
  tx.fee = 1000000;
  tx.to = "1A";
  h.txs = std::vector<Tx>{tx};
  return h;
}

// An unset payload or signature is written as null, while from and amount disappear until they
// hold something. An absent optional list gives null, but a list that is present and empty gives
// [], a difference readers of the output can rely on.
TEST(JsonWriter, RecordsInDeclarationOrderWithOmission) {
  Tx tx;
  EXPECT_EQ(*Marshal(tx), R"({"execer":"","payload":null,"signature":null,"fee":0,"to":""})");
  tx.from = "1F";
  tx.amount = -3;
  // Members set later still appear at their declared places: from goes between fee and to, and
  // amount after to. A negative amount counts as non-empty.
  EXPECT_EQ(*Marshal(tx), R"({"execer":"","payload":null,"signature":null,"fee":0,"from":"1F","to":"","amount":-3})");
  Header h;
  EXPECT_EQ(*Marshal(h), R"({"version":0,"parentHash":"","block":null,"txs":null,"hashes":[]})");
  h.txs.emplace();
  h.block.emplace();
  EXPECT_EQ(*Marshal(h),
            R"({"version":0,"parentHash":"","block":{"execer":"","payload":null,"signature":null,"fee":0,"to":""},)"
            R"("txs":[],"hashes":[]})");
}

// One member of each kind that has a notion of being empty, all flagged kOmitEmpty. A kind added
// to the writer needs a member here and a line in JsonFields, or its omission goes untested.
struct AllOmitted {
  std::int64_t n = 0;
  bool b = false;
  double d = 0;
  std::string s;
  std::vector<int> list;
  std::optional<std::vector<int>> maybe_list;
  std::optional<Sig> maybe;
  Value any;
  Raw raw;
  static constexpr auto JsonFields() {
    return std::tuple{
        Field("n", &AllOmitted::n, kOmitEmpty),         Field("b", &AllOmitted::b, kOmitEmpty),
        Field("d", &AllOmitted::d, kOmitEmpty),         Field("s", &AllOmitted::s, kOmitEmpty),
        Field("list", &AllOmitted::list, kOmitEmpty),   Field("maybe_list", &AllOmitted::maybe_list, kOmitEmpty),
        Field("maybe", &AllOmitted::maybe, kOmitEmpty), Field("any", &AllOmitted::any, kOmitEmpty),
        Field("raw", &AllOmitted::raw, kOmitEmpty)};
  }
};

TEST(JsonWriter, OmitEmptyOnEveryKind) {
  AllOmitted v;
  // With every member left out the braces stay together, in the indented form too: no line break
  // is written for members that never come.
  EXPECT_EQ(*Marshal(v), "{}");
  EXPECT_EQ(*MarshalIndent(v, "    "), "{}");
  v.maybe_list.emplace();  // present but empty still counts as empty
  EXPECT_EQ(*Marshal(v), "{}");
  v.n = 1;
  v.b = true;
  v.d = 0.5;
  v.s = "x";
  v.list = {1};
  v.maybe_list = std::vector<int>{2};
  // A present optional record is kept even though all its own members are zero or empty; only
  // absence omits it. The list in maybe_list is treated differently, as the step above shows.
  v.maybe = Sig{};
  v.any = Value(false);  // a false value is not null: kept
  // Raw text is judged by whether there is any text, not by what it means, so "[]" is written
  // although an empty vector would be left out.
  v.raw.text = "[]";
  EXPECT_EQ(*Marshal(v), R"({"n":1,"b":true,"d":0.5,"s":"x","list":[1],"maybe_list":[2],"maybe":{"ty":0,"pubkey":""},)"
                         R"("any":false,"raw":[]})");
}

// The same layout with each four-space step at line starts replaced by unit.
std::string WithIndent(const std::string& four, const std::string& unit) {
  // Works only on layout written with four spaces: the spaces after each line break are counted
  // and replaced by one unit for every four, so 12 spaces become three units and a remainder would
  // be dropped. A line break inside a JSON string is escaped, so a raw one always marks layout.
  std::string out;
  for (std::size_t i = 0; i < four.size(); ++i) {
    out += four[i];
    if (four[i] != '\n') continue;
    std::size_t spaces = 0;
    while (i + 1 < four.size() && four[i + 1] == ' ') ++i, ++spaces;
    for (std::size_t k = 0; k < spaces / 4; ++k) out += unit;
  }
  return out;
}

// One literal text fixes the layout, and the other widths are derived from it, so a layout change
// is made in one place. Record members keep their declared order while the payload, a generic
// object, is sorted.
TEST(JsonWriter, IndentFourTwoAndCompactAsBytes) {
  const Header h = SampleHeader();
  const std::string four =
      "{\n"
      "    \"version\": 2,\n"
      "    \"parentHash\": \"0x01\",\n"
      "    \"block\": null,\n"
      "    \"txs\": [\n"
      "        {\n"
      "            \"execer\": \"coins\",\n"
      "            \"payload\": {\n"
      "                \"amount\": 5,\n"
      "                \"note\": [],\n"
      "                \"to\": \"1B\"\n"
      "            },\n"
      "            \"signature\": {\n"
      "                \"ty\": 1,\n"
      "                \"pubkey\": \"02ab\"\n"
      "            },\n"
      "            \"fee\": 1000000,\n"
      "            \"to\": \"1A\"\n"
      "        }\n"
      "    ],\n"
      "    \"hashes\": []\n"
      "}";
  EXPECT_EQ(*MarshalIndent(h, "    "), four);
  EXPECT_EQ(*MarshalIndent(h, "  "), WithIndent(four, "  "));
  EXPECT_EQ(*MarshalIndent(h, "\t"), WithIndent(four, "\t"));
  // A check on the helper itself against a literal, since a mistake in WithIndent could otherwise
  // hide in the expectations derived from it.
  EXPECT_EQ(WithIndent(four, "  ").substr(0, 28), "{\n  \"version\": 2,\n  \"parentH");
  EXPECT_EQ(*Marshal(h),
            R"({"version":2,"parentHash":"0x01","block":null,"txs":[{"execer":"coins","payload":{"amount":5,)"
            R"("note":[],"to":"1B"},"signature":{"ty":1,"pubkey":"02ab"},"fee":1000000,"to":"1A"}],"hashes":[]})");
}

TEST(JsonWriter, ScalarsAndEmptyContainersIndented) {
  EXPECT_EQ(*MarshalIndent(std::string("x<"), "    "), R"("x\u003c")");
  EXPECT_EQ(*MarshalIndent(Value(Object{}), "    "), "{}");
  EXPECT_EQ(*MarshalIndent(Value(Array{}), "    "), "[]");
  EXPECT_EQ(*MarshalIndent(Value(Array{Value(Array{}), Value(Object{})}), "  "), "[\n  [],\n  {}\n]");
  EXPECT_EQ(*MarshalIndent(Value(), "  "), "null");
  EXPECT_EQ(*MarshalIndent(Reply{true, "m"}, "    "), "{\n    \"isOK\": true,\n    \"msg\": \"m\"\n}");
}

// The order is by bytes, not by alphabet or arrival: the empty key comes first, "B" before "a"
// because capitals have lower codes, "a" before the longer "aa", and "é" last because its first
// UTF-8 byte is above all ASCII.
TEST(JsonWriter, ValueObjectsAreSortedByKeyBytes) {
  auto v = Parse(R"({"b":1,"a":{"z":null,"y":[true,false]},"B":2,"é":3,"aa":4,"":5})");
  ASSERT_TRUE(v);
  EXPECT_EQ(*Marshal(*v), R"({"":5,"B":2,"a":{"y":[true,false],"z":null},"aa":4,"b":1,"é":3})");
  // Keys arriving as b then a come back as a then b.
  Tx tx;
  ASSERT_TRUE(Unmarshal(R"({"payload":{"b":"2","a":"1"}})", tx));
  EXPECT_EQ(*Marshal(tx.payload), R"({"a":"1","b":"2"})");
}

TEST(JsonWriter, RawIsReindentedOrCompacted) {
  Query q;
  q.execer = "x";
  q.payload.text = "{ \"b\" : [1 , 2.50,{ }],\n \"a\":\"\\u0041<\\n\", \"c\": {\"d\" :null}}";
  EXPECT_EQ(*Marshal(q), R"({"execer":"x","payload":{"b":[1,2.50,{}],"a":"\u0041\u003c\n","c":{"d":null}}})");
  EXPECT_EQ(*MarshalIndent(q, "    "),
            "{\n"
            "    \"execer\": \"x\",\n"
            "    \"payload\": {\n"
            "        \"b\": [\n"
            "            1,\n"
            "            2.50,\n"
            "            {}\n"
            "        ],\n"
            "        \"a\": \"\\u0041\\u003c\\n\",\n"
            "        \"c\": {\n"
            "            \"d\": null\n"
            "        }\n"
            "    }\n"
            "}");
  // Empty text stands for null here because the member is not flagged for omission; leaving
  // nothing after the colon would break the surrounding object.
  q.payload.text = "";
  EXPECT_EQ(*Marshal(q), R"({"execer":"x","payload":null})");
  q.payload.text = "  7 ";
  EXPECT_EQ(*Marshal(q), R"({"execer":"x","payload":7})");
  // Raw text is checked when it is written. The cases cover text that is cut short, a trailing
  // comma, a second value after the first, and a misspelt literal.
  for (const char* bad : {"{", "[1,]", "1 2", "nul", "\"abc"}) {
    q.payload.text = bad;
    auto r = Marshal(q);
    ASSERT_FALSE(r) << bad;
    // rfind with position 0 tests for a prefix, so the details after the colon may change without
    // breaking the test.
    EXPECT_EQ(r.error().message.rfind("json: invalid raw JSON: ", 0), 0u) << r.error().message;
  }
}

// Absent optionals become null inside maps and lists too, and are never skipped, so the positions
// in a list are kept. Map entries come out in the key order of std::map, whatever the order of
// insertion.
TEST(JsonWriter, MapsAndNestedOptionals) {
  std::map<std::string, std::optional<Sig>> m;
  m["z"] = std::nullopt;
  m["a"] = Sig{2, "k"};
  EXPECT_EQ(*Marshal(m), R"({"a":{"ty":2,"pubkey":"k"},"z":null})");
  std::vector<std::optional<std::vector<int>>> lists{std::nullopt, std::vector<int>{}, std::vector<int>{1, 2}};
  EXPECT_EQ(*Marshal(lists), "[null,[],[1,2]]");
  EXPECT_EQ(*MarshalIndent(lists, " "), "[\n null,\n [],\n [\n  1,\n  2\n ]\n]");
}

// No tag or wrapper shows which alternative was held: the output is just that of the value inside.
// A generic object still sorts its keys while the records keep their declared order.
TEST(JsonWriter, VariantsAreWrittenAsTheKindTheyHold) {
  using Either = std::variant<Value, Sig, Reply>;
  std::vector<Either> v{Value(Object{{"b", Value(1)}, {"a", Value()}}), Sig{3, ""}, Reply{true, "m"}, Value()};
  EXPECT_EQ(*Marshal(v), R"([{"a":null,"b":1},{"ty":3,"pubkey":""},{"isOK":true,"msg":"m"},null])");
  EXPECT_EQ(*MarshalIndent(v, "  "),
            "[\n  {\n    \"a\": null,\n    \"b\": 1\n  },\n  {\n    \"ty\": 3,\n    \"pubkey\": \"\"\n  },\n"
            "  {\n    \"isOK\": true,\n    \"msg\": \"m\"\n  },\n  null\n]");
}

// Keys, strings and line starts of every length up to past the short copies,
// at depths whose indent crosses them too: each byte lands where it belongs.
TEST(JsonWriter, TextsOfEveryLength) {
  // Has 62 characters, none of which needs an escape. The longest slice taken below starts at 6
  // and has 40 characters, so no text comes out shorter than asked.
  const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  Value v;
  // Each round wraps the previous object, so the last one built is the outermost. The innermost
  // members end up at nine levels, behind 36 spaces.
  for (std::size_t depth = 0; depth < 9; ++depth) {
    Object o;
    for (std::size_t n = 0; n <= 40; ++n) o.emplace("k" + letters.substr(0, n), Value(letters.substr(n % 7, n)));
    // "~" sorts after every key starting with "k", so the nested object is always the last member.
    // v is moved from here and assigned again on the next line.
    if (depth > 0) o.emplace("~", std::move(v));
    v = Value(std::move(o));
  }
  // The same layout, written plainly.
  std::string want;
  // A std::function, because the lambda has to call itself by name. It handles only strings and
  // non-empty objects, which is all v contains: each object has at least the 41 members from the
  // loop.
  std::function<void(const Value&, std::size_t)> write = [&](const Value& x, std::size_t depth) {
    if (x.is_string()) {
      want += '"' + x.as_string() + '"';
      return;
    }
    want += '{';
    for (const auto& [k, e] : x.as_object()) {
      // The last character written tells whether this is the first member: after any member it is
      // a quote or a closing brace, so "{" can only be the object's own opening.
      want += (want.back() == '{' ? "\n" : ",\n") + std::string(4 * (depth + 1), ' ') + '"' + k + "\": ";
      write(e, depth + 1);
    }
    want += '\n' + std::string(4 * depth, ' ') + '}';
  };
  write(v, 0);
  auto out = MarshalIndent(v, "    ");
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, want);
}

// The caller's string is extended, not replaced, so several texts can be gathered in one buffer.
TEST(JsonWriter, MarshalToAppends) {
  std::string out = "prefix:";
  ASSERT_TRUE(MarshalTo(out, Reply{false, ""}));
  EXPECT_EQ(out, R"(prefix:{"isOK":false,"msg":""})");
}

}  // namespace
}  // namespace vg::json
