#pragma once
// Helpers of the ledger tests: hex in and out, random bytes, and the shelf's
// OpenSSL verifier.
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>

#include "ledger/common/bytes.hpp"
#include "ledger/common/common.hpp"
#include "support/openssl_verifier.hpp"

namespace vg::ledger::testutil {

inline Bytes Hex(std::string_view s) {
  auto b = common::HexToBytes(s);
  if (!b) throw std::invalid_argument("bad hex in test: " + std::string(s));
  return *b;
}

inline std::string HexOf(ByteView b) { return common::Bytes2Hex(b); }

inline Bytes RandomBytes(std::mt19937_64& rng, size_t n) {
  Bytes out(n);
  for (auto& c : out) c = static_cast<uint8_t>(rng());
  return out;
}

// The OpenSSL verifier and key maker of the test shelf, under the names the ledger tests use.
using vg::testing::OpenSslKeyPair;
using vg::testing::OpenSslVerify;

}  // namespace vg::ledger::testutil
