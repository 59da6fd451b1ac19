#include "devnode/glue.hpp"

#include <algorithm>

#include "ledger/account/address.hpp"
#include "ledger/common/common.hpp"
#include "ledger/types/transaction.hpp"

namespace vg::devnode::glue {

namespace {

const ledger::crypto::Crypto& Secp() {
  static const auto driver = [] {
    auto d = ledger::crypto::New("secp256k1");
    if (!d) throw ledger::FatalError(d.error().message);
    return *d;
  }();
  return *driver;
}

// Base58 (Bitcoin alphabet) to bytes; nullopt on a character outside it.
std::optional<Bytes> Base58Decode(std::string_view s) {
  static constexpr std::string_view kAlphabet = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
  Bytes num;  // big-endian
  for (char c : s) {
    auto pos = kAlphabet.find(c);
    if (pos == std::string_view::npos) return std::nullopt;
    unsigned carry = static_cast<unsigned>(pos);
    for (auto it = num.rbegin(); it != num.rend(); ++it) {
      carry += 58u * *it;
      *it = static_cast<uint8_t>(carry & 0xff);
      carry >>= 8;
    }
    while (carry > 0) {
      num.insert(num.begin(), static_cast<uint8_t>(carry & 0xff));
      carry >>= 8;
    }
  }
  std::size_t zeros = 0;
  while (zeros < s.size() && s[zeros] == '1') ++zeros;
  Bytes out(zeros, 0);
  out.insert(out.end(), num.begin(), num.end());
  return out;
}

Tx FromLedger(const ledger::types::Transaction& t) {
  Tx out;
  out.execer = ledger::ToString(t.execer);
  out.payload = t.payload;
  out.fee = t.fee;
  out.expire = t.expire;
  out.nonce = t.nonce;
  out.to = t.to;
  if (t.signature) {
    out.has_sig = true;
    out.sig_ty = t.signature->ty;
    out.pubkey = t.signature->pubkey;
    out.sig = t.signature->signature;
    out.from = AddressOfPub(out.pubkey);
  }
  out.hash = ledger::common::ToHex(t.Hash());
  out.encoded = ledger::types::Encode(t);
  return out;
}

}  // namespace

PrivKeyPtr NewKey() {
  auto k = Secp().GenKey();
  if (!k) throw ledger::FatalError(k.error().message);
  return *k;
}

vg::Result<PrivKeyPtr> KeyFromHex(std::string_view hex) {
  auto bytes = ledger::common::HexToBytes(hex);
  if (!bytes) return vg::Fail("ErrFromHex");
  auto k = Secp().PrivKeyFromBytes(*bytes);
  std::fill(bytes->begin(), bytes->end(), 0);
  if (!k) return vg::Fail("ErrPrivkey");
  try {
    (*k)->PubKey();  // zero or out-of-range scalars have no public key
  } catch (const std::exception&) {
    return vg::Fail("ErrPrivkey");
  }
  return *k;
}

std::string AddressOfPub(ledger::ByteView pubkey) { return ledger::account::PubKeyToAddress(pubkey).String(); }

std::string AddressOf(const ledger::crypto::PrivKey& key) { return AddressOfPub(key.PubKey()->Bytes()); }

bool ValidAddress(std::string_view addr) {
  if (addr.empty() || addr.size() > 40) return false;
  auto b = Base58Decode(addr);
  if (!b || b->size() != 25 || (*b)[0] != 0) return false;
  auto sum = ledger::common::Sha2Sum(ledger::ByteView(b->data(), 21));
  return std::equal(sum.begin(), sum.begin() + 4, b->begin() + 21);
}

Tx Make(std::string_view execer, Bytes payload, int64_t fee, int64_t nonce, std::string_view to,
        const ledger::crypto::PrivKey* key) {
  ledger::types::Transaction t;
  t.execer = ledger::ToBytes(execer);
  t.payload = std::move(payload);
  t.fee = fee;
  t.nonce = nonce;
  t.to = std::string(to);
  if (key != nullptr) t.Sign(1, *key);
  return FromLedger(t);
}

vg::Result<Tx> Accept(std::string_view hex, int64_t min_fee) {
  // Twice the size limit in hex digits, plus a prefix: longer texts cannot pass.
  if (hex.size() > 2 * static_cast<std::size_t>(ledger::types::MaxTxSize) + 2) return vg::Fail("ErrTxMsgSizeTooBig");
  auto bytes = ledger::common::HexToBytes(hex);
  if (!bytes || bytes->empty()) return vg::Fail("ErrDecode");
  ledger::types::Transaction t;
  if (auto r = ledger::types::Decode(*bytes, t); !r) return vg::Fail("ErrDecode");
  if (!t.CheckSign()) return vg::Fail("ErrSign");
  if (auto r = t.Check(min_fee); !r) return vg::Fail(r.error().message);
  return FromLedger(t);
}

vg::Result<Tx> Decode(ledger::ByteView encoded) {
  ledger::types::Transaction t;
  if (auto r = ledger::types::Decode(encoded, t); !r) return vg::Fail("ErrDecode");
  return FromLedger(t);
}

}  // namespace vg::devnode::glue
