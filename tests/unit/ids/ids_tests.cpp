#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "ids/ids.hpp"

namespace vg::ids {
namespace {

TEST(GetMd5String, KnownDigests) {
  struct Case {
    std::string text, hex;
  };
  for (const auto& c : std::vector<Case>{
           {"", "d41d8cd98f00b204e9800998ecf8427e"},
           {"a", "0cc175b9c0f1b6a831c399e269772661"},
           {"abc", "900150983cd24fb0d6963f7d28e17f72"},
           {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
           {std::string("\0\xff", 2), "d07d34efac6328007ad67c7e0a985e00"},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(GetMd5String(c.text), c.hex);
  }
}

TEST(UniqueId, LowerHexDigestAndFreshEachCall) {
  const std::regex hex32("^[0-9a-f]{32}$");
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string id = UniqueId();
    EXPECT_TRUE(std::regex_match(id, hex32)) << id;
    EXPECT_NE(id, GetMd5String(""));
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 50u);
}

}  // namespace
}  // namespace vg::ids
