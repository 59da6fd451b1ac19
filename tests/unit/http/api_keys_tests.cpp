#include <gtest/gtest.h>

#include <string>

#include "http/api_keys.hpp"

using namespace vg::http;

namespace {

const std::string kHash = HexDigest(Sha256("token-a"));

}  // namespace

TEST(KeyLine, GoodAndBadLines) {
  struct Case {
    std::string line;
    bool ok;
    Scopes scopes = kScopeUnset;
    double rate = 0;
    uint32_t burst = 0;
  };
  const Case cases[] = {
      {"a read " + kHash, true, kScopeRead},
      {"  a\tread,wallet  " + kHash + "  ", true, kScopeRead | kScopeWallet},
      {"ops.v2_x-1 * " + kHash, true, kScopeAll},
      {"a send,deploy,events " + kHash + "\r", true, kScopeSend | kScopeDeploy | kScopeEvents},
      {"a read " + kHash + " rate=5/s burst=5", true, kScopeRead, 5, 5},
      {"a read " + kHash + " burst=9 rate=2.5/s", true, kScopeRead, 2.5, 9},
      {"a read " + kHash + " rate=2.5/s", true, kScopeRead, 2.5, 3},  // a second's worth
      {"a read " + kHash + " rate=0.2/s", true, kScopeRead, 0.2, 1},
      {"a read cert", true, kScopeRead},
      {"a", false},
      {"a read", false},
      {"a reed " + kHash, false},
      {"a read,,wallet " + kHash, false},
      {"a read, " + kHash, false},
      {"a ,read " + kHash, false},
      {"a read " + kHash.substr(1), false},
      {"a read " + kHash + "0", false},
      {"a read " + kHash.substr(0, 63) + "g", false},
      {"a/b read " + kHash, false},
      {"a=b read " + kHash, false},
      {std::string(65, 'n') + " read " + kHash, false},
      {"a read " + kHash + " rate=5", false},
      {"a read " + kHash + " rate=0/s", false},
      {"a read " + kHash + " rate=-1/s", false},
      {"a read " + kHash + " rate=5/m", false},
      {"a read " + kHash + " rate=1e3/s", false},
      {"a read " + kHash + " burst=5", false},
      {"a read " + kHash + " rate=5/s burst=0", false},
      {"a read " + kHash + " rate=5/s rate=6/s", false},
      {"a read " + kHash + " rate=5/s burst=5 extra", false},
      {"a read " + kHash + " limit=5", false},
      {"a read " + kHash + " # note", false},
      {"a read\x01 " + kHash, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto got = ParseKeyLine(c.line);
    ASSERT_EQ(got.has_value(), c.ok) << (got ? "" : got.error());
    if (!c.ok) {
      EXPECT_EQ(got.error().find(kHash), std::string::npos);  // a refusal never quotes the line
      continue;
    }
    ASSERT_TRUE(got->has_value());
    const KeyEntry& k = **got;
    EXPECT_EQ(k.scopes, c.scopes);
    EXPECT_EQ(k.rate, c.rate);
    EXPECT_EQ(k.burst, c.burst);
    EXPECT_EQ(k.cert, c.line.find("cert") != std::string::npos);
    if (!k.cert) {
      EXPECT_EQ(HexDigest(k.digest), kHash);
    }
  }
  for (const char* skipped : {"", "   ", "\t", "# a comment", "   # indented comment with read ", "\r"}) {
    auto got = ParseKeyLine(skipped);
    ASSERT_TRUE(got.has_value()) << skipped;
    EXPECT_FALSE(got->has_value()) << skipped;
  }
  // Upper-case hex reads as the same digest.
  std::string upper = kHash;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(HexDigest((*ParseKeyLine("a read " + upper))->digest), kHash);
}

TEST(KeyFile, RefusesTheFileAtItsFirstBadLine) {
  const std::string b = HexDigest(Sha256("token-b"));
  struct Case {
    std::string text;
    size_t line;  // 0: accepted
    size_t keys = 0;
  };
  const Case cases[] = {
      {"", 0, 0},
      {"# only comments\n\n", 0, 0},
      {"a read " + kHash + "\nb wallet " + b, 0, 2},  // no final line feed
      {"a read " + kHash + "\r\nb wallet " + b + "\r\n", 0, 2},
      {"# keys\na read " + kHash + "\nb wallet zz\n", 3},
      {"a read " + kHash + "\na wallet " + b + "\n", 2},        // a name twice
      {"a read " + kHash + "\n\nb wallet " + kHash + "\n", 3},  // a hash twice
      {"a read cert\nb read cert\n", 0, 2},                     // certificates have no hash
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = ParseKeysFile(c.text);
    if (c.line == 0) {
      ASSERT_TRUE(got.has_value()) << got.error().line << " " << got.error().reason;
      EXPECT_EQ(got->size(), c.keys);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().line, c.line);
    }
  }
  std::string many;
  for (size_t i = 0; i <= kMaxKeys; ++i) many += "k" + std::to_string(i) + " read cert\n";
  auto got = ParseKeysFile(many);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().line, kMaxKeys + 1);
}

