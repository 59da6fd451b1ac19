/*
 * Implements ECDSA over secp256k1 on top of libsecp256k1: the driver makes key and signature
 * objects from random or given bytes, and those objects derive, sign and verify. Making an object
 * tests at most its length; scalar range, curve membership and DER form come to light when PubKey,
 * Sign or VerifyBytes uses the bytes. Key derivation, signing and the final verification share one
 * context, built on first use, while parsing and serialising use the library's static one.
 */
#include "ledger/crypto/secp256k1/secp256k1.hpp"

#include <openssl/crypto.h>
#include <secp256k1.h>

#include <algorithm>
#include <cstring>

namespace vg::ledger::crypto::secp256k1 {

namespace {

// The group order n, big-endian.
constexpr uint8_t kOrder[32] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                0xff, 0xff, 0xff, 0xff, 0xfe, 0xba, 0xae, 0xdc, 0xe6, 0xaf, 0x48,
                                0xa0, 0x3b, 0xbf, 0xd2, 0x5e, 0x8c, 0xd0, 0x36, 0x41, 0x41};

// One context for the process, randomised once against side channels.
// libsecp256k1 allows concurrent use of a context through const calls.
const secp256k1_context* ctx() {
  // The static initialiser runs once even when several threads arrive first together. If it
  // throws, c stays uninitialised and the next call tries again.
  static const secp256k1_context* c = [] {
    secp256k1_context* made = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    if (made == nullptr) throw FatalError("secp256k1 context could not be made");
    uint8_t seed[32];
    CRandFill(seed, sizeof seed);
    int ok = secp256k1_context_randomize(made, seed);
    // Wiped before ok is tested, so the throwing path leaves no seed on the stack either.
    OPENSSL_cleanse(seed, sizeof seed);
    if (!ok) throw FatalError("secp256k1 context could not be randomised");
    return made;
  }();
  return c;
}

// One DER INTEGER at der[pos]: marker 0x02, a short length that fits, no
// negative value, no needless leading zero. Writes the value right-aligned
// into out32 and checks 1 <= value < n.
bool parseInt(ByteView der, size_t& pos, uint8_t* out32) {
  if (pos + 2 > der.size() || der[pos] != 0x02) return false;
  size_t len = der[pos + 1];
  pos += 2;
  // 33 bytes is a 32-byte value behind a zero sign byte. The limit also rules out DER's long
  // length form, whose first byte is 0x80 or more.
  if (len == 0 || len > 33 || pos + len > der.size()) return false;
  const uint8_t* v = der.data() + pos;
  if (v[0] & 0x80) return false;                                // negative
  // A leading zero is allowed just where the next byte has its top bit set: 00 80 passes, 00 7f
  // does not.
  if (len > 1 && v[0] == 0x00 && !(v[1] & 0x80)) return false;  // padded
  // Drops the sign byte. The encoding 02 01 00 ends here with len 0 and is refused by the zero
  // test below.
  if (v[0] == 0x00) {
    ++v;
    --len;
  }
  // Still 33 bytes means there was no sign byte to drop, so the value is too wide and the copy
  // below would start before out32.
  if (len > 32) return false;
  std::memset(out32, 0, 32);
  std::memcpy(out32 + 32 - len, v, len);
  // v may have moved past the sign byte, so the difference adds it back: a length byte of 33
  // advances pos by 1 + 32.
  pos += (v - (der.data() + pos)) + len;
  bool zero = std::all_of(out32, out32 + 32, [](uint8_t c) { return c == 0; });
  if (zero) return false;
  return std::lexicographical_compare(out32, out32 + 32, kOrder, kOrder + 32);  // value < n
}


}  // namespace

// The bounds are two integers of one byte each, 2 + 2 * 3 = 8, and two of 33 bytes, 2 + 2 * 35 =
// 72. A typical 71-byte signature starts 30 45, as 0x45 = 69 = 71 - 2. On failure compact may
// already hold r, so use it only after true.
bool ParseStrictDER(ByteView der, uint8_t (&compact)[64]) {
  if (der.size() < 8 || der.size() > 72 || der[0] != 0x30) return false;
  if (der[1] != der.size() - 2) return false;
  size_t pos = 2;
  if (!parseInt(der, pos, compact)) return false;
  if (!parseInt(der, pos, compact + 32)) return false;
  // Refuses bytes left over after s, even when the outer length covers them.
  return pos == der.size();
}

// The random bytes are not range-checked here; a scalar outside 1..n-1 would make PubKey and Sign
// throw. The constructor copies the key, so the local buffer is wiped afterwards.
Result<PrivKeyPtr> Driver::GenKey() const {
  uint8_t key[PrivKeyLen];
  CRandFill(key, sizeof key);
  auto priv = std::make_shared<const PrivKeySecp256k1>(key);
  OPENSSL_cleanse(key, sizeof key);
  return priv;
}

