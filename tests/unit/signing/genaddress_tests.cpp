/*
 * Checks new identities and signed transactions by working their parts out again through the
 * ledger library and verifying signatures with OpenSSL as a second implementation. Keys differ on
 * each run, so the tests compare relations, such as address to public key, and not fixed outputs.
 * Transactions go from hex to bytes to fields and back to the same bytes.
 */
#include <gtest/gtest.h>

#include <set>

#include "signing/genaddress.hpp"
#include "ledger/account/address.hpp"
#include "ledger/common/common.hpp"
#include "ledger/crypto/secp256k1/secp256k1.hpp"
#include "ledger/types/transaction.hpp"
#include "support/openssl_verifier.hpp"

namespace vg::signing {
namespace {

TEST(Genaddress, FreshIdentityEachCall) {
  std::set<std::string> addrs;
  std::set<ledger::Bytes> keys;
  for (int i = 0; i < 20; ++i) {
    auto [addr, priv] = Genaddress();
    ASSERT_NE(priv, nullptr);
    auto pub = priv->PubKey()->Bytes();
    // A compressed secp256k1 point: one byte for the parity of y, then the 32 bytes of x.
    EXPECT_EQ(pub.size(), 33u);
    EXPECT_EQ(addr, ledger::account::PubKeyToAddress(pub).String());
    EXPECT_EQ(addr[0], '1');
    addrs.insert(addr);
    keys.insert(pub);
    // a secp256k1 key: its signatures verify under OpenSSL
    auto data = ledger::ToBytes("x");
    EXPECT_TRUE(vg::testing::OpenSslVerify(pub, priv->Sign(data)->Bytes(), ledger::common::Sha256(data)));
  }
  EXPECT_EQ(addrs.size(), 20u);
  EXPECT_EQ(keys.size(), 20u);
}

TEST(SignedTxHex, TransactionOfTheService) {
  struct Case {
    std::string execer, payload;
    int64_t nonce;
  };
  for (const auto& c : std::vector<Case>{{"coins", "body", 42},
                                         {"user.blacklist", std::string("\0\x01\xff", 3), 0},
                                         {"user.x", std::string(5000, 'p'), INT64_MAX}}) {
    SCOPED_TRACE(c.execer);
    std::string hex = SignedTxHex(c.execer, c.payload, c.nonce);
    ASSERT_TRUE(hex.starts_with("0x"));
    auto bytes = ledger::common::HexToBytes(hex);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(ledger::common::ToHex(*bytes), hex);  // lower case
    ledger::types::Transaction tx;
    ASSERT_TRUE(ledger::types::Decode(*bytes, tx).has_value());
    EXPECT_EQ(ledger::ToString(tx.execer), c.execer);
    EXPECT_EQ(ledger::ToString(tx.payload), c.payload);
    EXPECT_EQ(tx.fee, 1000000);
    EXPECT_EQ(tx.expire, 0);
    EXPECT_EQ(tx.nonce, c.nonce);
    ASSERT_TRUE(tx.signature.has_value());
    EXPECT_EQ(tx.signature->ty, 1);
    // The recipient is the signer's own address, derived from the public key inside the signature.
    EXPECT_EQ(tx.to, ledger::account::PubKeyToAddress(tx.signature->pubkey).String());
    EXPECT_TRUE(tx.CheckSign());
    EXPECT_TRUE(vg::testing::OpenSslVerify(tx.signature->pubkey, tx.signature->signature,
                                           ledger::common::Sha256(tx.EncodeUnsigned())));
    EXPECT_EQ(ledger::types::Encode(tx), *bytes);
  }
  // Equal arguments still have to give different transactions, so a result cannot be predicted
  // from its inputs.
  EXPECT_NE(SignedTxHex("coins", "same", 1), SignedTxHex("coins", "same", 1));
}

}  // namespace
}  // namespace vg::signing
