/*
 * Gives the JSON tests a set of small records to read into and write from. Each record lists its
 * members in JsonFields as pairs of a JSON name and a member pointer, and the order of that tuple
 * is the order in which members are written. Records nest: a Header holds Tx values, which may
 * hold a Sig.
 */
#pragma once
// Records shaped like the node's, used by several test files.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "json/json.hpp"

namespace vg::json::testing {

// The member order matters, as the round trip test fills this by position, with ty first.
struct Sig {
  std::int32_t ty = 0;
  std::string pubkey;
  static constexpr auto JsonFields() { return std::tuple{Field("ty", &Sig::ty), Field("pubkey", &Sig::pubkey)}; }
};

// Only from and amount are marked kOmitEmpty.
struct Tx {
  std::string execer;
  Value payload;
  std::optional<Sig> signature;
  std::int64_t fee = 0;
  std::string from;
  std::string to;
  std::int64_t amount = 0;
  static constexpr auto JsonFields() {
    return std::tuple{Field("execer", &Tx::execer),
                      Field("payload", &Tx::payload),
                      Field("signature", &Tx::signature),
                      Field("fee", &Tx::fee),
                      Field("from", &Tx::from, kOmitEmpty),
                      Field("to", &Tx::to),
                      Field("amount", &Tx::amount, kOmitEmpty)};
  }
};

// txs can be unset or set to an empty list, a difference hashes cannot express.
struct Header {
  std::int64_t version = 0;
  std::string parentHash;
  std::optional<Tx> block;
  std::optional<std::vector<Tx>> txs;
  std::vector<std::string> hashes;
  static constexpr auto JsonFields() {
    return std::tuple{Field("version", &Header::version), Field("parentHash", &Header::parentHash),
                      Field("block", &Header::block), Field("txs", &Header::txs), Field("hashes", &Header::hashes)};
  }
};

struct Reply {
  bool isOK = false;
  std::string msg;
  static constexpr auto JsonFields() { return std::tuple{Field("isOK", &Reply::isOK), Field("msg", &Reply::msg)}; }
};

// One member of each scalar kind, for range and type checks.
struct Scalars {
  bool b = false;
  std::int32_t i32 = 0;
  std::int64_t i64 = 0;
  std::uint64_t u64 = 0;
  double d = 0;
  std::string s;
  static constexpr auto JsonFields() {
    return std::tuple{Field("b", &Scalars::b),     Field("i32", &Scalars::i32), Field("i64", &Scalars::i64),
                      Field("u64", &Scalars::u64), Field("d", &Scalars::d),     Field("s", &Scalars::s)};
  }
};

// Raw keeps the payload's own text, where Tx holds it as a parsed Value.
struct Query {
  std::string execer;
  Raw payload;
  static constexpr auto JsonFields() {
    return std::tuple{Field("execer", &Query::execer), Field("payload", &Query::payload)};
  }
};

}  // namespace vg::json::testing
