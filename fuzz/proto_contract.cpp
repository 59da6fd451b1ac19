// proto3 decoding of the credit-blacklist contract messages: the action and
// the query (one-of members) and each record. What decodes encodes back to an
// equal message, canonically; the one-of messages also go through their JSON
// form and back, stable after the first pass.
#include <cstddef>
#include <cstdint>

#include "check.hpp"
#include "ledger/types/transaction.hpp"
#include "contract/blacklist.hpp"

namespace types = vg::ledger::types;
namespace contract = vg::contract;

namespace {

template <class M>
bool RoundTrip(vg::ledger::ByteView in, M& first) {
  auto read = types::Decode(in, first);
  if (!read) {
    FUZZ_CHECK(!read.error().message.empty(), "refused bytes say why");
    return false;
  }
  vg::ledger::Bytes once = types::Encode(first);
  M second;
  FUZZ_CHECK(types::Decode(once, second).has_value(), "the encoding decodes");
  FUZZ_CHECK(second == first, "decode(encode(m)) == m");
  FUZZ_CHECK(types::Encode(second) == once, "the encoding is canonical");
  return true;
}

template <class M>
void JsonRoundTrip(const M& m) {
  auto text = contract::MarshalJson(m);
  FUZZ_CHECK(text.has_value(), "a decoded message can be written as JSON");
  M back;
  auto read = contract::UnmarshalJson(*text, back);
  FUZZ_CHECK(read.has_value(), "the message's JSON reads back");
  auto again = contract::MarshalJson(back);
  FUZZ_CHECK(again.has_value(), "a message read from JSON can be written");
  // The first pass turns invalid UTF-8 into U+FFFD; after it nothing changes.
  M third;
  FUZZ_CHECK(contract::UnmarshalJson(*again, third).has_value() && third == back, "the JSON form is stable");
  auto thrice = contract::MarshalJson(third);
  FUZZ_CHECK(thrice.has_value() && *thrice == *again, "the JSON text is stable");
}

template <class M>
void Plain(vg::ledger::ByteView in) {
  M m;
  RoundTrip(in, m);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  vg::ledger::ByteView in(data + 1, size - 1);
  switch (data[0] % 8) {
    case 0: {
      contract::BlackAction a;
      if (RoundTrip(in, a)) JsonRoundTrip(a);
      break;
    }
    case 1: {
      contract::Query q;
      if (RoundTrip(in, q)) JsonRoundTrip(q);
      break;
    }
    case 2: Plain<contract::Record>(in); break;
    case 3: Plain<contract::Org>(in); break;
    case 4: Plain<contract::Transaction>(in); break;
    case 5: Plain<contract::Agency>(in); break;
    case 6: Plain<contract::User>(in); break;
    case 7: Plain<contract::QueryRecordParam>(in); break;
  }
  return 0;
}
