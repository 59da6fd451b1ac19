// Start-up's warnings about app.conf: a key close to a known one is a typo;
// an exact key (any case) or one far from all is not.
#include "app/config_check.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/config.hpp"
#include "app/settings.hpp"

namespace vg::app {
namespace {

TEST(EditDistance, CountsInsertionsDeletionsSubstitutionsAndNeighbourSwaps) {
  struct Case {
    std::string_view a, b;
    size_t edits;
  } cases[] = {
      {"LogLevel", "LogLevel", 0},
      {"loglevel", "LogLevel", 0},  // case is no edit
      {"LogLevle", "LogLevel", 1},  // a swap of neighbours
      {"LogLeve", "LogLevel", 1},
      {"LogLevell", "LogLevel", 1},
      {"LogLavel", "LogLevel", 1},
      {"LgLvel", "LogLevel", 2},
      {"AccesLogz", "AccessLogs", 2},
      {"Level", "LogLevel", 3},
      {"", "abc", 3},
      {"abc", "", 3},
      {"ca", "abc", 3},  // no swap and insert in one
  };
  for (const auto& c : cases) EXPECT_EQ(EditDistance(c.a, c.b), c.edits) << c.a << " / " << c.b;
}

// The keys vgate itself knows, as ApplyConfig records them.
std::vector<std::string> Known() {
  auto applied = ApplyConfig(Config{});
  EXPECT_TRUE(applied);
  auto keys = KnownConfigKeys();
  return {keys.begin(), keys.end()};
}

TEST(KeyTypos, AKeyWithinTwoEditsOfAKnownOneIsNamedWithIt) {
  auto known = Known();
  ASSERT_NE(std::ranges::find(known, "LogLevel"), known.end());
  ASSERT_NE(std::ranges::find(known, "appname"), known.end()) << "the shipped file's own key";
  auto config = Config::Parse(
      "appname = vgate\nLogLevle = info\nloglevel = warn\nMyOwnNote = 1\n"
      "[prod]\nMaxConections = 5\nPoolConnection = 3\nAccessLogs = on\njrpcadr = http://x\n",
      ".");
  ASSERT_TRUE(config);
  auto typos = FindKeyTypos(*config, known);
  struct Want {
    std::string section, key, resembles;
  } want[] = {
      {"default", "loglevle", "LogLevel"},
      {"prod", "jrpcadr", "jrpcAddr"},
      {"prod", "maxconections", "MaxConnections"},
      {"prod", "poolconnection", "PoolConnections"},
  };
  ASSERT_EQ(typos.size(), std::size(want));
  for (size_t i = 0; i < typos.size(); ++i) {
    EXPECT_EQ(typos[i].section, want[i].section);
    EXPECT_EQ(typos[i].key, want[i].key);
    EXPECT_EQ(typos[i].resembles, want[i].resembles);
  }
}

TEST(KeyTypos, TheShippedFileHasNone) {
  auto config = Config::Load("conf/app.conf");
  ASSERT_TRUE(config);
  EXPECT_TRUE(FindKeyTypos(*config, Known()).empty());
}

}  // namespace
}  // namespace vg::app
