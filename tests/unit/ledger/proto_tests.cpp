/*
 * Tests encoding and decoding of transactions and signatures in the protobuf wire format, with the
 * bytes written as hex. A tag is the field number shifted left by three, plus the wire type: 0a is
 * field 1 with a length, 20 is field 4 as a varint. Decode resets its target, fills it field by
 * field and returns an error at the first fault. Encode writes a canonical form, which the tests
 * compare with the input or feed back to Decode.
 */
#include <gtest/gtest.h>

#include "ledger/types/transaction.hpp"
#include "ledger_test_util.hpp"

namespace vg::ledger::types {
namespace {

using testutil::Hex;
using testutil::HexOf;

// Malformed bytes are errors, never a crash; fields read before the fault
// stay set.
TEST(Proto, MalformedTransactions) {
  struct Case {
    std::string name;
    std::string hex;
    std::string execerAfter;  // what the decoder had read before the fault
  };
  // Tag 0a, length 05 and the five letters: a complete field to put in front of a fault.
  std::string coins = "0a05636f696e73";
  // The tag alone can be the fault: 20 is fee as a varint, but 22 and 25 name the same field with
  // wire types 2 and 5. A varint has at most ten bytes, and the tenth holds just bit 63, so 02
  // there doesn't fit. The huge length reads as 4294967295, far past the single byte that follows.
  for (const auto& c : std::vector<Case>{
           {"tag only", "20", ""},
           {"truncated varint value", "20ff", ""},
           {"truncated tag", "80", ""},
           {"varint of eleven bytes", "20ffffffffffffffffffff01", ""},
           {"tenth varint byte above 1", "20ffffffffffffffffff02", ""},
           {"length past the end", "0a0563", ""},
           {"huge length", "0affffffff0f00", ""},
           {"length varint truncated", "0a", ""},
           {"execer as varint", "0801", ""},
           {"fee as length-delimited", "220100", ""},
           {"fee as fixed32", "2500000000", ""},
           {"to as varint", "3801", ""},
           {"signature as varint", "1801", ""},
           {"field number 0", "0001", ""},
           {"start group", "0b", ""},
           {"end group", "0c", ""},
           {"wire type 6", "0e", ""},
           {"wire type 7", "0f", ""},
           {"unknown fixed64 truncated", "4100", ""},
           {"unknown fixed32 truncated", "450000", ""},
           {"unknown length past the end", "420500", ""},
           {"nested length past the end", "1a0508", ""},
           {"nested truncated varint", "1a0108", ""},
           {"nested ty as length-delimited", "1a020a00", ""},
           {"fault after execer", coins + "20", "coins"},
           {"bad field after execer", coins + "0f", "coins"},
       }) {
    SCOPED_TRACE(c.name + ": " + c.hex);
    Transaction tx;
    tx.nonce = 99;  // cleared by Decode
    auto r = Decode(Hex(c.hex), tx);
    EXPECT_FALSE(r.has_value());
    if (!r) {
      EXPECT_TRUE(r.error().message.starts_with("proto: ")) << r.error().message;
    }
    // Nonempty only for the last two cases, where a whole field came before the fault and must
    // still be there.
    EXPECT_EQ(ToString(tx.execer), c.execerAfter);
    EXPECT_EQ(tx.nonce, 0);
  }
}

TEST(Proto, UnknownFieldsAreSkipped) {
  // execer "coins", then fields 8 (varint), 9 (fixed64), 10 (fixed32),
  // 11 (bytes), 12 (ten-byte varint), then fee.
  std::string hex =
      "0a05636f696e73"
      "4001"
      "490102030405060708"
      "5501020304"
      "5a03616263"
      "60ffffffffffffffffff01"
      "2005";
  Transaction tx;
  // Skipping depends on the wire type alone: 49 ends in type 1 and passes eight bytes, 55 in type
  // 5 and passes four, and 5a in type 2 and passes the 03 bytes its length gives.
  ASSERT_TRUE(Decode(Hex(hex), tx).has_value());
  EXPECT_EQ(ToString(tx.execer), "coins");
  EXPECT_EQ(tx.fee, 5);
  // Skipped fields aren't kept, so encoding again gives only execer and fee.
  EXPECT_EQ(HexOf(Encode(tx)), "0a05636f696e732005");
}

TEST(Proto, DecodingOrderAndRepeats) {
  struct Case {
    std::string name;
    std::string hex;
    int64_t fee;
    int32_t ty;
    std::string pubkey;
  };
  // A repeated scalar replaces the earlier value, but a repeated signature is merged into the one
  // already there: the first record brings ty 1, the second only the pubkey 01, and both remain.
  for (const auto& c : std::vector<Case>{
           {"fields out of order",
            "2007"
            "0a0161",
            7, 0, ""},
           {"last scalar wins",
            "2001"
            "2002",
            2, 0, ""},
           {"signature records merge",
            "1a020801"
            "1a03120101",
            0, 1, "01"},
       }) {
    SCOPED_TRACE(c.name);
    Transaction tx;
    auto r = Decode(Hex(c.hex), tx);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(tx.fee, c.fee);
    if (!c.pubkey.empty() || c.ty != 0) {
      ASSERT_TRUE(tx.signature.has_value());
      EXPECT_EQ(tx.signature->ty, c.ty);
      EXPECT_EQ(HexOf(tx.signature->pubkey), c.pubkey);
    }
  }
  // ty 0xffffffff written as a plain five-byte varint reads as -1.
  Signature s;
  // The five bytes decode to 4294967295, and its low 32 bits taken as a signed number are -1.
  ASSERT_TRUE(Decode(Hex("08ffffffff0f"), s).has_value());
  EXPECT_EQ(s.ty, -1);
  // A present but empty signature stays present.
  Transaction tx;
  // 1a 00 is a signature of length zero. Presence is kept apart from content, so it is written
  // back, whereas the other fields at their defaults aren't.
  ASSERT_TRUE(Decode(Hex("1a00"), tx).has_value());
  EXPECT_TRUE(tx.signature.has_value());
  EXPECT_EQ(HexOf(Encode(tx)), "1a00");
}

TEST(Proto, VarintWidths) {
  struct Case {
    int64_t v;
    std::string hex;
  };
  // Seven bits go into each byte, lowest first, with the high bit meaning more follows: 300 = 2 *
  // 128 + 44 gives ac 02. Negative numbers are written as 64-bit two's complement and so take all
  // ten bytes.
  for (auto c : std::vector<Case>{{1, "2001"},
                                  {127, "207f"},
                                  {128, "208001"},
                                  {300, "20ac02"},
                                  {1000000, "20c0843d"},
                                  {INT64_MAX, "20ffffffffffffffff7f"},
                                  {INT64_MIN, "2080808080808080808001"},
                                  {-2, "20feffffffffffffffff01"}}) {
    SCOPED_TRACE(c.v);
    Transaction tx;
    tx.fee = c.v;
    EXPECT_EQ(HexOf(Encode(tx)), c.hex);
    Transaction back;
    ASSERT_TRUE(Decode(Hex(c.hex), back).has_value());
    EXPECT_EQ(back.fee, c.v);
  }
}

}  // namespace
}  // namespace vg::ledger::types

