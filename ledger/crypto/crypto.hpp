#pragma once
// Signature schemes behind one driver interface, a registry of drivers by
// name, and the process-wide random source keys are made from.
//
// Keys and signature objects are immutable values shared through
// shared_ptr<const ...>; Bytes() always returns a fresh copy. Verification
// reports every fault as false and never throws.
#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "ledger/common/bytes.hpp"
#include "ledger/common/error.hpp"

namespace vg::ledger::crypto {

class PrivKey;
class PubKey;
class Signature;
using PrivKeyPtr = std::shared_ptr<const PrivKey>;
using PubKeyPtr = std::shared_ptr<const PubKey>;
using SignaturePtr = std::shared_ptr<const Signature>;

// The signature object (not the Signature record of a transaction).
class Signature {
 public:
  virtual ~Signature() = default;
  virtual ledger::Bytes Bytes() const = 0;
  virtual bool Equals(const Signature& other) const = 0;
  virtual bool IsZero() const = 0;
  virtual std::string String() const = 0;
};

// A holder that forwards everything to the signature object it holds.
class SignatureS final : public Signature {
 public:
  explicit SignatureS(SignaturePtr held) : held_(std::move(held)) {}
  ledger::Bytes Bytes() const override { return held_->Bytes(); }
  bool Equals(const Signature& other) const override { return held_->Equals(other); }
  bool IsZero() const override { return held_->IsZero(); }
  std::string String() const override { return held_->String(); }
  const Signature& Held() const { return *held_; }

 private:
  SignaturePtr held_;
};

// The object a chain of holders ends in.
inline const Signature& Unwrap(const Signature& sig) {
  const Signature* s = &sig;
  while (auto* h = dynamic_cast<const SignatureS*>(s)) s = &h->Held();
  return *s;
}

class PubKey {
 public:
  virtual ~PubKey() = default;
  virtual ledger::Bytes Bytes() const = 0;
  virtual bool Equals(const PubKey& other) const = 0;
  // Upper-case hex of the key bytes.
  virtual std::string KeyString() const = 0;
  // True only when sig is a valid signature of data under this key.
  virtual bool VerifyBytes(ByteView data, const Signature& sig) const = 0;
};

class PrivKey {
 public:
  virtual ~PrivKey() = default;
  // A copy of the secret: the caller must wipe it.
  virtual ledger::Bytes Bytes() const = 0;
  virtual bool Equals(const PrivKey& other) const = 0;
  virtual PubKeyPtr PubKey() const = 0;
  virtual SignaturePtr Sign(ByteView data) const = 0;
};

// A scheme driver.
class Crypto {
 public:
  virtual ~Crypto() = default;
  [[nodiscard]] virtual Result<PrivKeyPtr> GenKey() const = 0;
  [[nodiscard]] virtual Result<PrivKeyPtr> PrivKeyFromBytes(ByteView b) const = 0;
  [[nodiscard]] virtual Result<PubKeyPtr> PubKeyFromBytes(ByteView b) const = 0;
  [[nodiscard]] virtual Result<SignaturePtr> SignatureFromBytes(ByteView b) const = 0;
};
using CryptoPtr = std::shared_ptr<const Crypto>;

// Stores a driver under name. A null driver or a name already present is a
// FatalError ("crypto: Register driver is nil", "crypto: Register called
// twice for driver NAME").
void Register(std::string_view name, CryptoPtr driver);
// The driver registered under name, or the error unknown driver "NAME".
// The built-in "secp256k1" and "ed25519" drivers are registered before the
// first lookup.
[[nodiscard]] Result<CryptoPtr> New(std::string_view name);

// SHA-256 of data.
std::array<uint8_t, 32> Sha256(ByteView data);

// The mixed random source: OS random bytes XORed with an AES-256-CTR key
// stream keyed by the accumulated entropy. All operations hold mtx.
class RandInfo {
 public:
  // Reads OS random bytes into buf, all of them or an error text.
  using OsSource = std::string (*)(uint8_t* buf, size_t n);

  explicit RandInfo(OsSource os = nullptr);
  ~RandInfo();
  RandInfo(const RandInfo&) = delete;
  RandInfo& operator=(const RandInfo&) = delete;

  // seedBytes ^= SHA-256(entropy); re-keys the cipher and restarts the key
  // stream from 16 fresh OS bytes. FatalError when the OS source or the
  // cipher fails.
  void MixEntropy(ByteView entropy);
  // Fills buf with OS bytes XOR the next key-stream bytes. Returns the count
  // and the OS source's error text (empty on success).
  std::pair<size_t, std::string> Read(uint8_t* buf, size_t n);

 private:
  struct State;
  std::mutex mtx_;
  std::unique_ptr<State> st_;
  OsSource os_;
};

// The process-wide random source, mixed once with 32 OS bytes on first use.
RandInfo& gRandInfo();
// n bytes from gRandInfo(); FatalError "Panic on a Crisis..." when it fails.
ledger::Bytes CRandBytes(size_t n);
// The same into a caller's buffer (for secrets kept out of the heap).
void CRandFill(uint8_t* buf, size_t n);
// Reads n bytes from the operating system's random source ("" or an error text).
std::string OsRandom(uint8_t* buf, size_t n);

// Upper-case hex of b, as "%X" prints a byte string.
std::string UpperHex(ByteView b);
// prefix + UpperHex(b) + suffix.
std::string HexText(std::string_view prefix, ByteView b, std::string_view suffix);

}  // namespace vg::ledger::crypto
