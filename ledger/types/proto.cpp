/*
 * Converts integers and byte strings to the protobuf wire format and back. A decode loop calls
 * Next for a tag, then passes the wire type it got to one typed read or to Skip, which leaves the
 * position at the following tag. Without that second call the value's bytes would be taken for a
 * tag.
 */
#include "ledger/types/proto.hpp"

namespace vg::ledger::proto {

// Seven bits per byte, lowest group first, with the top bit set on all but the last: 300 becomes
// ac 02. The cast drops the bits above the low byte.
void Writer::Varint(uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<uint8_t>(v));
}

void Writer::LenField(uint32_t field, ByteView v) {
  Tag(field, kLen);
  Varint(v.size());
  out.insert(out.end(), v.begin(), v.end());
}

Result<uint64_t> Reader::Varint() {
  uint64_t v = 0;
  for (int i = 0; i < 10; ++i) {
    if (pos_ >= in_.size()) return Fail("proto: unexpected end of varint");
    uint8_t b = in_[pos_++];
    // Nine bytes carry 63 bits, so the tenth may add just bit 63. Any larger value, a continuation
    // bit included, would overflow.
    if (i == 9 && b > 1) return Fail("proto: varint overflows 64 bits");
    v |= uint64_t{b & 0x7fu} << (7 * i);
    if (!(b & 0x80)) return v;
  }
  return Fail("proto: varint overflows 64 bits");
}

Result<std::pair<uint32_t, WireType>> Reader::Next() {
  auto tag = Varint();
  if (!tag) return std::unexpected(tag.error());
  uint64_t field = *tag >> 3;
  uint64_t wt = *tag & 7;
  // The upper limit is 2^29 - 1, the largest protobuf field number, so the narrowing cast below
  // loses nothing.
  if (field == 0 || field > 0x1fffffff) return Fail("proto: invalid field number " + std::to_string(field));
  if (wt == 3 || wt == 4) return Fail("proto: groups are not supported (field " + std::to_string(field) + ")");
  if (wt != kVarint && wt != kFixed64 && wt != kLen && wt != kFixed32) {
    return Fail("proto: invalid wire type " + std::to_string(wt) + " (field " + std::to_string(field) + ")");
  }
  // Remembered for the error messages of the reads that follow.
  field_ = static_cast<uint32_t>(field);
  return std::pair{field_, static_cast<WireType>(wt)};
}

Result<ByteView> Reader::Len() {
  auto n = Varint();
  if (!n) return std::unexpected(n.error());
  // Compared with what is left rather than as pos_ + n, which a huge length could wrap around.
  if (*n > in_.size() - pos_) return Fail("proto: length past the end (field " + std::to_string(field_) + ")");
  // The view points into the input without copying, so it is valid only as long as that buffer.
  ByteView v = in_.subspan(pos_, static_cast<size_t>(*n));
  pos_ += static_cast<size_t>(*n);
  return v;
}

Result<void> Reader::Skip(WireType wt) {
  size_t n = 0;
  switch (wt) {
    case kVarint: {
      auto v = Varint();
      if (!v) return std::unexpected(v.error());
      return {};
    }
    case kLen: {
      auto v = Len();
      if (!v) return std::unexpected(v.error());
      return {};
    }
    case kFixed64: n = 8; break;
    case kFixed32: n = 4; break;
  }
  if (n > in_.size() - pos_) return Fail("proto: unexpected end of fixed field " + std::to_string(field_));
  pos_ += n;
  return {};
}

std::string Reader::wrongType() const { return "proto: wrong wire type for field " + std::to_string(field_); }

// The cast restores negative numbers, which travel as ten-byte two's complement varints: all 64
// bits set reads back as -1.
Result<int64_t> Reader::Int64(WireType wt) {
  if (wt != kVarint) return Fail(wrongType());
  auto v = Varint();
  if (!v) return std::unexpected(v.error());
  return static_cast<int64_t>(*v);
}

Result<int32_t> Reader::Int32(WireType wt) {
  auto v = Int64(wt);
  if (!v) return std::unexpected(v.error());
  return static_cast<int32_t>(static_cast<uint32_t>(*v));  // proto3 keeps the low 32 bits
}

Result<bool> Reader::Bool(WireType wt) {
  auto v = Int64(wt);
  if (!v) return std::unexpected(v.error());
  return *v != 0;
}

Result<Bytes> Reader::BytesValue(WireType wt) {
  if (wt != kLen) return Fail(wrongType());
  auto v = Len();
  if (!v) return std::unexpected(v.error());
  return Bytes(v->begin(), v->end());
}

Result<std::string> Reader::StringValue(WireType wt) {
  if (wt != kLen) return Fail(wrongType());
  auto v = Len();
  if (!v) return std::unexpected(v.error());
  return std::string(v->begin(), v->end());
}

}  // namespace vg::ledger::proto