Result<PrivKeyPtr> Driver::PrivKeyFromBytes(ByteView b) const {
  if (b.size() != PrivKeyLen) return Fail("invalid priv key byte");
  uint8_t key[PrivKeyLen];
  std::memcpy(key, b.data(), PrivKeyLen);
  auto priv = std::make_shared<const PrivKeySecp256k1>(key);
  OPENSSL_cleanse(key, sizeof key);
  return priv;
}

Result<PubKeyPtr> Driver::PubKeyFromBytes(ByteView b) const {
  if (b.size() != PubKeyLen) return Fail("invalid pub key byte");
  std::array<uint8_t, PubKeyLen> key;
  std::copy(b.begin(), b.end(), key.begin());
  return std::make_shared<const PubKeySecp256k1>(key);
}

Result<SignaturePtr> Driver::SignatureFromBytes(ByteView b) const {
  return std::make_shared<const SignatureSecp256k1>(ledger::Bytes(b.begin(), b.end()));
}

PrivKeySecp256k1::PrivKeySecp256k1(const uint8_t (&key)[PrivKeyLen]) {
  std::copy(std::begin(key), std::end(key), key_.begin());
}

PrivKeySecp256k1::~PrivKeySecp256k1() { OPENSSL_cleanse(key_.data(), key_.size()); }

ledger::Bytes PrivKeySecp256k1::Bytes() const { return {key_.begin(), key_.end()}; }

// A key of another scheme fails the cast and counts as unequal. CRYPTO_memcmp takes the same time
// wherever the bytes differ, so timing does not tell how much of a secret matched.
bool PrivKeySecp256k1::Equals(const PrivKey& other) const {
  auto* o = dynamic_cast<const PrivKeySecp256k1*>(&other);
  return o != nullptr && CRYPTO_memcmp(o->key_.data(), key_.data(), key_.size()) == 0;
}

PubKeyPtr PrivKeySecp256k1::PubKey() const {
  // A throw leaves the flag unset, so a later call fails the same way.
  std::call_once(pubOnce_, [this] {
    secp256k1_pubkey pub;
    if (!secp256k1_ec_pubkey_create(ctx(), &pub, key_.data())) {
      throw FatalError("secp256k1 private key out of range");
    }
    std::array<uint8_t, PubKeyLen> out;
    size_t len = out.size();
    // Serialising needs no precomputed signing state, so the static context will do; creating the
    // key above does need ctx().
    secp256k1_ec_pubkey_serialize(secp256k1_context_static, out.data(), &len, &pub, SECP256K1_EC_COMPRESSED);
    pub_ = std::make_shared<const PubKeySecp256k1>(out);
  });
  return pub_;
}

SignaturePtr PrivKeySecp256k1::Sign(ByteView data) const {
  auto digest = crypto::Sha256(data);
  secp256k1_ecdsa_signature sig;
  // The default nonce function is RFC 6979 with HMAC-SHA256, and the result
  // is always in low-S form.
  if (!secp256k1_ecdsa_sign(ctx(), &sig, digest.data(), key_.data(), nullptr, nullptr)) {
    throw FatalError("Error signing secp256k1: private key out of range");
  }
  uint8_t der[72];
  size_t len = sizeof der;
  if (!secp256k1_ecdsa_signature_serialize_der(secp256k1_context_static, der, &len, &sig)) {
    throw FatalError("Error signing secp256k1: DER buffer too small");
  }
  return std::make_shared<const SignatureSecp256k1>(ledger::Bytes(der, der + len));
}

bool PubKeySecp256k1::Equals(const PubKey& other) const {
  auto* o = dynamic_cast<const PubKeySecp256k1*>(&other);
  return o != nullptr && o->key_ == key_;
}

bool PubKeySecp256k1::VerifyBytes(ByteView data, const Signature& sigObj) const {
  auto* s = dynamic_cast<const SignatureSecp256k1*>(&Unwrap(sigObj));
  if (s == nullptr) return false;
  // Compressed form only: the first byte gives the parity of y, 02 for even and 03 for odd.
  if (key_[0] != 0x02 && key_[0] != 0x03) return false;
  secp256k1_pubkey pub;
  // Here the x coordinate is first checked to lie on the curve.
  if (!secp256k1_ec_pubkey_parse(secp256k1_context_static, &pub, key_.data(), key_.size())) return false;
  uint8_t compact[64];
  if (!ParseStrictDER(s->View(), compact)) return false;
  secp256k1_ecdsa_signature sig;
  if (!secp256k1_ecdsa_signature_parse_compact(secp256k1_context_static, &sig, compact)) return false;
  // Accept a high S: verification proper only takes the low form.
  secp256k1_ecdsa_signature_normalize(secp256k1_context_static, &sig, &sig);
  auto digest = crypto::Sha256(data);
  return secp256k1_ecdsa_verify(ctx(), &sig, digest.data(), &pub) == 1;
}

// Compares the encoded bytes, so the low-S and high-S forms of one signature are unequal although
// VerifyBytes accepts both.
bool SignatureSecp256k1::Equals(const Signature& other) const {
  auto* o = dynamic_cast<const SignatureSecp256k1*>(&other);
  return o != nullptr && o->der_ == der_;
}

}  // namespace vg::ledger::crypto::secp256k1
