// Round trips over generated values: what is written reads back the same.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "json/json.hpp"
#include "json/records.hpp"

namespace vg::json {
namespace {

// Makes random values from a seed. One seed gives the same values on each run with the same
// standard library, so the seed printed by a failed check is enough to repeat it. Adding or moving
// a draw changes everything generated after it.
class Gen {
 public:
  explicit Gen(std::uint32_t seed) : rng_(seed) {}

  // Both ends are included, so Int(0, 4) has five outcomes.
  int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  // Mixes kinds of number that strain a writer differently: small whole numbers, fractions in
  // 64ths that a double holds exactly, 32-bit integers scaled by up to 2^80 either way, 64-bit
  // integers rounded to the nearest double, and arbitrary bit patterns.
  double Number() {
    switch (Int(0, 4)) {
      case 0: return Int(-1000, 1000);
      case 1: return Int(-100000, 100000) / 64.0;
      case 2: return std::ldexp(static_cast<double>(rng_()), Int(-80, 80));
      case 3: return static_cast<double>(static_cast<std::int64_t>(rng_() | (std::uint64_t{rng_()} << 32)));
      default: {
        // Infinities and NaNs, about one pattern in 2048, are drawn again, since JSON has no form
        // for them and writing NaN fails.
        for (;;) {  // any finite bit pattern, subnormals included
          std::uint64_t bits = rng_() | (std::uint64_t{rng_()} << 32);
          double d = std::bit_cast<double>(bits);
          if (std::isfinite(d)) return d;
        }
      }
    }
  }

  // Text of valid UTF-8 unless raw_bytes, with the characters that need escapes.
  std::string Text(bool raw_bytes) {
    // Each piece is a whole character, so any sequence of them is valid UTF-8.
    static const char* const kPieces[] = {"a",    "Z",      "0",      " ",          "\"",     "\\",    "/",
                                          "<",    ">",      "&",      "\n",         "\t",     "\x01",  "\x1f",
                                          "\x7f", "\u00e9", "\u4e2d", "\U0001F600", "\u2028", "\u2029"};
    std::string s;
    int n = Int(0, 12);
    for (int i = 0; i < n; ++i) {
      // About one piece in six becomes a single byte from 0x80 up. Neighbouring bytes may still
      // form a valid character by chance.
      if (raw_bytes && Int(0, 5) == 0) {
        s += static_cast<char>(Int(0x80, 0xff));
      } else {
        s += kPieces[Int(0, static_cast<int>(std::size(kPieces)) - 1)];
      }
    }
    return s;
  }

  Value Any(int depth, bool raw_bytes) {
    // Past depth 4 only the four scalar kinds can be drawn, which ends the recursion: starting
    // from 0, lists and objects nest at most five deep.
    int kind = Int(0, depth > 4 ? 3 : 5);
    switch (kind) {
      case 0: return Value();
      case 1: return Value(Int(0, 1) == 1);
      case 2: return Value(Number());
      case 3: return Value(Text(raw_bytes));
      case 4: {
        Array a;
        int n = Int(0, 4);
        for (int i = 0; i < n; ++i) a.push_back(Any(depth + 1, raw_bytes));
        return Value(std::move(a));
      }
      default: {
        Object o;
        int n = Int(0, 4);
        // Text may repeat or be empty, so an object can end up with fewer than n members and can
        // have an empty key.
        for (int i = 0; i < n; ++i) o[Text(raw_bytes)] = Any(depth + 1, raw_bytes);
        return Value(std::move(o));
      }
    }
  }

