/*
 * Pins the wire form of a transaction and the rules built on it: hash, signature, size, fee,
 * executor name and expiry. The hash and the signature both cover the encoding without the
 * signature field, so signing leaves the hash alone while a later change to another field breaks
 * the signature. Size and fee tests build their input with ofSize, which pads the payload until
 * the encoding has the wanted length. Signature types 1 and 2 stand for secp256k1 and Ed25519, and
 * CheckSign refuses the other types tried here.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "ledger/crypto/ed25519/ed25519.hpp"
#include "ledger/crypto/secp256k1/secp256k1.hpp"
#include "ledger/types/transaction.hpp"
#include "ledger_test_util.hpp"

namespace vg::ledger::types {
namespace {

using testutil::Hex;
using testutil::HexOf;

// The fixed default key keeps signatures reproducible, since secp256k1 signing is deterministic.
crypto::PrivKeyPtr secpKey(const char* hex = "0000000000000000000000000000000000000000000000000000000000000001") {
  return *(*crypto::New("secp256k1"))->PrivKeyFromBytes(Hex(hex));
}

// Compares encodings with hand-written protobuf bytes, then checks both size functions and decodes
// back. Tags run from 0a for field 1 (execer) to 3a for field 7 (to).
TEST(Transaction, EncodingExamples) {
  struct Case {
    std::string name;
    Transaction tx;
    std::string hex;
  };
  Transaction coins;
  coins.execer = ToBytes("coins");
  coins.fee = 1000000;
  Transaction nonce1;
  nonce1.nonce = 1;
  Transaction negative;
  negative.fee = -1;
  Transaction negativeTy;
  // A negative ty is widened to 64 bits on the wire, so the record is 0b = 11 bytes long: the tag
  // 08 and a ten-byte varint.
  negativeTy.signature = Signature{-1, {}, {}};
  Transaction all;
  all.execer = ToBytes("user.x");
  all.payload = Hex("0102");
  all.signature = Signature{1, Hex("aa"), Hex("bbcc")};
  all.fee = 300;
  all.expire = 5;
  all.nonce = 7;
  all.to = "1abc";
  // A signature that is present but empty must differ from an absent one: it is written as 1a 00,
  // and decoding has to bring the empty record back.
  Transaction emptySig;
  emptySig.signature = Signature{};
  emptySig.fee = 1;
  // Fields at zero or empty are left out, so the default transaction encodes to nothing. Varints
  // carry 7 bits a byte, lowest first: fee 300 = 2 * 128 + 44 becomes ac 02.
  std::vector<Case> cases = {
      {"empty", {}, ""},
      {"coins", coins, "0a05636f696e7320c0843d"},
      {"nonce 1", nonce1, "3001"},
      {"negative fee", negative, "20ffffffffffffffffff01"},
      {"negative ty", negativeTy, "1a0b08ffffffffffffffffff01"},
      {"present empty signature", emptySig, "1a002001"},
      {"every field", all, "0a06757365722e78120201021a0908011201aa1a02bbcc20ac02280530073a0431616263"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes enc = Encode(c.tx);
    EXPECT_EQ(HexOf(enc), c.hex);
    EXPECT_EQ(Size(c.tx), static_cast<int64_t>(enc.size()));
    EXPECT_EQ(c.tx.Size(), static_cast<int64_t>(enc.size()));
    Transaction back;
    ASSERT_TRUE(Decode(enc, back).has_value());
    EXPECT_EQ(back, c.tx);
  }
  EXPECT_EQ(HexOf(coins.Hash()), "f412911909cf321d47ede92d5308e109c3447dd1ac561d5fd80e935c337f5753");
  // The default transaction has an empty encoding, so its hash is the SHA-256 of no bytes.
  EXPECT_EQ(HexOf(Transaction{}.Hash()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Transaction, SignInsertsFieldThreeAndKeepsTheHash) {
  Transaction tx;
  tx.execer = ToBytes("coins");
  tx.payload = ToBytes("pay");
  tx.fee = 1000000;
  tx.nonce = 42;
  tx.to = "1to";
  // Taken before signing, as the reference for the hash, for EncodeUnsigned and for the digest
  // given to OpenSSL.
  Bytes unsignedEnc = Encode(tx);
  auto hash = tx.Hash();
  auto key = secpKey();
  tx.Sign(1, *key);
  ASSERT_TRUE(tx.signature.has_value());
  EXPECT_EQ(tx.signature->ty, 1);
  EXPECT_EQ(tx.signature->pubkey, key->PubKey()->Bytes());
  EXPECT_EQ(tx.Hash(), hash);
  EXPECT_EQ(tx.EncodeUnsigned(), unsignedEnc);

  // unsigned = execer, payload | fee...; signed puts 1a len sig between.
  Bytes sigEnc = Encode(*tx.signature);
  // execer takes 2 + 5 bytes and payload 2 + 3, so field 3 belongs at offset 12. Changing either
  // string moves this offset.
  Bytes want(unsignedEnc.begin(), unsignedEnc.begin() + 12);  // 0a05 coins 1203 pay
  want.push_back(0x1a);
  // One length byte is enough while the record stays below 128 bytes. Here it is at most 2 + 35 +
  // 74 = 111: type, 33-byte key and a signature of up to 72 bytes, with their tags and lengths.
  want.push_back(static_cast<uint8_t>(sigEnc.size()));
  want.insert(want.end(), sigEnc.begin(), sigEnc.end());
  want.insert(want.end(), unsignedEnc.begin() + 12, unsignedEnc.end());
  EXPECT_EQ(HexOf(Encode(tx)), HexOf(want));

  // The signature is over SHA-256 of the unsigned encoding: check with OpenSSL.
  EXPECT_TRUE(testutil::OpenSslVerify(tx.signature->pubkey, tx.signature->signature, crypto::Sha256(unsignedEnc)));
  EXPECT_TRUE(tx.CheckSign());

  // Signing again replaces the record with the same bytes (deterministic).
  Signature first = *tx.signature;
  tx.Sign(1, *key);
  EXPECT_EQ(*tx.signature, first);
}

// The stored type selects the scheme for checking, so a key of one scheme under the other's type
// must fail. The remaining cases change signed content or damage the record after a valid
// signature.
TEST(Transaction, CheckSignCases) {
  Transaction base;
  base.execer = ToBytes("user.blacklist");
  base.payload = ToBytes("payload");
  base.fee = 1000000;
  auto secp = secpKey("c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721");
  auto ed = *(*crypto::New("ed25519"))->GenKey();

  struct Case {
    std::string name;
    // Edits a fresh copy of base, so cases do not affect each other. The lambdas capture the keys
    // by reference, and both keys outlive the loop.
    std::function<void(Transaction&)> change;
    bool want;
  };
  std::vector<Case> cases = {
      {"secp256k1 type 1", [&](Transaction& t) { t.Sign(1, *secp); }, true},
      {"ed25519 type 2", [&](Transaction& t) { t.Sign(2, *ed); }, true},
      {"unsigned", [](Transaction&) {}, false},
      {"secp256k1 key under type 2", [&](Transaction& t) { t.Sign(2, *secp); }, false},
      {"ed25519 key under type 1", [&](Transaction& t) { t.Sign(1, *ed); }, false},
      {"type 3 (sm2)", [&](Transaction& t) { t.Sign(3, *secp); }, false},
      {"type 99", [&](Transaction& t) { t.Sign(99, *secp); }, false},
      {"type 0", [&](Transaction& t) { t.Sign(0, *secp); }, false},
      {"fee changed after signing",
       [&](Transaction& t) {
         t.Sign(1, *secp);
         t.fee += 1;
       },
       false},
      {"to changed after signing",
       [&](Transaction& t) {
         t.Sign(1, *secp);
         t.to = "x";
       },
       false},
      {"pubkey cut",
       [&](Transaction& t) {
         t.Sign(1, *secp);
         // Leaves 32 of the 33 key bytes.
         t.signature->pubkey.pop_back();
       },
       false},
      {"signature emptied",
       [&](Transaction& t) {
         t.Sign(1, *secp);
         t.signature->signature.clear();
       },
       false},
      {"empty record", [&](Transaction& t) { t.signature = Signature{}; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Some changes do not survive encoding by themselves, so the check is made on the object and
    // again on its decoded form.
    Transaction t = base;
    c.change(t);
    EXPECT_EQ(t.CheckSign(), c.want);
    // The same answer after a trip through the wire form.
    Transaction back;
    ASSERT_TRUE(Decode(Encode(t), back).has_value());
    EXPECT_EQ(back.CheckSign(), c.want);
  }
}

TEST(Transaction, RandomRoundTrips) {
  std::mt19937_64 rng(3);
  // Generated anew in each run, so the signature bytes differ between runs even though the other
  // fields come from a fixed seed.
  auto key = *(*crypto::New("secp256k1"))->GenKey();
  for (int i = 0; i < 200; ++i) {
    SCOPED_TRACE("round " + std::to_string(i));
    Transaction tx;
    tx.execer = testutil::RandomBytes(rng, rng() % 20);
    tx.payload = testutil::RandomBytes(rng, rng() % 300);
    // The shift by 0 to 63 spreads the magnitudes, so short and long varints both turn up. A
    // negative value keeps its sign, and a shift of 63 leaves 0 or -1.
    tx.fee = static_cast<int64_t>(rng()) >> (rng() % 64);
    tx.expire = static_cast<int64_t>(rng()) >> (rng() % 64);
    // Zero is forced in about a third of the rounds, as a random 64-bit value would hardly ever
    // exercise the omitted field.
    tx.nonce = rng() % 3 == 0 ? 0 : static_cast<int64_t>(rng());
    tx.to = std::string(rng() % 40, 'a');
    if (rng() % 2) tx.Sign(1, *key);
    Bytes enc = Encode(tx);
    Transaction back;
    ASSERT_TRUE(Decode(enc, back).has_value()) << HexOf(enc);
    // Also covers the unsigned rounds, where decoding must leave the optional signature unset.
    EXPECT_EQ(back, tx);
    EXPECT_EQ(back.Hash(), tx.Hash());
    if (tx.signature) {
      EXPECT_TRUE(back.CheckSign());
      EXPECT_TRUE(
          testutil::OpenSslVerify(tx.signature->pubkey, tx.signature->signature, crypto::Sha256(tx.EncodeUnsigned())));
    }
  }
}

// A name passes if it starts with "user." or equals one of the built-in names exactly, with case,
// blanks and length counting. The bare prefix "user." is enough.
TEST(Transaction, AllowedExecNames) {
  struct Case {
    std::string name;
    bool want;
  };
  // The last name is built with an explicit length of 6 so that it keeps its NUL. A comparison
  // that stopped at the NUL would take it for "coins".
  for (const auto& c : std::vector<Case>{{"user.", true},
                                         {"user.blacklist", true},
                                         {"user", false},
                                         {"User.x", false},
                                         {"", false},
                                         {"coins", true},
                                         {"coin", false},
                                         {"coins ", false},
                                         {"Coins", false},
                                         {"ticket", true},
                                         {"norm", true},
                                         {"hashlock", true},
                                         {"retrieve", true},
                                         {"none", true},
                                         {"token", true},
                                         {"trade", true},
                                         {"manage", true},
                                         {"evm", false},
                                         {std::string("coins\0", 6), false}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isAllowExecName(ToBytes(c.name)), c.want);
  }
}

// A transaction of exactly `size` encoded bytes: execer "coins", the given
// fee and signature, and a payload padded to fit. Signed with Ed25519, whose
// signature has a fixed length, so every size can be reached.
Transaction ofSize(int64_t size, int64_t fee, bool sign) {
  Transaction tx;
  tx.execer = ToBytes("coins");
  tx.fee = fee;
  // Static, so the key is generated on the first call and shared by later ones.
  static auto key = *(*crypto::New("ed25519"))->GenKey();
  // The search starts 200 bytes below the target, which is more than the other fields need: about
  // 126 bytes with a signature and a long fee. The lower bound 0 keeps the cast to size_t valid
  // for small sizes.
  for (int64_t pad = std::max<int64_t>(0, size - 200); pad <= size; ++pad) {
    tx.payload.assign(static_cast<size_t>(pad), 'p');
    // Signed again after each change, because the signature covers the payload.
    if (sign) tx.Sign(2, *key);
    if (tx.Size() == size) return tx;
  }
  ADD_FAILURE() << "no payload gives size " << size;
  return tx;
}

// The required fee is (size / 1000 + 1) * minFee with integer division, and the size limit is
// 100000 bytes. So 999 bytes cost one minFee, 1000 cost two, and 100000 cost 101, which is
// 10100000 at a minFee of 100000. With minFee 0 the fee is not checked, not even for being
// negative, but the size still is.
TEST(Transaction, CheckAtSizeAndFeeBoundaries) {
  struct Case {
    std::string name;
    int64_t size, fee, minFee;
    std::optional<Error> want;
  };
  std::vector<Case> cases = {
      {"minFee 0 takes any fee", 999, 1, 0, std::nullopt},
      {"999 bytes, fee 100000", 999, 100000, 100000, std::nullopt},
      {"999 bytes, fee 99999", 999, 99999, 100000, ErrTxFeeTooLow},
      {"1000 bytes, fee 199999", 1000, 199999, 100000, ErrTxFeeTooLow},
      {"1000 bytes, fee 200000", 1000, 200000, 100000, std::nullopt},
      {"100000 bytes passes the size rule", 100000, 10100000, 100000, std::nullopt},
      {"100000 bytes, fee one short", 100000, 10099999, 100000, ErrTxFeeTooLow},
      {"100001 bytes", 100001, 1000000000, 0, ErrTxMsgSizeTooBig},
      {"negative fee, minFee 0", 500, -5, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Transaction tx = ofSize(c.size, c.fee, true);
    ASSERT_EQ(tx.Size(), c.size);
    auto r = tx.Check(c.minFee);
    if (c.want) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), *c.want);
      EXPECT_EQ(r.error().message, c.want->message);
    } else {
      EXPECT_TRUE(r.has_value()) << r.error().message;
    }
  }
  // Breaks the name, size and fee rules together, so the error returned shows which is tested
  // first.
  Transaction badName = ofSize(2000, 0, false);
  badName.execer = ToBytes("evm");
  badName.payload.resize(200000);  // the name rule comes first
  EXPECT_EQ(badName.Check(1).error(), ErrExecNameNotAllow);
  EXPECT_EQ(ErrExecNameNotAllow.message, "ErrExecNameNotAllow");
}

// Uses the fee formula of Check, but adds 300 bytes to an unsigned transaction for the signature
// still to come. So 700 unsigned bytes count as 1000 and cost two minFee, and 99701 count as
// 100001 and exceed the limit.
TEST(Transaction, GetRealFee) {
  struct Case {
    std::string name;
    int64_t size;
    bool sign;
    int64_t minFee;
    int64_t fee;  // -1: ErrTxMsgSizeTooBig
  };
  for (const auto& c : std::vector<Case>{{"signed 999", 999, true, 100000, 100000},
                                         {"signed 1000", 1000, true, 100000, 200000},
                                         {"unsigned 699 (+300 = 999)", 699, false, 100000, 100000},
                                         {"unsigned 700 (+300 = 1000)", 700, false, 100000, 200000},
                                         {"unsigned 99700", 99700, false, 1, 101},
                                         {"unsigned 99701", 99701, false, 1, -1},
                                         {"signed 100000", 100000, true, 3, 303},
                                         {"signed 100001", 100001, true, 3, -1},
                                         {"minFee 0", 5000, true, 0, 0}}) {
    SCOPED_TRACE(c.name);
    Transaction tx = ofSize(c.size, 1, c.sign);
    auto r = tx.GetRealFee(c.minFee);
    if (c.fee < 0) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), ErrTxMsgSizeTooBig);
    } else {
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(*r, c.fee);
    }
  }
}

// One number serves as height or time, split at 1'000'000'000: up to and including it the value is
// a block height, above it a time.
TEST(Transaction, Expiry) {
  auto now = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  };
  struct SetCase {
    int64_t value;
    int64_t spanSeconds;  // -1: stored unchanged as a height
  };
  // Above the split SetExpire reads nanoseconds from now, drops fractions of a second and raises
  // short spans to 120 s. So 1'000'000'001 ns gives 120 s, and 3600.5 s gives 3600.
  for (auto c : {SetCase{0, -1}, SetCase{5, -1}, SetCase{1'000'000'000, -1}, SetCase{1'000'000'001, 120},
                 SetCase{119'999'999'999, 120}, SetCase{120'000'000'000, 120}, SetCase{3'600'500'000'000, 3600}}) {
    SCOPED_TRACE(c.value);
    Transaction tx;
    // Reading the clock on both sides of the call gives a range, so the test holds even if the
    // second changes in between.
    int64_t before = now();
    tx.SetExpire(c.value);
    int64_t after = now();
    if (c.spanSeconds < 0) {
      EXPECT_EQ(tx.expire, c.value);
    } else {
      EXPECT_GE(tx.expire, before + c.spanSeconds);
      EXPECT_LE(tx.expire, after + c.spanSeconds);
    }
  }
  struct IsCase {
    int64_t expire, height, time;
    bool want;
  };
  // Zero does not expire. Otherwise the value expires once the height or time reaches it: 10 is
  // live at height 9 and expired at 10. Several cases set the other argument far ahead to show
  // that it is ignored.
  for (auto c :
       {IsCase{0, 1 << 30, 1LL << 40, false}, IsCase{10, 9, 0, false}, IsCase{10, 10, 0, true},
        IsCase{1'000'000'000, 999'999'999, 2'000'000'000, false}, IsCase{1'000'000'000, 1'000'000'000, 0, true},
        IsCase{1'600'000'000, 1'700'000'000, 1'599'999'999, false}, IsCase{1'600'000'000, 0, 1'600'000'000, true}}) {
    SCOPED_TRACE(std::to_string(c.expire) + " at " + std::to_string(c.height) + "/" + std::to_string(c.time));
    Transaction tx;
    tx.expire = c.expire;
    EXPECT_EQ(tx.IsExpire(c.height, c.time), c.want);
  }
}

}  // namespace
}  // namespace vg::ledger::types
