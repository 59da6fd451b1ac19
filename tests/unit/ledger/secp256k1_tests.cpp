/*
 * Checks the secp256k1 driver against fixed signatures, against OpenSSL and against hand-built
 * malformed DER. Keys come from keyOf, which goes through driver() and so through the lookup by
 * name in New. The helpers complement one another: split takes a signature apart into 32-byte r
 * and s, and derInt and der put such values together again, so a case can spoil one part and leave
 * the rest valid. Signing is expected to be deterministic with s in the lower half of the group
 * order, while verification accepts the upper half too.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>

#include "ledger/crypto/ed25519/ed25519.hpp"
#include "ledger/crypto/secp256k1/secp256k1.hpp"
#include "ledger_test_util.hpp"

namespace vg::ledger::crypto::secp256k1 {
namespace {

using testutil::Hex;
using testutil::HexOf;

// The group order n. Valid r and s lie in 1 to n - 1, and n - s is the second s that verifies with
// the same r.
const Bytes kOrder = Hex("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141");

// Minimal big-endian form of a 32-byte value, with a 0x00 in front when the
// top bit is set: how DER writes a positive INTEGER.
Bytes derInt(Bytes v) {
  // Stops one byte before the end, so zero keeps a single 00 and v[0] below exists. The input must
  // hold at least one byte.
  size_t i = 0;
  while (i + 1 < v.size() && v[i] == 0) ++i;
  v.erase(v.begin(), v.begin() + i);
  // DER integers are signed: 93 4b would read as negative, so it becomes 00 93 4b, while 24 42
  // stays as it is.
  if (v[0] & 0x80) v.insert(v.begin(), 0);
  return v;
}

// 0x30 len 0x02 len(r) r 0x02 len(s) s, with r and s taken as given.
Bytes der(const Bytes& r, const Bytes& s) {
  // Byte by byte: GCC 12 at -O3 takes a range insert into this short vector for an
  // out-of-bounds copy (a false -Warray-bounds).
  Bytes out{0x30, static_cast<uint8_t>(4 + r.size() + s.size()), 0x02, static_cast<uint8_t>(r.size())};
  std::copy(r.begin(), r.end(), std::back_inserter(out));
  out.push_back(0x02);
  out.push_back(static_cast<uint8_t>(s.size()));
  std::copy(s.begin(), s.end(), std::back_inserter(out));
  return out;
}

// r and s of a DER signature as 32-byte values.
std::pair<Bytes, Bytes> split(const Bytes& d) {
  // Reads one INTEGER whose 0x02 marker is at pos and returns its value with the position just
  // after it. Nothing is checked against the end of d, so the input must be a well-formed
  // signature.
  auto take = [&](size_t pos) {
    size_t len = d[pos + 1];
    Bytes v(d.begin() + pos + 2, d.begin() + pos + 2 + len);
    while (v.size() > 32) v.erase(v.begin());
    // A 33-byte value has lost its leading sign byte by now, and a shorter one is filled with
    // zeros on the left. The equal width lets sub and isLowS work byte by byte.
    v.insert(v.begin(), 32 - v.size(), 0);
    return std::pair{v, pos + 2 + len};
  };
  // Bytes 0 and 1 are the sequence header, so r starts at 2 and s starts where r ends.
  auto [r, next] = take(2);
  auto [s, end] = take(next);
  EXPECT_EQ(end, d.size());
  return {r, s};
}

// a - b for 32-byte big-endian values with a >= b.
Bytes sub(const Bytes& a, const Bytes& b) {
  Bytes out(32);
  int borrow = 0;
  for (int i = 31; i >= 0; --i) {
    // The bytes promote to int, so the difference can go below zero. Example: 0x41 - 0x42 with no
    // borrow gives -1, which is stored as 255 and borrows 1 from the next higher byte. With a >= b
    // no borrow is left at the end.
    int v = a[i] - b[i] - borrow;
    borrow = v < 0;
    out[i] = static_cast<uint8_t>(v + (borrow ? 256 : 0));
  }
  return out;
}

// Compares with n / 2 rounded down. Vector comparison is lexicographic, which equals numeric order
// here because both sides are 32 big-endian bytes.
bool isLowS(const Bytes& s) {
  Bytes half = Hex("7fffffffffffffffffffffffffffffff5d576e7357a4501ddfe92f46681b20a0");
  return s <= half;
}

CryptoPtr driver() {
  auto d = New("secp256k1");
  EXPECT_TRUE(d.has_value());
  return *d;
}

// Prints the key in hex on failure, since OpenSSL makes new keys for the random test and a failing
// one could not be found again.
PrivKeyPtr keyOf(const Bytes& b) {
  auto k = driver()->PrivKeyFromBytes(b);
  EXPECT_TRUE(k.has_value()) << HexOf(b);
  return *k;
}

// RFC 6979 deterministic ECDSA over secp256k1 with SHA-256, as published by
// several independent implementations.
struct Vector {
  const char* key;
  const char* msg;
  const char* r;
  const char* s;
};
const Vector kVectors[] = {
    {"0000000000000000000000000000000000000000000000000000000000000001", "Satoshi Nakamoto",
     "934b1ea10a4b3c1757e2b0c017d0b6143ce3c9a7e6a4a49860d7a6ab210ee3d8",
     "2442ce9d2b916064108014783e923ec36b49743e2ffa1c4496f01a512aafd9e5"},
    {"0000000000000000000000000000000000000000000000000000000000000001",
     "All those moments will be lost in time, like tears in rain. Time to die...",
     "8600dbd41e348fe5c9465ab92d23e3db8b98b873beecd930736488696438cb6b",
     "547fe64427496db33bf66019dacbf0039c04199abb0122918601db38a72cfc21"},
    {"0000000000000000000000000000000000000000000000000000000000000001",
     "Everything should be made as simple as possible, but not simpler.",
     "33a69cd2065432a30f3d1ce4eb0d59b8ab58c74f27c41a7fdb5696ad4e6108c9",
     "6f807982866f785d3f6418d24163ddae117b7db4d5fdf0071de069fa54342262"},
    {"f8b8af8ce3c7cca5e300d33939540c10d45ce001b8f252bfbc57ba0342904181", "Alan Turing",
     "7063ae83e7f62bbb171798131b4a0564b956930092b33b07b395615d9ec7e15c",
     "58dfcc1e00a35e1572f366ffe34ba0fc47db1e7189759b9fb233c5b05ab388ea"},
    {"e91671c46231f833a6406ccbea0e3e392c76c167bac1cb013f6f1013980455c2",
     "There is a computer disease that anybody who works with computers knows about. It's a very serious disease "
     "and it interferes completely with the work. The trouble with computers is that you 'play' with them!",
     "b552edd27580141f3b2a5463048cb7cd3e047b97c9f98076c32dbdf85a68718b",
     "279fa72dd19bfae05577e06c7c0c1900c371fcd5893f7e1d56a37d30174671f6"},
};

// Compares whole signatures byte for byte, which pins the nonce, the choice of the low s and the
// DER form at once. A signature that merely verifies would not be enough.
TEST(Secp256k1, Rfc6979Vectors) {
  for (const auto& v : kVectors) {
    SCOPED_TRACE(std::string("key ") + v.key + " msg \"" + v.msg + "\"");
    auto priv = keyOf(Hex(v.key));
    auto sig = priv->Sign(AsView(v.msg));
    // The table holds plain 32-byte values. An r such as 934b... gains a sign byte here, while
    // 33a6... does not.
    Bytes want = der(derInt(Hex(v.r)), derInt(Hex(v.s)));
    EXPECT_EQ(HexOf(sig->Bytes()), HexOf(want));
    auto pub = priv->PubKey();
    EXPECT_TRUE(pub->VerifyBytes(AsView(v.msg), *sig));
    // OpenSslVerify takes the digest, whereas Sign and VerifyBytes take the message and hash it
    // themselves.
    auto digest = Sha256(AsView(v.msg));
    EXPECT_TRUE(testutil::OpenSslVerify(pub->Bytes(), sig->Bytes(), digest));
  }
}

// Key 1 gives the generator G and key n - 1 gives -G. The two points share x and differ in the
// parity of y, so the compressed forms differ just in the prefix, 02 against 03.
TEST(Secp256k1, PublicKeyOfKeyOneIsTheGenerator) {
  auto pub = keyOf(Hex("0000000000000000000000000000000000000000000000000000000000000001"))->PubKey();
  EXPECT_EQ(pub->KeyString(), "0279BE667EF9DCBBAC55A06295CE870B07029BFCDB2DCE28D959F2815B16F81798");
  auto minus = keyOf(Hex("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140"))->PubKey();
  EXPECT_EQ(minus->KeyString(), "0379BE667EF9DCBBAC55A06295CE870B07029BFCDB2DCE28D959F2815B16F81798");
}

TEST(Secp256k1, RandomKeysAgreeWithOpenSsl) {
  // The fixed seed covers the message data. The key pairs come from OpenSslKeyPair, which does not
  // take this generator.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 40; ++i) {
    auto [privBytes, pubBytes] = testutil::OpenSslKeyPair();
    SCOPED_TRACE("round " + std::to_string(i));
    auto priv = keyOf(privBytes);
    auto pub = priv->PubKey();
    EXPECT_EQ(HexOf(pub->Bytes()), HexOf(pubBytes));
    Bytes data = testutil::RandomBytes(rng, rng() % 300);
    auto sig = priv->Sign(data);
    auto sigBytes = sig->Bytes();
    // 72 is the ceiling for two 33-byte integers: 2 header bytes plus twice 2 + 33.
    EXPECT_LE(sigBytes.size(), 72u);
    EXPECT_TRUE(isLowS(split(sigBytes).second)) << HexOf(sigBytes);
    EXPECT_TRUE(pub->VerifyBytes(data, *sig));
    EXPECT_TRUE(testutil::OpenSslVerify(pubBytes, sigBytes, Sha256(data))) << HexOf(sigBytes);
    // deterministic
    EXPECT_EQ(HexOf(priv->Sign(data)->Bytes()), HexOf(sigBytes));
    // Appending a byte gives a different message even when data is empty, which a length of rng()
    // % 300 allows.
    Bytes other = data;
    other.push_back(1);
    EXPECT_FALSE(pub->VerifyBytes(other, *sig));
  }
}

TEST(Secp256k1, GeneratedKeysSignAndVerify) {
  auto d = driver();
  Bytes data = ToBytes("generated");
  auto a = *d->GenKey();
  auto b = *d->GenKey();
  EXPECT_FALSE(a->Equals(*b));
  EXPECT_EQ(a->Bytes().size(), 32u);
  auto sig = a->Sign(data);
  EXPECT_TRUE(a->PubKey()->VerifyBytes(data, *sig));
  EXPECT_TRUE(testutil::OpenSslVerify(a->PubKey()->Bytes(), sig->Bytes(), Sha256(data)));
  EXPECT_FALSE(b->PubKey()->VerifyBytes(data, *sig));
}

// Key parsing goes by length in these cases: 32 bytes for a private key, 33 for a public key. A
// signature is taken at each of these lengths, because its form is judged later by VerifyBytes.
TEST(Secp256k1, KeyAndSignatureByteForms) {
  auto d = driver();
  struct Case {
    size_t len;
    bool priv_ok, pub_ok;
  };
  for (Case c : {Case{0, false, false}, Case{31, false, false}, Case{32, true, false}, Case{33, false, true},
                 Case{65, false, false}}) {
    SCOPED_TRACE("length " + std::to_string(c.len));
    // The fill byte 0x02 makes the 33-byte case begin with a valid compressed prefix and keeps the
    // 32-byte case below the group order.
    Bytes b(c.len, 0x02);
    auto priv = d->PrivKeyFromBytes(b);
    EXPECT_EQ(priv.has_value(), c.priv_ok);
    if (!priv) {
      EXPECT_EQ(priv.error().message, "invalid priv key byte");
    }
    if (priv) {
      EXPECT_EQ((*priv)->Bytes(), b);
    }
    auto pub = d->PubKeyFromBytes(b);
    EXPECT_EQ(pub.has_value(), c.pub_ok);
    if (!pub) {
      EXPECT_EQ(pub.error().message, "invalid pub key byte");
    }
    auto sig = d->SignatureFromBytes(b);
    ASSERT_TRUE(sig.has_value());
    EXPECT_EQ((*sig)->Bytes(), b);
    EXPECT_EQ((*sig)->IsZero(), c.len == 0);
  }
}

TEST(Secp256k1, Texts) {
  auto priv = keyOf(Hex("0000000000000000000000000000000000000000000000000000000000000001"));
  // Casting to a reference throws std::bad_cast if the driver returned a different class, so the
  // test also pins the concrete type.
  auto& p = dynamic_cast<const PrivKeySecp256k1&>(*priv);
  EXPECT_EQ(p.String(), "PrivKeySecp256k1{*****}");
  auto pub = priv->PubKey();
  auto& q = dynamic_cast<const PubKeySecp256k1&>(*pub);
  EXPECT_EQ(q.String(), "PubKeySecp256k1{0279BE667EF9DCBBAC55A06295CE870B07029BFCDB2DCE28D959F2815B16F81798}");
  EXPECT_EQ(pub->KeyString().size(), 66u);
  auto sig = *driver()->SignatureFromBytes(Hex("30ab01"));
  EXPECT_EQ(sig->String(), "/30AB01.../");
}

// Compares separately built objects, so equality has to come from type and content and not from
// identity.
TEST(Secp256k1, Equals) {
  auto d = driver();
  Bytes k = Hex("0000000000000000000000000000000000000000000000000000000000000007");
  auto a = keyOf(k);
  auto b = keyOf(k);
  EXPECT_TRUE(a->Equals(*b));
  EXPECT_TRUE(a->PubKey()->Equals(*b->PubKey()));
  auto s1 = *d->SignatureFromBytes(Hex("3006020101020101"));
  auto s2 = *d->SignatureFromBytes(Hex("3006020101020101"));
  auto s3 = *d->SignatureFromBytes(Hex("3006020101020102"));
  EXPECT_TRUE(s1->Equals(*s2));
  EXPECT_FALSE(s1->Equals(*s3));
  // Same bytes as s1, so the scheme is the one thing that can make them unequal.
  auto ed = *(*New("ed25519"))->SignatureFromBytes(Hex("3006020101020101"));
  EXPECT_FALSE(s1->Equals(*ed));
  auto edKey = *(*New("ed25519"))->GenKey();
  EXPECT_FALSE(a->Equals(*edKey));
  EXPECT_FALSE(a->PubKey()->Equals(*edKey->PubKey()));
}

// Every way VerifyBytes says false, next to the signature that verifies.
TEST(Secp256k1, VerifyBytesFalseCases) {
  auto d = driver();
  auto priv = keyOf(Hex("c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721"));
  auto pub = priv->PubKey();
  Bytes pubBytes = pub->Bytes();
  Bytes data = ToBytes("sample");
  Bytes good = priv->Sign(data)->Bytes();
  auto [r, s] = split(good);
  // Negating s modulo n leaves the signature valid, which is why the high form is expected to
  // verify although Sign does not produce it.
  Bytes highS = sub(kOrder, s);
  Bytes rMin = derInt(r), sMin = derInt(s);
  Bytes zero32(32, 0);

  auto withPad = [](Bytes v) {
    v.insert(v.begin(), 0);
    return v;
  };
  // Setting the top bit makes the first byte read as negative. Example: 00 93 becomes 93, and 24
  // becomes a4.
  auto negative = [](Bytes v) {  // the minimal form without its sign byte
    if (v[0] == 0) v.erase(v.begin());
    v[0] |= 0x80;
    return v;
  };
  // The length byte is raised along with the extra byte, so the header is consistent and the
  // rejection must come from the data left over after s.
  Bytes trailing = good;
  trailing.push_back(0);
  trailing[1] += 1;
  Bytes badHeader = good;
  badHeader[0] = 0x31;
  Bytes badLen = good;
  badLen[1] += 1;
  Bytes badMarker = good;
  badMarker[2] = 0x03;
  // good.size() as the length of r runs past the end from offset 4, so a parser without a bounds
  // check would read outside the buffer.
  Bytes rLenTooLong = good;
  rLenTooLong[3] = static_cast<uint8_t>(good.size());
  // Carries the same r and s, but writes the length as 0x81 and a byte. DER requires the short
  // form below 128.
  Bytes longForm = {0x30, 0x81};
  longForm.push_back(static_cast<uint8_t>(good.size() - 2));
  longForm.insert(longForm.end(), good.begin() + 2, good.end());

  struct Case {
    std::string name;
    Bytes sig;
    bool want;
  };
  // Apart from the valid ones, the cases go from broken framing to broken integers to values out
  // of range. The 7-byte case has a matching length byte, 5, so it fails for its size: the
  // smallest signature is 2 + 3 + 3 = 8 bytes.
  std::vector<Case> cases = {
      {"valid", good, true},
      {"high s accepted", der(rMin, derInt(highS)), true},
      {"empty", {}, false},
      {"shorter than 8", Hex("30050201010201"), false},
      {"header not 0x30", badHeader, false},
      {"length byte wrong", badLen, false},
      {"long-form length", longForm, false},
      {"trailing byte", trailing, false},
      {"r marker not 0x02", badMarker, false},
      {"r length past the end", rLenTooLong, false},
      {"r padded", der(withPad(rMin), sMin), false},
      {"s padded", der(rMin, withPad(sMin)), false},
      {"r negative", der(negative(derInt(r)), sMin), false},
      {"s negative", der(rMin, negative(derInt(s))), false},
      {"r zero", der(Bytes{0}, sMin), false},
      {"s zero", der(rMin, Bytes{0}), false},
      {"r empty", der(Bytes{}, sMin), false},
      {"r = n", der(derInt(kOrder), sMin), false},
      {"s = n", der(rMin, derInt(kOrder)), false},
      {"r above n", der(derInt(Bytes(32, 0xff)), sMin), false},
      {"s above n", der(rMin, derInt(Bytes(32, 0xff))), false},
      {"s swapped with r", der(sMin, rMin), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + ": " + HexOf(c.sig));
    auto sig = *d->SignatureFromBytes(c.sig);
    EXPECT_EQ(pub->VerifyBytes(data, *sig), c.want);
  }

  // Faults of the key, the data and the signature object's type.
  auto goodSig = *d->SignatureFromBytes(good);
  EXPECT_FALSE(pub->VerifyBytes(ToBytes("Sample"), *goodSig));
  // A SignatureS wrapper is looked through, also when one wraps another.
  EXPECT_TRUE(pub->VerifyBytes(data, SignatureS(goodSig)));
  EXPECT_TRUE(pub->VerifyBytes(data, SignatureS(std::make_shared<SignatureS>(goodSig))));
  // Holds the same DER bytes as goodSig, so the refusal rests on the object's type.
  auto edSig = *(*New("ed25519"))->SignatureFromBytes(good);
  EXPECT_FALSE(pub->VerifyBytes(data, *edSig));

  struct KeyCase {
    std::string name;
    Bytes key;
  };
  // These keys have the right length and are therefore accepted by PubKeyFromBytes. The bad prefix
  // or coordinate shows up as a false from VerifyBytes.
  Bytes prefix04 = pubBytes, prefix00 = pubBytes, flipped = pubBytes;
  prefix04[0] = 0x04;
  prefix00[0] = 0x00;
  // The other prefix selects the negated point, which is on the curve but is not the signer's key.
  flipped[0] = pubBytes[0] == 0x02 ? 0x03 : 0x02;
  // This x is p + 1, one past the end of the field's range by two, so it is not a valid
  // coordinate.
  Bytes xAboveP = Hex("02fffffffffffffffffffffffffffffffffffffffffffffffffffffffefffffc30");
  Bytes otherKey = keyOf(Hex("0000000000000000000000000000000000000000000000000000000000000002"))->PubKey()->Bytes();
  for (const auto& k : std::vector<KeyCase>{{"prefix 04", prefix04},
                                            {"prefix 00", prefix00},
                                            {"other y parity", flipped},
                                            {"x above p", xAboveP},
                                            {"another key", otherKey}}) {
    SCOPED_TRACE(k.name);
    auto p = d->PubKeyFromBytes(k.key);
    ASSERT_TRUE(p.has_value());
    EXPECT_FALSE((*p)->VerifyBytes(data, *goodSig));
  }
}

}  // namespace
}  // namespace vg::ledger::crypto::secp256k1
