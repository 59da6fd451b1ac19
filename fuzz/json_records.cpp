// The JSON reader straight into each record the node answers: block
// details, headers, transaction details, account lists, wallet answers and
// peer lists. The first byte picks the record. What reads is written back and
// reads again; after that one pass (which turns invalid UTF-8 into U+FFFD)
// the record's text is stable. A block list is also read block by block, as
// the service reads it, and written in parts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "convert/convert.hpp"
#include "json/json.hpp"
#include "rpc/records.hpp"

namespace json = vg::json;
namespace rpc = vg::rpc;
namespace convert = vg::convert;

namespace {

template <class R>
void RoundTrip(std::string_view text) {
  R first;
  auto read = json::Unmarshal(text, first);
  if (!read) {
    FUZZ_CHECK(!read.error().message.empty(), "a refused answer says why");
    return;
  }
  auto once = json::MarshalIndent(first, "    ");
  FUZZ_CHECK(once.has_value(), "a record read from JSON can be written");
  R second;
  FUZZ_CHECK(json::Unmarshal(*once, second).has_value(), "the written record reads back");
  auto twice = json::MarshalIndent(second, "    ");
  FUZZ_CHECK(twice.has_value(), "a record read back can be written");
  R third;
  FUZZ_CHECK(json::Unmarshal(*twice, third).has_value(), "the record written again reads back");
  auto thrice = json::MarshalIndent(third, "    ");
  FUZZ_CHECK(thrice.has_value() && *thrice == *twice, "after one pass the record's text is stable");
}

// Read block by block, a block list is refused exactly when the whole list
// is, with the same text; converted, it is written in parts as in one piece.
void BlockList(std::string_view text) {
  rpc::BlockDetails whole;
  auto read = json::Unmarshal(text, whole);
  convert::BlockDetailsAsRead each;
  auto streamed = json::Unmarshal(text, each);
  FUZZ_CHECK(read.has_value() == streamed.has_value(), "read block by block, a list reads as the whole list does");
  if (!read) {
    FUZZ_CHECK(read.error().message == streamed.error().message, "and is refused with the same text");
    return;
  }
  auto converted = convert::ParseBlockDetail(each);
  FUZZ_CHECK(converted.has_value(), "a block list that reads converts");
  auto one = json::MarshalIndent(*converted, "    ");
  auto parts = json::MarshalIndentParts(*converted, "    ");
  FUZZ_CHECK(one.has_value() && parts.has_value(), "a converted block list can be written");
  std::string joined;
  for (const auto& p : *parts) joined += p;
  FUZZ_CHECK(joined == *one, "written in parts, the same bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 14) {
    case 0:
      RoundTrip<rpc::BlockDetails>(text);
      BlockList(text);
      break;
    case 1: RoundTrip<rpc::BlockOverview>(text); break;
    case 2: RoundTrip<rpc::Headers>(text); break;
    case 3: RoundTrip<rpc::Header>(text); break;
    case 4: RoundTrip<rpc::TransactionDetail>(text); break;
    case 5: RoundTrip<rpc::WalletTxDetails>(text); break;
    case 6: RoundTrip<rpc::WalletAccounts>(text); break;
    case 7: RoundTrip<rpc::WalletAccount>(text); break;
    case 8: RoundTrip<rpc::Account>(text); break;
    case 9: RoundTrip<rpc::WalletStatus>(text); break;
    case 10: RoundTrip<rpc::PeerList>(text); break;
    case 11: RoundTrip<rpc::ReplyTxInfos>(text); break;
    case 12: RoundTrip<rpc::ReplyHashes>(text); break;
    case 13: RoundTrip<rpc::CommandReply>(text); break;
  }
  return 0;
}
