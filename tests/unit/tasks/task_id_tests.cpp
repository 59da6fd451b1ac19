#include <gtest/gtest.h>

#include "ids/ids.hpp"
#include "tasks/task_id.hpp"

namespace vg::tasks {
namespace {

TEST(TaskId, OnlyTheIssuedForm) {
  const std::pair<const char*, bool> cases[] = {
      {"0123456789abcdef0123456789abcdef", true},   {"ffffffffffffffffffffffffffffffff", true},
      {"0123456789ABCDEF0123456789abcdef", false},   // upper case is never issued
      {"0123456789abcdef0123456789abcde", false},    // 31 digits
      {"0123456789abcdef0123456789abcdef0", false},  // 33 digits
      {"0123456789abcdeg0123456789abcdef", false},  {"other/secret", false},
      {"../0123456789abcdef0123456789ab", false},   {"0123456789abcdef0123456789abcde\n", false},
      {"0123456789abcdef 123456789abcdef", false},  {"", false},
  };
  for (const auto& [id, want] : cases) EXPECT_EQ(IsTaskId(id), want) << id;
  // Every id the service issues passes.
  for (int i = 0; i < 100; ++i) {
    std::string id = ids::UniqueId();
    EXPECT_TRUE(IsTaskId(id)) << id;
  }
}

TEST(TaskId, UnknownTaskText) {
  EXPECT_EQ(UnknownTask("other/secret").error().message, "etcd: no task record under the key \"other/secret\"");
}

}  // namespace
}  // namespace vg::tasks
