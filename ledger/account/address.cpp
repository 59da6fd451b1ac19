/*
 * Turns public keys and executor names into address text. A key is hashed to 20 bytes, and the
 * text is built only when String() is called, which adds version and checksum and encodes the 25
 * bytes in Base58. An executor name is hashed first and then takes the same path as a key.
 */
#include "ledger/account/address.hpp"

#include <algorithm>

#include "ledger/common/common.hpp"
#include "ledger/common/error.hpp"

namespace vg::ledger::account {

namespace {
constexpr char kAlphabet[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
}

std::string Base58Encode(ByteView b) {
  size_t zeros = 0;
  while (zeros < b.size() && b[zeros] == 0) ++zeros;
  // Base-58 digits, least significant first; log(256)/log(58) < 1.37.
  std::vector<uint8_t> digits;
  // Every input byte needs at most 1.37 digits, so 25 bytes reserve 35 places.
  digits.reserve((b.size() - zeros) * 138 / 100 + 1);
  for (size_t i = zeros; i < b.size(); ++i) {
    uint32_t carry = b[i];
    for (auto& d : digits) {
      // Multiplies the number so far by 256 and adds the next byte. For bytes 00 01 00 the digits
      // become 24 and 4, and the text is "15R".
      carry += uint32_t{d} << 8;
      d = static_cast<uint8_t>(carry % 58);
      carry /= 58;
    }
    while (carry > 0) {
      digits.push_back(static_cast<uint8_t>(carry % 58));
      carry /= 58;
    }
  }
  std::string out(zeros, '1');
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) out.push_back(kAlphabet[*it]);
  return out;
}

std::string Address::String() {
  if (!Enc58str.empty()) return Enc58str;
  std::array<uint8_t, 25> raw{};
  raw[0] = Version;
  std::copy(Hash160.begin(), Hash160.end(), raw.begin() + 1);
  // A checksum that is already set is used as it stands; otherwise it covers the version and hash,
  // the first 21 bytes.
  if (Checksum.empty()) {
    auto sum = common::Sha2Sum(ByteView(raw.data(), 21));
    Checksum.assign(sum.begin(), sum.begin() + 4);
  }
  std::copy_n(Checksum.begin(), std::min<size_t>(Checksum.size(), 4), raw.begin() + 21);
  Enc58str = Base58Encode(raw);
  return Enc58str;
}

Address PubKeyToAddress(ByteView pub) {
  Address a;
  a.Hash160 = common::Rimp160AfterSha256(pub);
  a.Pubkey.assign(pub.begin(), pub.end());
  return a;
}

Address ExecAddress(std::string_view name) {
  if (name.size() > MaxExecNameLength) throw FatalError("name too long");
  Bytes seed = ToBytes(AddressSeed);
  seed.insert(seed.end(), name.begin(), name.end());
  auto h = common::Sha2Sum(seed);
  // The 32-byte digest stands in for a public key, so Pubkey holds the digest and not the name.
  return PubKeyToAddress(h);
}

}  // namespace vg::ledger::account
