#pragma once
// A small proto3 wire codec: varints, tags and length-delimited fields.
// Messages write their own fields through Writer and read them back through
// Reader; see Encode/Decode below.
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

#include "ledger/common/bytes.hpp"
#include "ledger/common/error.hpp"

namespace vg::ledger::proto {

enum WireType : uint8_t { kVarint = 0, kFixed64 = 1, kLen = 2, kFixed32 = 5 };

// Appends fields. Scalars equal to zero and empty byte strings are left out,
// as proto3 does; an embedded message is written whenever it is present.
class Writer {
 public:
  void Varint(uint64_t v);
  void Tag(uint32_t field, WireType wt) { Varint(uint64_t{field} << 3 | wt); }
  // int32/int64: a negative value is sign-extended to ten bytes.
  void Int64(uint32_t field, int64_t v) {
    if (v != 0) {
      Tag(field, kVarint);
      Varint(static_cast<uint64_t>(v));
    }
  }
  void Int32(uint32_t field, int32_t v) { Int64(field, v); }
  void Bool(uint32_t field, bool v) {
    if (v) {
      Tag(field, kVarint);
      Varint(1);
    }
  }
  void BytesField(uint32_t field, ByteView v) {
    if (!v.empty()) LenField(field, v);
  }
  void StringField(uint32_t field, std::string_view v) { BytesField(field, AsView(v)); }
  // Always written, even when v is empty (a present embedded message).
  void LenField(uint32_t field, ByteView v);
  // A present embedded message: tag, length, the message's own encoding.
  template <class M>
  void Message(uint32_t field, const M& m) {
    Writer inner;
    m.EncodeTo(inner);
    LenField(field, inner.out);
  }

  Bytes out;
};

// Reads fields one at a time. Every fault (truncated varint, length past the
// end, unexpected wire type, field number 0, groups) is an error value.
class Reader {
 public:
  explicit Reader(ByteView in) : in_(in) {}
  bool Done() const { return pos_ >= in_.size(); }
  // The next tag: field number and wire type.
  [[nodiscard]] Result<std::pair<uint32_t, WireType>> Next();
  [[nodiscard]] Result<uint64_t> Varint();
  [[nodiscard]] Result<ByteView> Len();
  // Skips the value of an unknown field of wire type wt.
  [[nodiscard]] Result<void> Skip(WireType wt);

  // Typed reads for a field whose tag has just been read with wire type wt.
  [[nodiscard]] Result<int64_t> Int64(WireType wt);
  [[nodiscard]] Result<int32_t> Int32(WireType wt);
  [[nodiscard]] Result<bool> Bool(WireType wt);
  [[nodiscard]] Result<Bytes> BytesValue(WireType wt);
  [[nodiscard]] Result<std::string> StringValue(WireType wt);
  template <class M>
  [[nodiscard]] Result<void> Message(WireType wt, M& m) {
    if (wt != kLen) return Fail(wrongType());
    auto v = Len();
    if (!v) return std::unexpected(v.error());
    Reader inner(*v);
    return m.DecodeFrom(inner);
  }

 private:
  std::string wrongType() const;
  ByteView in_;
  size_t pos_ = 0;
  uint32_t field_ = 0;
};

// A message: writes its fields in wire order and reads them back.
template <class M>
concept Message = requires(const M& cm, M& m, Writer& w, Reader& r) {
  { cm.EncodeTo(w) } -> std::same_as<void>;
  { m.DecodeFrom(r) } -> std::same_as<Result<void>>;
};

}  // namespace vg::ledger::proto
