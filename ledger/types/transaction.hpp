#pragma once
// The ledger's transaction record: its proto3 form, hash, signature and the
// acceptance rules the node applies (executor names, size, fee, expiry).
#include <array>
#include <optional>
#include <string>

#include "ledger/common/bytes.hpp"
#include "ledger/common/error.hpp"
#include "ledger/crypto/crypto.hpp"
#include "ledger/types/proto.hpp"

namespace vg::ledger::types {

// Error values of Check and GetRealFee; compare against these.
inline const Error ErrExecNameNotAllow{"ErrExecNameNotAllow"};
inline const Error ErrTxMsgSizeTooBig{"ErrTxMsgSizeTooBig"};
inline const Error ErrTxFeeTooLow{"ErrTxFeeTooLow"};

inline constexpr std::string_view userKey = "user.";
inline constexpr std::string_view AllowUserExec[] = {"coins", "ticket", "norm",  "hashlock", "retrieve",
                                                     "none",  "token",  "trade", "manage"};
inline constexpr int64_t expireBound = 1'000'000'000;
inline constexpr int64_t MaxTxSize = 100'000;
inline constexpr int64_t FeeStepSize = 1'000;
inline constexpr int64_t UnsignedSizeAllowance = 300;
inline constexpr int64_t MinExpireSpanNanos = 120'000'000'000;

// The signature record: scheme number, public key bytes, signature bytes.
struct Signature {
  int32_t ty = 0;
  Bytes pubkey;
  Bytes signature;

  void EncodeTo(proto::Writer& w) const;
  [[nodiscard]] Result<void> DecodeFrom(proto::Reader& r);
  friend bool operator==(const Signature&, const Signature&) = default;
};

struct Transaction {
  Bytes execer;
  Bytes payload;
  std::optional<Signature> signature;  // absent while unsigned
  int64_t fee = 0;
  int64_t expire = 0;  // 0 never; <= expireBound a block height; above, Unix seconds
  int64_t nonce = 0;
  std::string to;

  void EncodeTo(proto::Writer& w) const { encode(w, true); }
  [[nodiscard]] Result<void> DecodeFrom(proto::Reader& r);
  friend bool operator==(const Transaction&, const Transaction&) = default;

  // SHA-256 of the encoding without the signature.
  std::array<uint8_t, 32> Hash() const;
  // Encoded size, signature included.
  int64_t Size() const;
  // Signs the encoding without signature with priv and stores the record
  // {ty, priv's public key, signature}. ty is not checked against the key.
  void Sign(int32_t ty, const crypto::PrivKey& priv);
  // False when unsigned or when the signature does not verify.
  bool CheckSign() const;
  // ErrExecNameNotAllow, ErrTxMsgSizeTooBig or ErrTxFeeTooLow, in that order.
  [[nodiscard]] Result<void> Check(int64_t minFee) const;
  // The fee the size calls for (300 bytes added while unsigned), or
  // ErrTxMsgSizeTooBig.
  [[nodiscard]] Result<int64_t> GetRealFee(int64_t minFee) const;
  // A block height up to expireBound, else a span in nanoseconds from now
  // (at least 120 s), stored as Unix seconds.
  void SetExpire(int64_t value);
  bool IsExpire(int64_t height, int64_t blocktime) const;

  // The bytes that are hashed and signed.
  Bytes EncodeUnsigned() const;

 private:
  void encode(proto::Writer& w, bool withSignature) const;
};

// The proto3 encoding of a message.
template <proto::Message M>
Bytes Encode(const M& m) {
  proto::Writer w;
  m.EncodeTo(w);
  return std::move(w.out);
}

// Clears m, then fills it from b. On malformed bytes, the decoder's error;
// the fields read before the fault stay set.
template <proto::Message M>
[[nodiscard]] Result<void> Decode(ByteView b, M& m) {
  m = M{};
  proto::Reader r(b);
  return m.DecodeFrom(r);
}

template <proto::Message M>
int64_t Size(const M& m) {
  return static_cast<int64_t>(Encode(m).size());
}

// Verifies sig over data through the scheme registry; every fault is false.
bool CheckSign(ByteView data, const Signature& sig);
// "user." prefix, or one of AllowUserExec byte for byte.
bool isAllowExecName(ByteView name);

}  // namespace vg::ledger::types
