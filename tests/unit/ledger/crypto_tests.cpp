/*
 * Tests the driver registry and the random byte source. The registry is process-wide, finds
 * drivers by exact name and treats a bad registration as fatal. The random source hashes entropy
 * into a seed and XORs operating system bytes with an AES-256 counter-mode stream keyed by it. A
 * fake system source, steered by two globals that each test must set for itself, makes that output
 * predictable, and a separate one-block AES rebuilds the expected bytes. Process-wide random bytes
 * and SHA-256 are checked last.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>

#include "ledger/common/common.hpp"
#include "ledger/crypto/crypto.hpp"
#include "ledger_test_util.hpp"

namespace vg::ledger::crypto {
namespace {

using testutil::Hex;
using testutil::HexOf;

TEST(Registry, LookupByName) {
  struct Case {
    std::string name;
    std::string error;  // empty: found
  };
  // The failed name is quoted and escaped in the message: quote, backslash and newline get a
  // backslash form, while 0x01 and the lone byte 0xff become \x01 and \xff. The bytes c3 a9 form
  // valid UTF-8 and pass through unchanged. Matching is case-sensitive, so Secp256k1 isn't found.
  for (const auto& c : std::vector<Case>{{"secp256k1", ""},
                                         {"ed25519", ""},
                                         {"sm2", "unknown driver \"sm2\""},
                                         {"unknow", "unknown driver \"unknow\""},
                                         {"", "unknown driver \"\""},
                                         {"Secp256k1", "unknown driver \"Secp256k1\""},
                                         {"a\"b\\c\n", "unknown driver \"a\\\"b\\\\c\\n\""},
                                         {"\x01\xff", "unknown driver \"\\x01\\xff\""},
                                         {"\a\b\f\v\t\r\x7f", "unknown driver \"\\a\\b\\f\\v\\t\\r\\x7f\""},
                                         {"\xc3\xa9", "unknown driver \"\xc3\xa9\""}}) {
    SCOPED_TRACE(c.name);
    auto d = New(c.name);
    if (c.error.empty()) {
      ASSERT_TRUE(d.has_value());
      EXPECT_NE(d->get(), nullptr);
    } else {
      ASSERT_FALSE(d.has_value());
      EXPECT_EQ(d.error().message, c.error);
    }
  }
}

// Fails every call with the same message, which lets a test recognise that a lookup returned this
// very driver.
class NullDriver : public Crypto {
 public:
  Result<PrivKeyPtr> GenKey() const override { return Fail("none"); }
  Result<PrivKeyPtr> PrivKeyFromBytes(ByteView) const override { return Fail("none"); }
  Result<PubKeyPtr> PubKeyFromBytes(ByteView) const override { return Fail("none"); }
  Result<SignaturePtr> SignatureFromBytes(ByteView) const override { return Fail("none"); }
};

TEST(Registry, DoubleAndNilRegistrationAreFatal) {
  // Runs fn and demands a FatalError with exactly this text. Returning normally is recorded as a
  // failure, so a silent success can't pass.
  auto expectFatal = [](auto fn, const std::string& text) {
    try {
      fn();
      ADD_FAILURE() << "no FatalError for " << text;
    } catch (const FatalError& e) {
      EXPECT_EQ(std::string(e.what()), text);
    }
  };
  expectFatal([] { Register("secp256k1", std::make_shared<NullDriver>()); },
              "crypto: Register called twice for driver secp256k1");
  expectFatal([] { Register("ed25519", std::make_shared<NullDriver>()); },
              "crypto: Register called twice for driver ed25519");
  expectFatal([] { Register("test-nil", nullptr); }, "crypto: Register driver is nil");
  // The built-in driver is untouched.
  EXPECT_TRUE((*New("secp256k1"))->GenKey().has_value());
  // Registration lasts for the rest of the process and a name can be taken only once, so this name
  // must not be used by another test.
  Register("test-null", std::make_shared<NullDriver>());
  auto d = New("test-null");
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ((*d)->GenKey().error().message, "none");
}

// A deterministic stand-in for the OS source: a counter pattern, so the
// expected output can be worked out independently.
uint8_t gNext = 0;
// Both globals are shared by the tests below, so whatever a test needs from them it has to set
// first.
bool gFail = false;
// The returned text is the error and an empty string means success. On failure the buffer is left
// alone and gNext doesn't advance.
std::string fakeOs(uint8_t* buf, size_t n) {
  if (gFail) return "os source down";
  for (size_t i = 0; i < n; ++i) buf[i] = gNext++;
  return {};
}

// AES-256 of one block (ECB), the reference for the counter-mode stream.
std::array<uint8_t, 16> aesBlock(const std::array<uint8_t, 32>& key, const std::array<uint8_t, 16>& in) {
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(c, EVP_aes_256_ecb(), nullptr, key.data(), nullptr);
  // One full block passes through EncryptUpdate alone. There is no padding to produce, so no final
  // call is needed.
  EVP_CIPHER_CTX_set_padding(c, 0);
  std::array<uint8_t, 16> out{};
  int len = 0;
  EVP_EncryptUpdate(c, out.data(), &len, in.data(), 16);
  EVP_CIPHER_CTX_free(c);
  return out;
}

// Treats the block as one big-endian number: a byte that turns to 0 carries into the byte on its
// left. An ending of 00 ff becomes 01 00, and sixteen ff bytes wrap to all zeros.
void increment(std::array<uint8_t, 16>& ctr) {
  for (int i = 15; i >= 0; --i)
    if (++ctr[i] != 0) break;
}

TEST(RandInfo, OsBytesXorAesCtrKeyStream) {
  gNext = 0;
  gFail = false;
  RandInfo info(&fakeOs);
  Bytes e1 = ToBytes("first entropy"), e2 = ToBytes("second");
  info.MixEntropy(e1);
  info.MixEntropy(e2);
  // seed = SHA-256(e1) ^ SHA-256(e2); the counter block is the 16 OS bytes
  // read by the last mixing (16..31 of the pattern).
  auto h1 = common::Sha256(e1), h2 = common::Sha256(e2);
  std::array<uint8_t, 32> seed;
  for (int i = 0; i < 32; ++i) seed[i] = h1[i] ^ h2[i];
  std::array<uint8_t, 16> ctr;
  // The first mixing consumed pattern bytes 0 to 15, so the second one saw 16 to 31.
  for (int i = 0; i < 16; ++i) ctr[i] = static_cast<uint8_t>(16 + i);

  // Reads of odd sizes: the key stream continues across calls.
  Bytes got;
  Bytes os;
  // The sizes add up to 99 bytes. The second read covers stream bytes 5 to 20, using the 11 left
  // of the first block and 5 of the next, so dropping leftovers between calls would show here.
  for (size_t n : {5, 16, 27, 1, 50}) {
    Bytes buf(n);
    // Must be taken before Read, which moves gNext on. It lets the loop below rebuild the system
    // bytes that went into this read.
    uint8_t start = gNext;
    auto [count, err] = info.Read(buf.data(), n);
    ASSERT_EQ(count, n);
    ASSERT_EQ(err, "");
    for (size_t i = 0; i < n; ++i) os.push_back(static_cast<uint8_t>(start + i));
    got.insert(got.end(), buf.begin(), buf.end());
  }
  Bytes want;
  while (want.size() < os.size()) {
    auto block = aesBlock(seed, ctr);
    increment(ctr);
    for (uint8_t b : block) {
      if (want.size() == os.size()) break;
      // The size of want doubles as the index of the system byte to mix in. The seventh block
      // supplies only 3 bytes, since 6 * 16 = 96 of the 99 are already done.
      want.push_back(static_cast<uint8_t>(b ^ os[want.size()]));
    }
  }
  EXPECT_EQ(HexOf(got), HexOf(want));
}

TEST(RandInfo, CounterCarriesAcrossBytes) {
  // Counter block ff..ff: the next block's counter wraps to 00..00.
  gFail = false;
  // The unary plus turns the captureless lambda into a plain function pointer, the same form as
  // &fakeOs above.
  RandInfo info(+[](uint8_t* buf, size_t n) -> std::string {
    std::memset(buf, 0xff, n);
    return {};
  });
  // Mixing even empty input is needed here: it sets the seed to the SHA-256 of nothing and loads
  // the counter with ff bytes from the source.
  info.MixEntropy(Bytes{});
  Bytes buf(32);
  ASSERT_EQ(info.Read(buf.data(), buf.size()).second, "");
  auto seed = common::Sha256(Bytes{});
  std::array<uint8_t, 16> ctr;
  ctr.fill(0xff);
  auto b0 = aesBlock(seed, ctr);
  increment(ctr);
  auto b1 = aesBlock(seed, ctr);
  Bytes want;
  // The fake source also returns ff for the data itself, so each expected byte is the key stream
  // XOR 0xff.
  for (auto b : b0) want.push_back(b ^ 0xff);
  for (auto b : b1) want.push_back(b ^ 0xff);
  EXPECT_EQ(HexOf(buf), HexOf(want));
}

// The two calls report a dead source differently: MixEntropy throws FatalError with the source's
// text after a fixed prefix, while Read returns a count of 0 and the text.
TEST(RandInfo, OsFailures) {
  gFail = true;
  RandInfo info(&fakeOs);
  try {
    info.MixEntropy(ToBytes("x"));
    ADD_FAILURE() << "no FatalError";
  } catch (const FatalError& e) {
    EXPECT_EQ(std::string(e.what()), "Panic on a Crisisos source down");
  }
  gFail = false;
  // A successful mixing comes first, so that the failure below belongs to Read's own request for
  // system bytes.
  info.MixEntropy(ToBytes("x"));
  gFail = true;
  uint8_t buf[4];
  auto [n, err] = info.Read(buf, sizeof buf);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(err, "os source down");
  gFail = false;
}

TEST(RandInfo, ProcessSourceGivesDistinctBytesAcrossThreads) {
  std::mutex m;
  // Kept as strings: GCC 12 at -O3 misreads the byte vectors' comparison as a
  // memcmp of unbounded length (a false -Wstringop-overread).
  std::set<std::string> seen;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        // Drawn before the lock is taken, so the four threads really compete inside the generator
        // and only the set is guarded.
        Bytes b = CRandBytes(16);
        std::lock_guard lock(m);
        seen.emplace(b.begin(), b.end());
      }
    });
  }
  for (auto& t : threads) t.join();
  // 4 * 200 draws of 16 bytes: a chance repeat is negligible, so fewer than 800 entries would mean
  // threads were handed the same output.
  EXPECT_EQ(seen.size(), 800u);
  EXPECT_EQ(CRandBytes(0).size(), 0u);
  EXPECT_EQ(CRandBytes(1000).size(), 1000u);
}

TEST(Crypto, Sha256) {
  EXPECT_EQ(HexOf(Sha256(Bytes{})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(HexOf(Sha256(ToBytes("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace vg::ledger::crypto
