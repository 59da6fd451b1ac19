/*
 * Implements the Ed25519 driver, its keys and its signatures on OpenSSL's EVP interface. A private
 * key stores the 32-byte seed followed by the public key, and an EVP_PKEY is rebuilt from raw
 * bytes for each operation, so no OpenSSL handle outlives a call. Keys of a wrong length come back
 * as error values, OpenSSL failures while making a key or signing throw FatalError, and
 * verification answers false.
 */
#include "ledger/crypto/ed25519/ed25519.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace vg::ledger::crypto::ed25519 {

namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// Null when OpenSSL cannot make the key; callers test for that before use.
Pkey privateKey(const uint8_t* seed) { return Pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, 32)); }


}  // namespace

Result<PrivKeyPtr> Driver::GenKey() const {
  uint8_t seed[32];
  CRandFill(seed, sizeof seed);
  auto priv = std::make_shared<const PrivKeyEd25519>(seed);
  // The key object has its own copy by now, so the stack copy is wiped.
  OPENSSL_cleanse(seed, sizeof seed);
  return priv;
}

Result<PrivKeyPtr> Driver::PrivKeyFromBytes(ByteView b) const {
  if (b.size() != PrivKeyLen) return Fail("invalid priv key byte");
  uint8_t seed[32];
  // Only the first 32 bytes are read; the constructor derives the public half from them, whatever
  // the rest of b holds.
  std::memcpy(seed, b.data(), sizeof seed);
  auto priv = std::make_shared<const PrivKeyEd25519>(seed);
  OPENSSL_cleanse(seed, sizeof seed);
  return priv;
}

Result<PubKeyPtr> Driver::PubKeyFromBytes(ByteView b) const {
  if (b.size() != PubKeyLen) return Fail("invalid pub key byte");
  std::array<uint8_t, PubKeyLen> key;
  std::copy(b.begin(), b.end(), key.begin());
  return std::make_shared<const PubKeyEd25519>(key);
}

// No length is refused: shorter input is filled up with zero bytes, and bytes past SignatureLen
// are dropped.
Result<SignaturePtr> Driver::SignatureFromBytes(ByteView b) const {
  std::array<uint8_t, SignatureLen> sig{};
  std::copy_n(b.begin(), std::min(b.size(), SignatureLen), sig.begin());
  return std::make_shared<const SignatureEd25519>(sig);
}

PrivKeyEd25519::PrivKeyEd25519(const uint8_t (&seed)[32]) {
  std::copy(std::begin(seed), std::end(seed), key_.begin());
  Pkey pk = privateKey(seed);
  size_t len = PubKeyLen;
  if (!pk || EVP_PKEY_get_raw_public_key(pk.get(), key_.data() + 32, &len) != 1 || len != PubKeyLen) {
    // A destructor does not run for an object whose constructor throws, so the seed already copied
    // has to be wiped here.
    OPENSSL_cleanse(key_.data(), key_.size());
    throw FatalError("ed25519 key could not be made");
  }
}

PrivKeyEd25519::~PrivKeyEd25519() { OPENSSL_cleanse(key_.data(), key_.size()); }

bool PrivKeyEd25519::Equals(const PrivKey& other) const {
  auto* o = dynamic_cast<const PrivKeyEd25519*>(&other);
  // CRYPTO_memcmp takes the same time wherever the bytes differ, so timing tells nothing about the
  // secret.
  return o != nullptr && CRYPTO_memcmp(o->key_.data(), key_.data(), key_.size()) == 0;
}

PubKeyPtr PrivKeyEd25519::PubKey() const {
  // Derived again from the seed rather than read from the stored half.
  Pkey pk = privateKey(key_.data());
  std::array<uint8_t, PubKeyLen> pub;
  size_t len = pub.size();
  if (!pk || EVP_PKEY_get_raw_public_key(pk.get(), pub.data(), &len) != 1 || len != PubKeyLen) {
    throw FatalError("ed25519 public key could not be derived");
  }
  return std::make_shared<const PubKeyEd25519>(pub);
}

SignaturePtr PrivKeyEd25519::Sign(ByteView data) const {
  Pkey pk = privateKey(key_.data());
  MdCtx md(EVP_MD_CTX_new());
  std::array<uint8_t, SignatureLen> sig;
  size_t len = sig.size();
  // The digest arguments stay null because Ed25519 does its own hashing and takes the whole
  // message in one call.
  if (!pk || !md || EVP_DigestSignInit_ex(md.get(), nullptr, nullptr, nullptr, nullptr, pk.get(), nullptr) != 1 ||
      EVP_DigestSign(md.get(), sig.data(), &len, data.data(), data.size()) != 1 || len != SignatureLen) {
    throw FatalError("Error signing ed25519");
  }
  return std::make_shared<const SignatureEd25519>(sig);
}

bool PubKeyEd25519::Equals(const PubKey& other) const {
  auto* o = dynamic_cast<const PubKeyEd25519*>(&other);
  return o != nullptr && o->key_ == key_;
}

bool PubKeyEd25519::VerifyBytes(ByteView data, const Signature& sigObj) const {
  // Holders are peeled off first, since the cast would fail on a SignatureS even when it holds an
  // Ed25519 signature.
  auto* s = dynamic_cast<const SignatureEd25519*>(&Unwrap(sigObj));
  if (s == nullptr) return false;
  const auto& sig = s->Array();
  // S is little-endian in the last 32 bytes and must be below the group order, which is less than
  // 2^253, so the top three bits have to be zero. A last byte of 0x20 is refused here; 0x1f goes
  // on to OpenSSL.
  if (sig[63] & 0xe0) return false;  // S would not be reduced
  Pkey pk(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key_.data(), key_.size()));
  if (!pk) {
    ERR_clear_error();
    return false;
  }
  MdCtx md(EVP_MD_CTX_new());
  if (!md || EVP_DigestVerifyInit_ex(md.get(), nullptr, nullptr, nullptr, nullptr, pk.get(), nullptr) != 1) {
    return false;
  }
  // OpenSSL may return 0 or a negative value on failure, so only 1 counts as valid.
  bool ok = EVP_DigestVerify(md.get(), sig.data(), sig.size(), data.data(), data.size()) == 1;
  ERR_clear_error();  // a refused signature leaves entries on this thread's queue
  return ok;
}

bool SignatureEd25519::Equals(const Signature& other) const {
  auto* o = dynamic_cast<const SignatureEd25519*>(&other);
  return o != nullptr && o->sig_ == sig_;
}

}  // namespace vg::ledger::crypto::ed25519
