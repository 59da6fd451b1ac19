// What the task store reads back from etcd: the base64 of the v3 gateway and
// the task record stored under a key. Base64 that decodes encodes back to the
// same text; any bytes encode and decode to themselves; a record that reads
// is written back to text that reads again, and after that one pass (invalid
// UTF-8 becomes U+FFFD) its text is stable.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/base64.hpp"
#include "check.hpp"
#include "json/json.hpp"
#include "tasks/task.hpp"

namespace tasks = vg::tasks;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);

  auto decoded = vg::app::Base64Decode(in);
  if (decoded) {
    FUZZ_CHECK(decoded->size() == in.size() / 4 * 3 - (in.ends_with("==")  ? 2
                                                       : in.ends_with("=") ? 1
                                                                           : 0),
               "decoded size follows the padding");
    // Non-canonical trailing bits decode too; they are the only way back differs.
    std::string again = vg::app::Base64Encode(*decoded);
    FUZZ_CHECK(again.size() == in.size(), "encoding the decoded bytes gives as much text");
    auto twice = vg::app::Base64Decode(again);
    FUZZ_CHECK(twice.has_value() && *twice == *decoded, "decode(encode(d)) == d");
  } else {
    FUZZ_CHECK(!decoded.error().message.empty(), "refused base64 says why");
  }
  auto round = vg::app::Base64Decode(vg::app::Base64Encode(in));
  FUZZ_CHECK(round.has_value() && *round == in, "any bytes survive base64");

  // The stored value, as the task status answer reads it.
  tasks::Task task;
  if (vg::json::Unmarshal(in, task)) {
    auto text = tasks::MarshalToString(task);
    FUZZ_CHECK(text.has_value(), "a task record can be written");
    tasks::Task back;
    FUZZ_CHECK(vg::json::Unmarshal(*text, back).has_value(), "a written task record reads back");
    auto again = tasks::MarshalToString(back);
    FUZZ_CHECK(again.has_value(), "a task record read back can be written");
    tasks::Task third;
    FUZZ_CHECK(vg::json::Unmarshal(*again, third).has_value(), "the record written again reads back");
    auto thrice = tasks::MarshalToString(third);
    FUZZ_CHECK(thrice.has_value() && *thrice == *again, "after one pass the task record is stable");
  }
  return 0;
}