namespace vg::ledger::types {
namespace {

// Every cut of a valid encoding decodes or fails cleanly; a cut at a field
// boundary gives exactly the fields before it.
TEST(Proto, EveryPrefixOfASignedTransaction) {
  Transaction tx;
  tx.execer = ToBytes("user.blacklist");
  // A length of 300 needs a two-byte varint, so some cuts fall inside a length as well as inside
  // data.
  tx.payload = Bytes(300, 0x7f);
  tx.fee = 1000000;
  // A negative nonce fills ten bytes, which adds cuts in the middle of a long varint.
  tx.nonce = -5;
  tx.to = "15wJjXvfQzo3SXqoWGbWZmNYND1Si4siqV";
  tx.Sign(1, **(*crypto::New("secp256k1"))->GenKey());
  Bytes enc = Encode(tx);
  int ok = 0;
  for (size_t n = 0; n < enc.size(); ++n) {
    SCOPED_TRACE(n);
    Transaction back;
    auto r = Decode(ByteView(enc.data(), n), back);
    if (r) {
      ++ok;
      // A cut that decodes must encode to exactly the same bytes, which proves that no partial
      // field was dropped in silence.
      EXPECT_EQ(Encode(back), Bytes(enc.begin(), enc.begin() + n));
    }
  }
  EXPECT_EQ(ok, 6);  // before each of the six fields: 0, after execer, payload, signature, fee, nonce
}

TEST(Proto, RandomBytesNeverCrash) {
  // A fixed seed, so a failing input turns up again on the next run.
  std::mt19937_64 rng(5);
  int decoded = 0;
  for (int i = 0; i < 20000; ++i) {
    Bytes b = testutil::RandomBytes(rng, rng() % 64);
    // Bias towards plausible tags so that the nested paths are reached too.
    if (!b.empty() && rng() % 2) b[0] = static_cast<uint8_t>((rng() % 8 + 1) << 3 | (rng() % 2 ? 2 : 0));
    Transaction tx;
    if (Decode(b, tx)) {
      ++decoded;
      Transaction again;
      EXPECT_TRUE(Decode(Encode(tx), again).has_value());
      // Compares the records and not the bytes: the random input may hold unknown or repeated
      // fields that Encode doesn't reproduce.
      EXPECT_EQ(again, tx);
    }
  }
  // Without this the loop could pass by rejecting every input, leaving the round trip untested.
  EXPECT_GT(decoded, 0);
}

}  // namespace
}  // namespace vg::ledger::types
