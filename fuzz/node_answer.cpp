// Decoding a whole node answer body (JSON-RPC 2.0 envelope) into the text of
// its result or the call's error. A result is always JSON text and is never
// null; an error always has a message. The result is passed on as the node
// sent it, so a number beyond the double range reaches the record reader,
// which refuses it: that is the one refusal a generic read may give.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "json/json.hpp"
#include "rpc/jsonclient.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  auto answer = vg::rpc::AnswerResult(body);
  if (!answer) {
    FUZZ_CHECK(!answer.error().message.empty(), "a failed call says why");
    return 0;
  }
  FUZZ_CHECK(!answer->empty() && *answer != "null", "a result is present");
  auto result = vg::json::Parse(*answer);
  if (!result) {
    FUZZ_CHECK(result.error().message.find("cannot unmarshal number") != std::string::npos,
               "the result text is JSON, refused only for a number out of range");
    return 0;
  }
  FUZZ_CHECK(!result->is_null(), "a null result is an error, not a result");
  return 0;
}
