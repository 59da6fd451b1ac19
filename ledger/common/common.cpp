/*
 * Converts bytes to and from hex text and computes the digests behind addresses, using OpenSSL's
 * one-shot EVP call. Malformed hex comes back as nullopt, while a digest that cannot be computed
 * throws FatalError.
 */
#include "ledger/common/common.hpp"

#include <openssl/evp.h>

#include "ledger/common/error.hpp"

namespace vg::ledger::common {

namespace {

constexpr char kHex[] = "0123456789abcdef";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// RIPEMD-160 lives in the default provider of OpenSSL 3; fetch it once.
const EVP_MD* Ripemd160() {
  // The static keeps the first result, null included, so after one failed fetch each later call
  // throws too.
  static EVP_MD* md = EVP_MD_fetch(nullptr, "RIPEMD160", nullptr);
  if (md == nullptr) throw FatalError("RIPEMD160 digest unavailable");
  return md;
}

// N must be the digest's own size: the length is compared only after OpenSSL has written into out.
template <size_t N>
std::array<uint8_t, N> Digest(const EVP_MD* md, ByteView b) {
  std::array<uint8_t, N> out{};
  unsigned int len = 0;
  if (EVP_Digest(b.data(), b.size(), out.data(), &len, md, nullptr) != 1 || len != N) {
    throw FatalError("digest failed");
  }
  return out;
}

}  // namespace

std::string Bytes2Hex(ByteView b) {
  std::string out;
  out.reserve(b.size() * 2);
  for (uint8_t c : b) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

std::string ToHex(ByteView b) {
  if (b.empty()) return "0x0";
  return "0x" + Bytes2Hex(b);
}

std::optional<Bytes> HexToBytes(std::string_view text) {
  if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
  // The prefix is gone by now, so "0x" gives an empty result, while "0x0" has one digit left and
  // is refused.
  if (text.size() % 2 != 0) return std::nullopt;
  Bytes out(text.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    int hi = HexValue(text[2 * i]);
    int lo = HexValue(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // The first digit is the high half: "af" gives 10 << 4 | 15, which is 175.
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return out;
}

std::array<uint8_t, 32> Sha256(ByteView b) { return Digest<32>(EVP_sha256(), b); }

std::array<uint8_t, 32> Sha2Sum(ByteView b) {
  auto first = Sha256(b);
  return Sha256(first);
}

std::array<uint8_t, 20> Rimp160AfterSha256(ByteView b) {
  auto first = Sha256(b);
  return Digest<20>(Ripemd160(), first);
}

}  // namespace vg::ledger::common
