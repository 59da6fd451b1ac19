// The JSON reader on any text, into a generic value: what it accepts is
// written back, and the written text reads again. After that one pass (which
// turns invalid UTF-8 into U+FFFD) writing and reading change nothing, compact
// and indented alike.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.hpp"
#include "json/json.hpp"

namespace json = vg::json;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = json::Parse(text);
  if (!v) {
    FUZZ_CHECK(!v.error().message.empty(), "a refused text says why");
    return 0;
  }
  auto once = json::Marshal(*v);
  FUZZ_CHECK(once.has_value(), "a value read from JSON can be written");
  auto again = json::Parse(*once);
  FUZZ_CHECK(again.has_value(), "the writer's text reads back");
  auto twice = json::Marshal(*again);
  FUZZ_CHECK(twice.has_value(), "a value read back can be written");
  auto third = json::Parse(*twice);
  FUZZ_CHECK(third.has_value() && *third == *again, "after one pass the value is stable");
  auto thrice = json::Marshal(*third);
  FUZZ_CHECK(thrice.has_value() && *thrice == *twice, "after one pass the text is stable");

  auto indented = json::MarshalIndent(*again, "    ");
  FUZZ_CHECK(indented.has_value(), "a value read from JSON can be written indented");
  auto from_indented = json::Parse(*indented);
  FUZZ_CHECK(from_indented.has_value() && *from_indented == *again, "indented text reads to the same value");

  json::Raw raw;
  FUZZ_CHECK(json::Unmarshal(text, raw).has_value(), "text read as a value is kept as raw text too");
  auto raw_out = json::Marshal(raw);
  FUZZ_CHECK(raw_out.has_value(), "raw text that was accepted can be written");
  auto from_raw = json::Parse(*raw_out);
  FUZZ_CHECK(from_raw.has_value(), "compacted raw text reads back");
  return 0;
}