TEST(KeyTable, FindsByTokenAndByNameAndKeepsBucketsAcrossReloads) {
  auto entries = *ParseKeysFile("a read " + kHash + " rate=1/s burst=1\nb * " + HexDigest(Sha256("token-b")) +
                                "\nc read cert\nd read " + HexDigest(Sha256("token-d")) + " rate=1/s burst=1\n");
  KeyTable first(entries, nullptr);
  const ApiKey* a = first.FindToken("token-a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->name, "a");
  EXPECT_EQ(first.FindToken("token-b")->scopes, kScopeAll);
  EXPECT_EQ(first.FindToken("token-a "), nullptr);
  EXPECT_EQ(first.FindToken(kHash), nullptr);  // the hash is not the token
  EXPECT_EQ(first.FindToken(""), nullptr);
  EXPECT_EQ(first.FindToken("cert"), nullptr);
  ASSERT_NE(first.FindName("c"), nullptr);
  EXPECT_TRUE(first.FindName("c")->cert);
  EXPECT_EQ(first.FindName("e"), nullptr);

  // Spend a's and d's tokens; a reload keeps a's bucket (same limit), d's
  // limit changed: a fresh bucket.
  ASSERT_EQ(a->bucket->Take().count(), 0);
  ASSERT_EQ(first.FindName("d")->bucket->Take().count(), 0);
  entries[3].rate = 2;
  KeyTable second(entries, &first);
  EXPECT_GT(second.FindToken("token-a")->bucket->Take().count(), 0);
  EXPECT_EQ(second.FindToken("token-d")->bucket->Take().count(), 0);
  EXPECT_EQ(second.FindName("b")->bucket, nullptr);
  // Names outlive the table they came from.
  EXPECT_EQ(second.FindName("a")->name.data(), a->name.data());
}

TEST(Scopes, ARouteOpensToKeysThatHoldItsScope) {
  EXPECT_TRUE(ScopeAllows(kScopeRead | kScopeWallet, kScopeWallet));
  EXPECT_FALSE(ScopeAllows(kScopeRead, kScopeWallet));
  EXPECT_TRUE(ScopeAllows(kScopeAll, kScopeDeploy));
  EXPECT_TRUE(ScopeAllows(kScopeAll, kScopeUnset));
  EXPECT_FALSE(ScopeAllows(kScopeRead | kScopeWallet | kScopeSend | kScopeDeploy | kScopeEvents, kScopeUnset));
  for (std::string_view name : {"read", "wallet", "send", "deploy", "events"})
    EXPECT_EQ(ScopeName(*ScopeNamed(name)), name);
  EXPECT_FALSE(ScopeNamed("Read"));
}