 private:
  std::mt19937 rng_;
};

// Needs text of valid UTF-8, hence the false: invalid bytes are replaced on writing and would not
// read back equal. Numbers must be written with enough digits to give an equal double again.
TEST(JsonRoundTrip, ValidValuesReadBackEqual) {
  for (std::uint32_t seed = 1; seed <= 400; ++seed) {
    Gen g(seed);
    Value v = g.Any(0, false);
    auto compact = Marshal(v);
    ASSERT_TRUE(compact) << "seed " << seed;
    auto indented = MarshalIndent(v, "    ");
    ASSERT_TRUE(indented) << "seed " << seed;
    auto back = Parse(*compact);
    ASSERT_TRUE(back) << "seed " << seed << ": " << back.error().message << "\n" << *compact;
    EXPECT_TRUE(*back == v) << "seed " << seed << "\n" << *compact;
    auto back2 = Parse(*indented);
    ASSERT_TRUE(back2) << "seed " << seed;
    EXPECT_TRUE(*back2 == v) << "seed " << seed << "\n" << *indented;
    // The same text held as raw JSON is laid out exactly as the value is.
    EXPECT_EQ(*MarshalIndent(Raw{*compact}, "  "), *MarshalIndent(v, "  ")) << "seed " << seed;
    EXPECT_EQ(*Marshal(Raw{*indented}), *compact) << "seed " << seed;
  }
}

TEST(JsonRoundTrip, InvalidBytesSettleAfterOneWrite) {
  for (std::uint32_t seed = 1; seed <= 400; ++seed) {
    Gen g(seed);
    Value v = g.Any(0, true);
    auto first = Marshal(v);
    ASSERT_TRUE(first) << "seed " << seed;
    // Read back, each invalid byte is a real U+FFFD, which is written as is;
    // from then on the text is stable.
    auto back = Parse(*first);
    ASSERT_TRUE(back) << "seed " << seed << ": " << back.error().message;
    auto second = Marshal(*back);
    ASSERT_TRUE(second) << "seed " << seed;
    // No piece in Text contains the letter u, so these six characters can only come from an escape
    // the writer made.
    EXPECT_EQ(second->find("\\ufffd"), std::string::npos) << "seed " << seed;
    EXPECT_EQ(*Marshal(*Parse(*second)), *second) << "seed " << seed;
    std::string expected = *first;
    // Puts the three bytes of U+FFFD in place of each six-character escape. The new bytes contain
    // no match, so the loop ends.
    for (std::size_t at; (at = expected.find("\\ufffd")) != std::string::npos;) {
      expected.replace(at, 6, "\xef\xbf\xbd");
    }
    if (first->find('{') == std::string::npos) {
      // Without an object whose keys could re-sort, only the escape changed.
      EXPECT_EQ(*second, expected) << "seed " << seed;
    }
  }
}

// The records have no comparison of their own, so equality is judged by writing both and comparing
// the texts.
TEST(JsonRoundTrip, RecordsReadBackEqual) {
  using testing::Header;
  using testing::Sig;
  using testing::Tx;
  for (std::uint32_t seed = 1; seed <= 200; ++seed) {
    Gen g(seed);
    Header h;
    // Reaches about five thousand million either way, more than 32 bits can hold.
    h.version = g.Int(-5, 5) * 1000000007LL;
    h.parentHash = g.Text(false);
    if (g.Int(0, 1)) h.hashes = {g.Text(false), g.Text(false)};
    // One time in three the list stays unset, and a set list may still have no elements, so both
    // states are covered.
    if (g.Int(0, 2)) {
      h.txs.emplace();
      int n = g.Int(0, 3);
      for (int i = 0; i < n; ++i) {
        Tx tx;
        tx.execer = g.Text(false);
        tx.payload = g.Any(1, false);
        if (g.Int(0, 1)) tx.signature = Sig{g.Int(0, 3), g.Text(false)};
        tx.fee = g.Int(0, 1 << 30);
        if (g.Int(0, 1)) tx.from = g.Text(false);
        // Zero is drawn half the time on purpose, to cover the kOmitEmpty field both empty and
        // filled.
        tx.amount = g.Int(0, 1) ? g.Int(1, 1 << 30) : 0;
        h.txs->push_back(std::move(tx));
      }
    }
    auto text = MarshalIndent(h, "    ");
    ASSERT_TRUE(text) << "seed " << seed;
    Header back;
    auto r = Unmarshal(*text, back);
    ASSERT_TRUE(r) << "seed " << seed << ": " << r.error().message;
    EXPECT_EQ(*MarshalIndent(back, "    "), *text) << "seed " << seed;
    EXPECT_EQ(*Marshal(back), *Marshal(h)) << "seed " << seed;
  }
}

}  // namespace
}  // namespace vg::json
