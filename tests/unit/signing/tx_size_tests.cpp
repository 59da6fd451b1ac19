#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "signing/genaddress.hpp"
#include "signing/tx_size.hpp"
#include "ledger/types/transaction.hpp"

namespace vg::signing {
namespace {

// Bytes of the transaction SignedTxHex really makes.
int64_t SignedSize(std::string_view execer, std::string_view payload, int64_t nonce) {
  return static_cast<int64_t>(SignedTxHex(execer, payload, nonce).size() - 2) / 2;
}

// The bound is never above a real transaction and never far below it, for
// field lengths on both sides of each varint step and any nonce.
TEST(TxSize, BoundBelowRealSize) {
  for (std::string_view execer : {"coins", "user.x", "user.blacklist-with-a-longer-name"}) {
    for (size_t n : {0u, 1u, 127u, 128u, 16383u, 16384u, 99000u}) {
      for (int64_t nonce : {int64_t{0}, int64_t{1}, INT64_MAX}) {
        const std::string payload(n, 'p');
        const int64_t real = SignedSize(execer, payload, nonce);
        const int64_t bound = MinSignedTxSize(execer, n);
        EXPECT_LE(bound, real) << execer << " " << n << " " << nonce;
        EXPECT_LE(real - bound, 90) << execer << " " << n << " " << nonce;
      }
    }
  }
}

TEST(TxSize, RefusedOnlyWhenItCannotFit) {
  const std::string_view execer = "user.demo";
  size_t fits = 0;
  while (MinSignedTxSize(execer, fits + 1) <= ledger::types::MaxTxSize) ++fits;
  EXPECT_EQ(MinSignedTxSize(execer, fits), ledger::types::MaxTxSize);
  EXPECT_TRUE(CheckTxFits(execer, fits));
  for (size_t n : {fits + 1, size_t{100001}, size_t{60} << 20}) {
    auto r = CheckTxFits(execer, n);
    ASSERT_FALSE(r) << n;
    EXPECT_EQ(r.error().message, "ErrTxMsgSizeTooBig");
    // Had it been made, the ledger would have refused it too.
    if (n < (1u << 20)) {
      EXPECT_GT(SignedSize(execer, std::string(n, 'p'), 0), ledger::types::MaxTxSize) << n;
    }
  }
  EXPECT_TRUE(CheckTxFits(execer, 1));
}

}  // namespace
}  // namespace vg::signing
