#pragma once
// Proto3 encoding driven by a record's field list, so each contract message
// describes its wire fields once:
//
//   static constexpr auto ProtoFields() {
//     return std::tuple{PField(1, &Org::docType), PField(5, &Org::orgCredit)};
//   }
//
// Fields are written in the listed (ascending) order, zero values left out.
#include <cstdint>
#include <string>
#include <tuple>
#include <type_traits>

#include "ledger/types/proto.hpp"

namespace vg::contract {

namespace proto = ledger::proto;

template <class C, class M>
struct PFieldDesc {
  uint32_t number;
  M C::*member;
};

template <class C, class M>
constexpr PFieldDesc<C, M> PField(uint32_t number, M C::*member) {
  return {number, member};
}

namespace detail {

template <class M>
void writeScalar(proto::Writer& w, uint32_t n, const M& v) {
  if constexpr (std::is_same_v<M, std::string>) w.StringField(n, v);
  else if constexpr (std::is_same_v<M, bool>) w.Bool(n, v);
  else if constexpr (std::is_same_v<M, int64_t>) w.Int64(n, v);
  else if constexpr (std::is_same_v<M, int32_t>) w.Int32(n, v);
  else static_assert(sizeof(M) == 0, "field type without a proto3 form");
}

template <class M>
[[nodiscard]] ledger::Result<void> readScalar(proto::Reader& r, proto::WireType wt, M& v) {
  auto got = [&] {
    if constexpr (std::is_same_v<M, std::string>) return r.StringValue(wt);
    else if constexpr (std::is_same_v<M, bool>) return r.Bool(wt);
    else if constexpr (std::is_same_v<M, int64_t>) return r.Int64(wt);
    else if constexpr (std::is_same_v<M, int32_t>) return r.Int32(wt);
  }();
  if (!got) return std::unexpected(got.error());
  v = std::move(*got);
  return {};
}

}  // namespace detail

// Writes the ordinary fields of v.
template <class T>
void EncodeFields(const T& v, proto::Writer& w) {
  std::apply([&](const auto&... f) { (detail::writeScalar(w, f.number, v.*(f.member)), ...); }, T::ProtoFields());
}

// Reads one field of v if its number is listed. Returns false (and leaves res
// alone) when the number is not one of v's ordinary fields.
template <class T>
bool DecodeField(T& v, proto::Reader& r, uint32_t number, proto::WireType wt, ledger::Result<void>& res) {
  bool found = false;
  std::apply(
      [&](const auto&... f) {
        (void)((f.number == number ? (res = detail::readScalar(r, wt, v.*(f.member)), found = true) : false) || ...);
      },
      T::ProtoFields());
  return found;
}

// Reads a message made only of ordinary fields; unknown fields are skipped.
template <class T>
[[nodiscard]] ledger::Result<void> DecodeFields(T& v, proto::Reader& r) {
  while (!r.Done()) {
    auto tag = r.Next();
    if (!tag) return std::unexpected(tag.error());
    auto [number, wt] = *tag;
    ledger::Result<void> res;
    if (!DecodeField(v, r, number, wt, res)) res = r.Skip(wt);
    if (!res) return res;
  }
  return {};
}

}  // namespace vg::contract
