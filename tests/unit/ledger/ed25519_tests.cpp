/*
 * Tests the ed25519 driver through the generic key and signature interface. The published RFC
 * vectors serve as fixed truth for signing and verifying, and later tests alter them to reach the
 * failure cases. Keys are checked for length when they are parsed, but signatures of any length
 * are accepted there, so a bad one shows up only as false from VerifyBytes. Random keys and
 * messages cover the round trip between these steps.
 */
#include <gtest/gtest.h>

#include <random>

#include "ledger/crypto/ed25519/ed25519.hpp"
#include "ledger/crypto/secp256k1/secp256k1.hpp"
#include "ledger_test_util.hpp"

namespace vg::ledger::crypto::ed25519 {
namespace {

using testutil::Hex;
using testutil::HexOf;

CryptoPtr driver() { return *New("ed25519"); }

// RFC 8032, section 7.1, tests 1 to 3.
struct Vector {
  // All fields are hex. The seed is 32 bytes, only the first half of the private key form the
  // driver takes.
  const char* seed;
  const char* pub;
  const char* msg;
  const char* sig;
};
const Vector kVectors[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24"
     "655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb"
     "00d291612bb0c00"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc"
     "027beceea1ec40a"},
};

TEST(Ed25519, Rfc8032Vectors) {
  for (const auto& v : kVectors) {
    SCOPED_TRACE(std::string("seed ") + v.seed);
    Bytes priv = Hex(v.seed);
    Bytes pub = Hex(v.pub);
    // The driver's private key is seed followed by public key, 32 + 32 = 64 bytes.
    priv.insert(priv.end(), pub.begin(), pub.end());
    auto key = driver()->PrivKeyFromBytes(priv);
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(HexOf((*key)->Bytes()), HexOf(priv));
    EXPECT_EQ(HexOf((*key)->PubKey()->Bytes()), v.pub);
    Bytes msg = Hex(v.msg);
    auto sig = (*key)->Sign(msg);
    EXPECT_EQ(HexOf(sig->Bytes()), v.sig);
    auto p = driver()->PubKeyFromBytes(pub);
    ASSERT_TRUE(p.has_value());
    // Verifies the published signature and not the one just made, so a fault shared by signing and
    // verifying can't cancel out.
    EXPECT_TRUE((*p)->VerifyBytes(msg, **driver()->SignatureFromBytes(Hex(v.sig))));
  }
}

TEST(Ed25519, PrivateKeyIgnoresTheStoredPublicHalf) {
  Bytes seed = Hex(kVectors[0].seed);
  Bytes junk = seed;
  // Fills the public half with bytes that don't belong to this seed. The key must derive that half
  // anew, so Bytes() returns the right one and the key equals one parsed from correct bytes.
  junk.insert(junk.end(), 32, 0xab);
  auto key = driver()->PrivKeyFromBytes(junk);
  ASSERT_TRUE(key.has_value());
  Bytes want = seed;
  Bytes pub = Hex(kVectors[0].pub);
  want.insert(want.end(), pub.begin(), pub.end());
  EXPECT_EQ(HexOf((*key)->Bytes()), HexOf(want));
  EXPECT_TRUE((*key)->Equals(**driver()->PrivKeyFromBytes(want)));
}

TEST(Ed25519, RandomRoundTrip) {
  // The fixed seed repeats the messages and the flipped positions from run to run. The keys come
  // from GenKey and differ each time.
  std::mt19937_64 rng(11);
  for (int i = 0; i < 30; ++i) {
    SCOPED_TRACE("round " + std::to_string(i));
    auto key = *driver()->GenKey();
    Bytes kb = key->Bytes();
    ASSERT_EQ(kb.size(), 64u);
    auto pub = key->PubKey();
    EXPECT_EQ(HexOf(Bytes(kb.begin() + 32, kb.end())), HexOf(pub->Bytes()));
    Bytes data = testutil::RandomBytes(rng, rng() % 500);
    auto sig = key->Sign(data);
    EXPECT_EQ(sig->Bytes().size(), 64u);
    EXPECT_TRUE(pub->VerifyBytes(data, *sig));
    // Signing is deterministic: the same key and data give the same 64 bytes again.
    EXPECT_TRUE(sig->Equals(*key->Sign(data)));
    Bytes tampered = sig->Bytes();
    // Flips one bit in either half of the signature, and each such change must make it fail.
    tampered[rng() % 64] ^= 0x01;
    EXPECT_FALSE(pub->VerifyBytes(data, **driver()->SignatureFromBytes(tampered)));
  }
}

TEST(Ed25519, ByteForms) {
  auto d = driver();
  struct Case {
    size_t len;
    bool priv_ok, pub_ok;
  };
  // Only 64 bytes pass as a private key and only 32 as a public key, so no length in this table is
  // valid for both.
  for (Case c : {Case{0, false, false}, Case{32, false, true}, Case{33, false, false}, Case{63, false, false},
                 Case{64, true, false}, Case{65, false, false}}) {
    SCOPED_TRACE("length " + std::to_string(c.len));
    Bytes b(c.len, 0x05);
    auto priv = d->PrivKeyFromBytes(b);
    EXPECT_EQ(priv.has_value(), c.priv_ok);
    if (!priv) {
      EXPECT_EQ(priv.error().message, "invalid priv key byte");
    }
    auto pub = d->PubKeyFromBytes(b);
    EXPECT_EQ(pub.has_value(), c.pub_ok);
    if (!pub) {
      EXPECT_EQ(pub.error().message, "invalid pub key byte");
    }
    auto sig = d->SignatureFromBytes(b);
    ASSERT_TRUE(sig.has_value());
    // Signatures are fitted to 64 bytes instead of being refused: 32 bytes get 32 zeros appended,
    // and 65 lose their last one.
    Bytes want(64, 0);
    std::copy_n(b.begin(), std::min<size_t>(b.size(), 64), want.begin());
    EXPECT_EQ((*sig)->Bytes(), want);
    // Holds even for length 0, whose content is 64 zero bytes, so IsZero is no test for an
    // all-zero signature.
    EXPECT_FALSE((*sig)->IsZero());
  }
}

TEST(Ed25519, VerifyBytesFalseCases) {
  auto d = driver();
  const auto& v = kVectors[2];
  Bytes msg = Hex(v.msg);
  auto pub = *d->PubKeyFromBytes(Hex(v.pub));
  Bytes good = Hex(v.sig);

  Bytes top = good;
  // Byte 63 is the top byte of the little-endian S. A reduced S is below L and so below 2^253,
  // which leaves its three highest bits clear. Setting 0x20 or 0x80 therefore puts S out of range.
  top[63] |= 0x20;
  Bytes topBit = good;
  topBit[63] |= 0x80;
  // S + L: the same signature with an unreduced S (S < L, so S + L < 2^253).
  Bytes sPlusL = good;
  {
    // L is the order of the base point, so adding it to S leaves the verification equation
    // satisfied. Only a range check on S can reject the result.
    Bytes L = Hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");  // little-endian
    int carry = 0;
    for (int i = 0; i < 32; ++i) {
      // Adds byte by byte from the lowest: ff + 01 = 0x100 stores 00 and carries 1. The sum fits
      // in 32 bytes, so no carry is left after the loop.
      int t = sPlusL[32 + i] + L[i] + carry;
      sPlusL[32 + i] = static_cast<uint8_t>(t);
      carry = t >> 8;
    }
  }
  struct Case {
    std::string name;
    Bytes sig;
    bool want;
  };
  std::vector<Case> cases = {
      {"valid", good, true},
      {"top bit of byte 63", topBit, false},
      {"third-highest bit of byte 63", top, false},
      {"S + L", sPlusL, false},
      {"ten bytes padded", Bytes(good.begin(), good.begin() + 10), false},
      {"all zero", Bytes(64, 0), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pub->VerifyBytes(msg, **d->SignatureFromBytes(c.sig)), c.want);
  }
  auto goodSig = *d->SignatureFromBytes(good);
  EXPECT_FALSE(pub->VerifyBytes(Hex("af83"), *goodSig));
  // A signature wrapped in SignatureS must verify just like the bare one.
  EXPECT_TRUE(pub->VerifyBytes(msg, SignatureS(goodSig)));
  // Some other 32 bytes as the key.
  Bytes notPoint(32, 0);
  // The length is right, so parsing yields a key object, and the refusal comes only when it is
  // used to verify.
  notPoint[0] = 2;
  EXPECT_FALSE((*d->PubKeyFromBytes(notPoint))->VerifyBytes(msg, *goodSig));

  // Schemes do not mix.
  auto secp = *New("secp256k1");
  auto sk = *secp->GenKey();
  auto secpSig = sk->Sign(msg);
  // A signature of the other scheme is answered with false in both directions, not with an
  // exception.
  EXPECT_FALSE(pub->VerifyBytes(msg, *secpSig));
  EXPECT_FALSE(sk->PubKey()->VerifyBytes(msg, *goodSig));
}

TEST(Ed25519, Texts) {
  auto pub = *driver()->PubKeyFromBytes(Hex(kVectors[0].pub));
  EXPECT_EQ(pub->KeyString(), "D75A980182B10AB7D54BFED3C964073A0EE172F3DAA62325AF021A68F707511A");
  auto sig = *driver()->SignatureFromBytes(Hex("0a0b"));
  // The two bytes were padded to 64, so the text has 128 upper-case digits: 0A0B and 124 zeros.
  EXPECT_EQ(sig->String(), "/0A0B" + std::string(124, '0') + ".../");
}

}  // namespace
}  // namespace vg::ledger::crypto::ed25519
