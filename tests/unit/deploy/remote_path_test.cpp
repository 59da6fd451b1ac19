// Name and path rules of a copy.
#include <gtest/gtest.h>

#include "deploy/remote_path.hpp"

namespace vg::deploy {
namespace {

// Fixes the rules that turn a local file and a remote directory into the target path of a copy.
// They work on text alone, so no file has to exist. Only the forward slash separates; a backslash
// is an ordinary character of the name.
TEST(RemoteFileName, Table) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"vantrel.tgz", "vantrel.tgz"},
      {"dist/pkg/vantrel.tgz", "vantrel.tgz"},
      {"/abs/vantrel.tgz", "vantrel.tgz"},
      {"dir/sub/", "sub"},
      {"dir//", "dir"},
      {"a\\b\\c.tgz", "a\\b\\c.tgz"},
      {"x/a\\b.tgz", "a\\b.tgz"},
      {"", "."},
      {"/", "/"},
      {"///", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(RemoteFileName(c.in), c.want) << "input: " << c.in;
}

TEST(RemotePath, Table) {
  struct Case {
    const char* dir;
    const char* name;
    const char* want;
  };
  // An empty directory gives a relative path, not one at the root. In "a/../.." the first ".."
  // cancels a and the second stays, giving "../f".
  const Case cases[] = {
      {"/opt/v", "vantrel.tgz", "/opt/v/vantrel.tgz"},
      {"/opt/v/", "vantrel.tgz", "/opt/v/vantrel.tgz"},
      {"/opt//v///", "f", "/opt/v/f"},
      {"", "vantrel.tgz", "vantrel.tgz"},
      {"rel/dir", "f", "rel/dir/f"},
      {"/opt/./v/../w", "f", "/opt/w/f"},
      {"/..", "f", "/f"},
      {"../x", "f", "../x/f"},
      {"a/../..", "f", "../f"},
      {".", "f", "f"},
      {"/", "f", "/f"},
  };
  for (const auto& c : cases) EXPECT_EQ(RemotePath(c.dir, c.name), c.want) << "dir: " << c.dir << " name: " << c.name;
}

TEST(CleanPath, Table) {
  struct Case {
    const char* in;
    const char* want;
  };
  // Surplus ".." steps vanish at the root but are kept in a relative path; a path that cancels out
  // entirely becomes ".".
  const Case cases[] = {{"", "."},
                        {".", "."},
                        {"..", ".."},
                        {"a/..", "."},
                        {"/a/b/../../..", "/"},
                        {"a//b/./c", "a/b/c"},
                        {"../../a", "../../a"},
                        {"/./", "/"},
                        {"a/b/", "a/b"}};
  for (const auto& c : cases) EXPECT_EQ(CleanPath(c.in), c.want) << "input: " << c.in;
}

}  // namespace
}  // namespace vg::deploy
