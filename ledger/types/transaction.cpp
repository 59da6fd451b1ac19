/*
 * Encodes, decodes, signs and checks transactions. Hash, Sign and CheckSign all work on the
 * encoding without the signature, so signing leaves the hash unchanged, while a change to another
 * encoded field afterwards makes the signature stale. Fees follow the encoded size in steps, and
 * one expire field holds either a block height or a time in seconds, told apart by expireBound.
 */
#include "ledger/types/transaction.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

#include "ledger/common/common.hpp"

namespace vg::ledger::types {

namespace {

// Stores a successful read in dst or passes its error on. A failed read leaves dst as it was.
template <class T>
[[nodiscard]] Result<void> set(T& dst, Result<T> v) {
  if (!v) return std::unexpected(v.error());
  dst = std::move(*v);
  return {};
}

// minFee * (size / 1000 + 1), saturated instead of overflowing.
int64_t feeFor(int64_t minFee, int64_t size) {
  // A started step counts in full, so 999 bytes cost one minFee and 1000 bytes cost two.
  int64_t units = size / FeeStepSize + 1;
  int64_t out = 0;
  if (__builtin_mul_overflow(minFee, units, &out)) {
    return minFee > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return out;
}

// The numbers must agree with the SignatureType constants of the scheme packages, and the names
// with those the drivers are registered under. For a name without a driver, CheckSign returns
// false.
std::string_view schemeName(int32_t ty) {
  switch (ty) {
    case 1: return "secp256k1";
    case 2: return "ed25519";
    case 3: return "sm2";
    default: return "unknow";
  }
}

}  // namespace

void Signature::EncodeTo(proto::Writer& w) const {
  w.Int32(1, ty);
  w.BytesField(2, pubkey);
  w.BytesField(3, signature);
}

// A repeated field overwrites the earlier value and an absent one keeps what the object held, so
// decode into a fresh object. Unknown fields are skipped and not kept, so they are lost on
// encoding again.
Result<void> Signature::DecodeFrom(proto::Reader& r) {
  while (!r.Done()) {
    auto tag = r.Next();
    if (!tag) return std::unexpected(tag.error());
    auto [field, wt] = *tag;
    Result<void> res;
    switch (field) {
      case 1: res = set(ty, r.Int32(wt)); break;
      case 2: res = set(pubkey, r.BytesValue(wt)); break;
      case 3: res = set(signature, r.BytesValue(wt)); break;
      default: res = r.Skip(wt);
    }
    if (!res) return res;
  }
  return {};
}

// The order of these writes is part of the format: moving one would change the bytes, and with
// them the hashes and signatures.
void Transaction::encode(proto::Writer& w, bool withSignature) const {
  w.BytesField(1, execer);
  w.BytesField(2, payload);
  if (withSignature && signature) w.Message(3, *signature);
  w.Int64(4, fee);
  w.Int64(5, expire);
  w.Int64(6, nonce);
  w.StringField(7, to);
}

Result<void> Transaction::DecodeFrom(proto::Reader& r) {
  while (!r.Done()) {
    auto tag = r.Next();
    if (!tag) return std::unexpected(tag.error());
    auto [field, wt] = *tag;
    Result<void> res;
    switch (field) {
      case 1: res = set(execer, r.BytesValue(wt)); break;
      case 2: res = set(payload, r.BytesValue(wt)); break;
      case 3:
        // A repeated embedded message merges into the one already read.
        if (!signature) signature.emplace();
        res = r.Message(wt, *signature);
        break;
      case 4: res = set(fee, r.Int64(wt)); break;
      case 5: res = set(expire, r.Int64(wt)); break;
      case 6: res = set(nonce, r.Int64(wt)); break;
      case 7: res = set(to, r.StringValue(wt)); break;
      default: res = r.Skip(wt);
    }
    if (!res) return res;
  }
  return {};
}

Bytes Transaction::EncodeUnsigned() const {
  proto::Writer w;
  encode(w, false);
  return std::move(w.out);
}

std::array<uint8_t, 32> Transaction::Hash() const { return common::Sha256(EncodeUnsigned()); }

int64_t Transaction::Size() const { return types::Size(*this); }

// The type is stored as given and not compared with the key; CheckSign later picks the scheme by
// it. The old signature goes first, so if the key throws, the transaction is left unsigned rather
// than with a stale signature.
void Transaction::Sign(int32_t ty, const crypto::PrivKey& priv) {
  signature.reset();
  Bytes data = EncodeUnsigned();
  auto pub = priv.PubKey();
  auto sig = priv.Sign(data);
  signature = Signature{ty, pub->Bytes(), sig->Bytes()};
}

bool Transaction::CheckSign() const {
  if (!signature) return false;
  return types::CheckSign(EncodeUnsigned(), *signature);
}

// An unknown scheme, a public key of wrong length and a failed verification all give the same
// false, with no cause reported.
bool CheckSign(ByteView data, const Signature& sig) {
  auto driver = crypto::New(schemeName(sig.ty));
  if (!driver) return false;
  auto pub = (*driver)->PubKeyFromBytes(sig.pubkey);
  if (!pub) return false;
  auto obj = (*driver)->SignatureFromBytes(sig.signature);
  if (!obj) return false;
  return (*pub)->VerifyBytes(data, **obj);
}

bool isAllowExecName(ByteView name) {
  std::string_view s(reinterpret_cast<const char*>(name.data()), name.size());
  if (s.starts_with(userKey)) return true;
  return std::ranges::find(AllowUserExec, s) != std::end(AllowUserExec);
}

// Tests the name, then the size, then the fee, and returns the first error. A minFee of 0 waives
// just the fee test. Signature and expiry are not looked at here.
Result<void> Transaction::Check(int64_t minFee) const {
  if (!isAllowExecName(execer)) return std::unexpected(ErrExecNameNotAllow);
  int64_t size = Size();
  if (size > MaxTxSize) return std::unexpected(ErrTxMsgSizeTooBig);
  if (minFee == 0) return {};
  if (fee < feeFor(minFee, size)) return std::unexpected(ErrTxFeeTooLow);
  return {};
}

Result<int64_t> Transaction::GetRealFee(int64_t minFee) const {
  int64_t size = Size();
  // Leaves room for the signature still to be added, so that it counts towards both the size limit
  // and the fee.
  if (!signature) size += UnsignedSizeAllowance;
  if (size > MaxTxSize) return std::unexpected(ErrTxMsgSizeTooBig);
  return feeFor(minFee, size);
}

// A value up to expireBound is stored unchanged. A larger one is a span in nanoseconds, raised to
// the minimum if shorter, and becomes a Unix time: 300'000'000'000, if not below that minimum,
// means now + 300 seconds.
void Transaction::SetExpire(int64_t value) {
  if (value <= expireBound) {
    expire = value;
    return;
  }
  int64_t span = std::max(value, MinExpireSpanNanos);
  int64_t now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                    .count();
  expire = now + span / 1'000'000'000;
}

// Zero never expires. The limit itself already counts as expired: with expire 100, read as a
// height, block 99 is in time and block 100 is not.
bool Transaction::IsExpire(int64_t height, int64_t blocktime) const {
  if (expire == 0) return false;
  if (expire > expireBound) return blocktime >= expire;
  return height >= expire;
}

}  // namespace vg::ledger::types
