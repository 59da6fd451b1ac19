/*
 * Checks how a public key or an executor name becomes address text. The input is hashed to the 20
 * bytes of Hash160, and String() then completes the work by adding a checksum and encoding in
 * Base58. Because String() also stores what it computes, the tests care about which fields are
 * read or changed before and after the call. The hash, hex and Base58 helpers under that path are
 * pinned to fixed values at the end.
 */
#include <gtest/gtest.h>

#include "ledger/account/address.hpp"
#include "ledger/common/common.hpp"
#include "ledger/common/error.hpp"
#include "ledger/crypto/secp256k1/secp256k1.hpp"
#include "ledger_test_util.hpp"

namespace vg::ledger::account {
namespace {

using testutil::Hex;
using testutil::HexOf;

// PubKeyToAddress fills in only the hash and the key. Checksum and Enc58str are still empty then,
// and the checksum can be read only once String() has run, so the order of these checks matters.
TEST(Address, Examples) {
  Bytes pub(33, 0);
  pub[0] = 0x02;
  Address a = PubKeyToAddress(pub);
  EXPECT_EQ(a.Version, 0);
  EXPECT_EQ(HexOf(a.Hash160), "3625c4a2ea974760a816368fd15de771594476e7");
  EXPECT_EQ(a.Pubkey, pub);
  EXPECT_TRUE(a.Checksum.empty());
  EXPECT_TRUE(a.Enc58str.empty());
  EXPECT_EQ(a.String(), "15wJjXvfQzo3SXqoWGbWZmNYND1Si4siqV");
  EXPECT_EQ(HexOf(a.Checksum), "f4ed0da0");

  Address e = ExecAddress("user.blacklist");
  EXPECT_EQ(HexOf(e.Hash160), "361d9df1c7e8df7312cfadc8009a64ae85735e1b");
  EXPECT_EQ(e.String(), "15w8yBZMWgUqc7EwoJrkJQHzFxkaDyvyWx");
}

TEST(Address, StringIsCached) {
  Bytes pub(33, 0);
  pub[0] = 0x02;
  Address a = PubKeyToAddress(pub);
  std::string first = a.String();
  // A cached text is returned as is: changing the hash afterwards shows
  // that no hashing happens again.
  a.Hash160.fill(0);
  EXPECT_EQ(a.String(), first);
  // A preset checksum is used instead of computing one.
  Address b = PubKeyToAddress(pub);
  // The computed checksum of this key is f4ed0da0, so four zero bytes must lead to a different
  // text if they are really used.
  b.Checksum = {0, 0, 0, 0};
  EXPECT_NE(b.String(), first);
}

// Base58 turns each leading zero byte into a 1, and the version byte 0 already supplies one. A
// hash starting with 00 therefore gives 11, and an all-zero hash gives 1 + 20 = 21 ones.
TEST(Address, LeadingZeroHashBytesAddOnes) {
  struct Case {
    std::string hash160;
    std::string prefix;
  };
  for (const auto& c : std::vector<Case>{{"00" + std::string(38, 'f'), "11"},
                                         {"0000" + std::string(36, 'f'), "111"},
                                         {std::string(40, '0'), std::string(21, '1')}}) {
    SCOPED_TRACE(c.hash160);
    Address a;
    auto h = Hex(c.hash160);
    std::copy(h.begin(), h.end(), a.Hash160.begin());
    std::string text = a.String();
    EXPECT_TRUE(text.starts_with(c.prefix)) << text;
    // The character after the prefix must differ from 1, which makes the count of ones exact and
    // not just a minimum.
    EXPECT_NE(text[c.prefix.size()], '1') << text;
    // Version, hash and checksum are 1 + 20 + 4 = 25 bytes. With the first byte zero, the other 24
    // need at most 33 Base58 digits, so 34 is the ceiling.
    EXPECT_LE(text.size(), 34u);
  }
}

TEST(Address, AnyKeyGivesAnAddressStartingWithOne) {
  auto d = *crypto::New("secp256k1");
  for (int i = 0; i < 50; ++i) {
    auto key = *d->GenKey();
    std::string text = PubKeyToAddress(key->PubKey()->Bytes()).String();
    EXPECT_EQ(text[0], '1') << text;
    EXPECT_GE(text.size(), 26u) << text;
    EXPECT_LE(text.size(), 34u) << text;
  }
  // An empty key isn't rejected: it is hashed as empty input and still yields a printable address.
  Address empty = PubKeyToAddress(Bytes{});
  EXPECT_EQ(HexOf(empty.Hash160), HexOf(common::Rimp160AfterSha256(Bytes{})));
  EXPECT_EQ(empty.String()[0], '1');
}

// The limit is inclusive, with 100 bytes accepted and 101 raising FatalError.
TEST(Address, ExecAddressNameLength) {
  std::string name100(100, 'a');
  Address a = ExecAddress(name100);
  // The hashed input is AddressSeed followed directly by the name. Sha2Sum applies SHA-256 twice,
  // so together with the pass inside Rimp160AfterSha256 it goes through three before RIPEMD-160.
  Bytes seed = ToBytes(std::string(AddressSeed) + name100);
  EXPECT_EQ(HexOf(a.Hash160), HexOf(common::Rimp160AfterSha256(common::Sha2Sum(seed))));
  try {
    ExecAddress(std::string(101, 'a'));
    ADD_FAILURE() << "no FatalError for 101 bytes";
  } catch (const FatalError& e) {
    EXPECT_EQ(std::string(e.what()), "name too long");
  }
}

TEST(Base58, Encoding) {
  struct Case {
    std::string hex, text;
  };
  // Worked digits: 39 is 57, the last digit z; 3a is 58 = 1 * 58 + 0, hence 21; 61 is 97 = 1 * 58
  // + 39, hence 2g. Leading zero bytes have no numeric weight and are kept as ones.
  for (const auto& c :
       std::vector<Case>{{"", ""},
                         {"00", "1"},
                         {"0000", "11"},
                         {"39", "z"},
                         {"3a", "21"},
                         {"0001", "12"},
                         {"61", "2g"},
                         {"626262", "a3gV"},
                         {"636363", "aPEr"},
                         {"516b6fcd0f", "ABnLTmg"},
                         {"572e4794", "3EFU7m"},
                         {"ecac89cad93923c02321", "EJDM8drfXA6uyA"},
                         {"10c8511e", "Rt5zm"},
                         {"bf4f89001e670274dd", "3SEo3LWLoPntC"},
                         {"73696d706c792061206c6f6e6720737472696e67", "2cFupjhnEsSn59qHXstmK2ffpLv2"},
                         {"00eb15231dfceb60925886b67d065299925915aeb172c06647", "1NS17iag9jJgTHD1VXjvLCEnZuQ3rJDE9L"},
                         {"00000000000000000000", "1111111111"}}) {
    SCOPED_TRACE(c.hex);
    EXPECT_EQ(Base58Encode(Hex(c.hex)), c.text);
  }
}

// The two writers differ on empty input, 0x0 against an empty string. The reader takes either
// letter case and an optional 0x, and returns no value for an odd digit count or a non-hex
// character.
TEST(Hex, Forms) {
  EXPECT_EQ(common::ToHex(Bytes{}), "0x0");
  EXPECT_EQ(common::ToHex(Hex("0a05")), "0x0a05");
  EXPECT_EQ(common::ToHex(Hex("ABCDEF")), "0xabcdef");
  EXPECT_EQ(common::Bytes2Hex(Bytes{}), "");
  EXPECT_EQ(common::Bytes2Hex(Hex("00ff10")), "00ff10");
  EXPECT_FALSE(common::HexToBytes("abc").has_value());
  EXPECT_FALSE(common::HexToBytes("zz").has_value());
  EXPECT_EQ(*common::HexToBytes("0xAbcd"), Hex("abcd"));
}

TEST(Hashes, KnownDigests) {
  EXPECT_EQ(HexOf(common::Sha2Sum(ToBytes("hello"))),
            "9595c9df90075148eb06860365df33584b75bff782a510c6cd4883a419833d50");
  EXPECT_EQ(HexOf(common::Rimp160AfterSha256(ToBytes("hello"))), "b6a9c8c230722b7c748331a8b450f05566dc7d0f");
}

}  // namespace
}  // namespace vg::ledger::account
