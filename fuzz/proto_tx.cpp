// proto3 decoding of a ledger transaction (and of a lone signature record):
// what decodes encodes back to bytes that decode to an equal record, and
// that encoding is canonical (encoding it again gives the same bytes).
#include <cstddef>
#include <cstdint>

#include "check.hpp"
#include "ledger/types/transaction.hpp"

namespace types = vg::ledger::types;

namespace {

template <class M>
void RoundTrip(vg::ledger::ByteView in) {
  M first;
  auto read = types::Decode(in, first);
  if (!read) {
    FUZZ_CHECK(!read.error().message.empty(), "refused bytes say why");
    return;
  }
  vg::ledger::Bytes once = types::Encode(first);
  M second;
  FUZZ_CHECK(types::Decode(once, second).has_value(), "the encoding decodes");
  FUZZ_CHECK(second == first, "decode(encode(m)) == m");
  FUZZ_CHECK(types::Encode(second) == once, "the encoding is canonical");
  FUZZ_CHECK(types::Size(first) == static_cast<int64_t>(once.size()), "Size is the encoded size");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  vg::ledger::ByteView in(data + 1, size - 1);
  if (data[0] & 1) {
    RoundTrip<types::Signature>(in);
    return 0;
  }
  RoundTrip<types::Transaction>(in);
  types::Transaction tx;
  if (types::Decode(in, tx)) {
    // What the service does with a decoded transaction must not trip on it either.
    (void)tx.Hash();
    (void)tx.CheckSign();
    (void)tx.Check(100000);
    (void)tx.IsExpire(10, 1700000000);
  }
  return 0;
}
