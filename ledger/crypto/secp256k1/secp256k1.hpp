#pragma once
// ECDSA over secp256k1: 32-byte secret scalars, 33-byte compressed public
// keys, RFC 6979 low-S signatures of SHA-256(data) in strict DER.
#include <array>
#include <mutex>

#include "ledger/crypto/crypto.hpp"

namespace vg::ledger::crypto::secp256k1 {

inline constexpr std::string_view Name = "secp256k1";
inline constexpr int SignatureType = 1;
inline constexpr size_t PrivKeyLen = 32;
inline constexpr size_t PubKeyLen = 33;

class Driver final : public Crypto {
 public:
  // 32 bytes of CRandBytes, unchanged. Never fails.
  [[nodiscard]] Result<PrivKeyPtr> GenKey() const override;
  // Exactly 32 bytes, else "invalid priv key byte".
  [[nodiscard]] Result<PrivKeyPtr> PrivKeyFromBytes(ByteView b) const override;
  // Exactly 33 bytes, else "invalid pub key byte"; not checked to be a point
  // until VerifyBytes.
  [[nodiscard]] Result<PubKeyPtr> PubKeyFromBytes(ByteView b) const override;
  // Always succeeds; holds the bytes as given.
  [[nodiscard]] Result<SignaturePtr> SignatureFromBytes(ByteView b) const override;
};

class PrivKeySecp256k1 final : public PrivKey {
 public:
  explicit PrivKeySecp256k1(const uint8_t (&key)[PrivKeyLen]);
  ~PrivKeySecp256k1() override;  // wipes the secret
  ledger::Bytes Bytes() const override;
  bool Equals(const PrivKey& other) const override;
  // FatalError for a scalar of zero or >= n. Derived once, then cached: the
  // service asks for it twice per transaction (address, signature record).
  PubKeyPtr PubKey() const override;
  // FatalError "Error signing secp256k1..." when the primitive fails.
  SignaturePtr Sign(ByteView data) const override;
  // Never shows the key.
  std::string String() const { return "PrivKeySecp256k1{*****}"; }

 private:
  std::array<uint8_t, PrivKeyLen> key_;
  mutable std::once_flag pubOnce_;
  mutable PubKeyPtr pub_;
};

class PubKeySecp256k1 final : public PubKey {
 public:
  explicit PubKeySecp256k1(const std::array<uint8_t, PubKeyLen>& key) : key_(key) {}
  ledger::Bytes Bytes() const override { return {key_.begin(), key_.end()}; }
  bool Equals(const PubKey& other) const override;
  std::string KeyString() const override { return UpperHex(key_); }
  bool VerifyBytes(ByteView data, const Signature& sig) const override;
  std::string String() const { return HexText("PubKeySecp256k1{", key_, "}"); }

 private:
  std::array<uint8_t, PubKeyLen> key_;
};

class SignatureSecp256k1 final : public Signature {
 public:
  explicit SignatureSecp256k1(ledger::Bytes der) : der_(std::move(der)) {}
  ledger::Bytes Bytes() const override { return der_; }
  bool Equals(const Signature& other) const override;
  bool IsZero() const override { return der_.empty(); }
  std::string String() const override { return HexText("/", der_, ".../"); }
  ByteView View() const { return der_; }

 private:
  ledger::Bytes der_;
};

// The holder type of package crypto, named here as well.
using SignatureS = crypto::SignatureS;

// Strict DER parsing of (r, s) as VerifyBytes applies it: on success the
// 64-byte big-endian r || s with 1 <= r, s < n.
bool ParseStrictDER(ByteView der, uint8_t (&compact)[64]);

}  // namespace vg::ledger::crypto::secp256k1
