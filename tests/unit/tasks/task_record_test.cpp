// The task record: its stored form, and reading it back without regard to letter case.
#include <gtest/gtest.h>

#include "json/json.hpp"
#include "tasks/task.hpp"

namespace vg::tasks {
namespace {

TEST(Task, StoredForm) {
  EXPECT_EQ(*MarshalToString(Task{"id", "process", ""}),
            R"({"TaskID":"id","TaskStatus":"process","TaskDescription":""})");
  EXPECT_EQ(*MarshalToString(Task{"a\"<", "fail", "x"}),
            R"({"TaskID":"a\"\u003c","TaskStatus":"fail","TaskDescription":"x"})");
  auto other = MarshalToString(std::string("x"));
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message, "Unknown types are not supported.");
  EXPECT_EQ(MarshalToString(42).error().message, "Unknown types are not supported.");
}

TEST(Task, ReadWithoutLetterCase) {
  struct Case {
    const char* text;
    const char* status;
  };
  const Case cases[] = {{R"({"TaskID":"i","TaskStatus":"success","TaskDescription":""})", "success"},
                        {R"({"taskstatus":"fail"})", "fail"},
                        {R"({"TASKSTATUS":"process","extra":1})", "process"},
                        {R"({"taskID":"i"})", ""}};
  for (const auto& c : cases) {
    Task t;
    ASSERT_TRUE(json::Unmarshal(c.text, t)) << c.text;
    EXPECT_EQ(t.TaskStatus, c.status) << c.text;
  }
}

}  // namespace
}  // namespace vg::tasks
