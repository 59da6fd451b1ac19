#pragma once
// Ed25519 (RFC 8032): a 64-byte private key (seed then public key), 32-byte
// public keys, 64-byte signatures of the data itself.
#include <array>

#include "ledger/crypto/crypto.hpp"

namespace vg::ledger::crypto::ed25519 {

inline constexpr std::string_view Name = "ed25519";
inline constexpr int SignatureType = 2;
inline constexpr size_t PrivKeyLen = 64;
inline constexpr size_t PubKeyLen = 32;
inline constexpr size_t SignatureLen = 64;

class Driver final : public Crypto {
 public:
  // A seed of 32 CRandBytes and its public key. Never fails.
  [[nodiscard]] Result<PrivKeyPtr> GenKey() const override;
  // Exactly 64 bytes, else "invalid priv key byte"; only the seed half is
  // used, the public half is derived again.
  [[nodiscard]] Result<PrivKeyPtr> PrivKeyFromBytes(ByteView b) const override;
  // Exactly 32 bytes, else "invalid pub key byte".
  [[nodiscard]] Result<PubKeyPtr> PubKeyFromBytes(ByteView b) const override;
  // Always succeeds: the first 64 bytes, a shorter input padded with zeros.
  [[nodiscard]] Result<SignaturePtr> SignatureFromBytes(ByteView b) const override;
};

class PrivKeyEd25519 final : public PrivKey {
 public:
  // Derives the public half from the seed; FatalError if OpenSSL fails.
  explicit PrivKeyEd25519(const uint8_t (&seed)[32]);
  ~PrivKeyEd25519() override;  // wipes the secret
  ledger::Bytes Bytes() const override { return {key_.begin(), key_.end()}; }
  bool Equals(const PrivKey& other) const override;
  PubKeyPtr PubKey() const override;
  SignaturePtr Sign(ByteView data) const override;

 private:
  std::array<uint8_t, PrivKeyLen> key_;
};

class PubKeyEd25519 final : public PubKey {
 public:
  explicit PubKeyEd25519(const std::array<uint8_t, PubKeyLen>& key) : key_(key) {}
  ledger::Bytes Bytes() const override { return {key_.begin(), key_.end()}; }
  bool Equals(const PubKey& other) const override;
  std::string KeyString() const override { return UpperHex(key_); }
  bool VerifyBytes(ByteView data, const Signature& sig) const override;

 private:
  std::array<uint8_t, PubKeyLen> key_;
};

class SignatureEd25519 final : public Signature {
 public:
  explicit SignatureEd25519(const std::array<uint8_t, SignatureLen>& sig) : sig_(sig) {}
  ledger::Bytes Bytes() const override { return {sig_.begin(), sig_.end()}; }
  bool Equals(const Signature& other) const override;
  bool IsZero() const override { return false; }
  std::string String() const override { return HexText("/", sig_, ".../"); }
  const std::array<uint8_t, SignatureLen>& Array() const { return sig_; }

 private:
  std::array<uint8_t, SignatureLen> sig_;
};

// The holder type of package crypto, named here as well.
using SignatureS = crypto::SignatureS;

}  // namespace vg::ledger::crypto::ed25519
