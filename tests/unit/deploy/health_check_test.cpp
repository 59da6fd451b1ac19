// The health check with recorded process checks and stores.
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "deploy/health_check.hpp"
#include "metrics/service.hpp"

namespace vg::deploy {
namespace {

struct Fake {
  std::mutex mu;
  int pass = 0;  // advanced by each wait
  std::vector<int64_t> waits;
  std::vector<std::string> stored;  // "pass:status"
  std::vector<std::string> looked_for;
  std::set<std::string> checked_hosts_this_pass;
  std::vector<int> counts;  // running servers seen per pass
  // host -> first pass from which it runs (0: never)
  std::map<std::string, int> runs_from;
  int failing_puts = 0;  // the first N stores fail
  int broken_from = 0;   // pass from which the deployment is known broken (0: never)

  CheckOps Ops() {
    CheckOps ops;
    ops.sleep = [this](int64_t s) {
      std::lock_guard lock(mu);
      waits.push_back(s);
      ++pass;
      counts.push_back(0);
    };
    ops.view = [this](std::string_view name, const Login& login, std::string_view dir) -> Result<bool> {
      const std::string& host = login.host;
      std::lock_guard lock(mu);
      looked_for.push_back(std::string(name) + " in " + std::string(dir));
      int from = runs_from[std::string(host)];
      if (from < 0) return Fail("dial: connection refused");
      bool up = from != 0 && pass >= from;
      if (up) ++counts.back();
      return up;
    };
    ops.broken = [this] {
      std::lock_guard lock(mu);
      return broken_from != 0 && pass >= broken_from;
    };
    ops.put = [this](const tasks::Task& t) -> Result<void> {
      std::lock_guard lock(mu);
      stored.push_back(std::to_string(pass) + ":" + t.TaskStatus);
      if (failing_puts > 0) {
        --failing_puts;
        return Fail("etcd down");
      }
      return {};
    };
    return ops;
  }
};

// vgate_deploy_tasks_total{status="..."} as exposed (0 before the first count).
uint64_t TasksCounted(const std::string& status) {
  // Read from the exposition text; stoull stops at the first character after the digits.
  std::string text = metrics::Service().Exposition();
  std::string key = "vgate_deploy_tasks_total{status=\"" + status + "\"} ";
  auto at = text.find(key);
  return at == std::string::npos ? 0 : std::stoull(text.substr(at + key.size()));
}

Server S(const std::string& host) { return Server{"u", "p", host, 22, "/d", "", ""}; }

class ChainCheckTest : public ::testing::Test {
 protected:
  DeploySettings s;  // 20 passes 15 s apart, looking for "vantrel"
};

TEST_F(ChainCheckTest, Outcomes) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, int>> servers;  // host, runs from pass (0 never, -1 unreachable)
    int failing_puts;
    std::vector<std::string> want_stored;
    int want_passes;
    std::string want_counted;  // the one final status counted in the metrics
  };
  const Case cases[] = {
      {"empty list", {}, 0, {"1:success"}, 1, "success"},
      {"all running at once", {{"a", 1}, {"b", 1}}, 0, {"1:success"}, 1, "success"},
      {"one never runs", {{"a", 1}, {"b", 0}, {"c", 1}}, 0, {"20:fail"}, 20, "fail"},
      {"one unreachable", {{"a", 1}, {"b", -1}}, 0, {"20:fail"}, 20, "fail"},
      {"reachable from pass 5", {{"a", 1}, {"b", 5}, {"c", 2}}, 0, {"5:success"}, 5, "success"},
      {"failed success store retried", {{"a", 3}}, 1, {"3:success", "4:success"}, 4, "success"},
      // The outcome found in the last pass stands; the task's owner stores it later.
      {"failed success store in last pass", {{"a", 20}}, 1, {"20:success"}, 20, "success"},
  };
  for (const auto& c : cases) {
    Fake f;
    f.failing_puts = c.failing_puts;
    std::vector<Server> servers;
    for (const auto& [h, from] : c.servers) {
      servers.push_back(S(h));
      f.runs_from[h] = from;
    }
    uint64_t success = TasksCounted("success"), fail = TasksCounted("fail");
    ChainCheck(servers, tasks::Task{"id1", "process", ""}, s, f.Ops());
    EXPECT_EQ(f.stored, c.want_stored) << c.name;
    EXPECT_EQ(TasksCounted("success") - success, c.want_counted == "success" ? 1u : 0u) << c.name;
    EXPECT_EQ(TasksCounted("fail") - fail, c.want_counted == "fail" ? 1u : 0u) << c.name;
    EXPECT_EQ(f.pass, c.want_passes) << c.name;
    EXPECT_EQ(f.looked_for.size(), servers.size() * c.want_passes) << c.name;
    for (auto w : f.waits) EXPECT_EQ(w, 15) << c.name;
    for (const auto& n : f.looked_for) EXPECT_EQ(n, "vantrel in /d") << c.name;
  }
}

// Once every server ran in a pass, no later pass makes the task "fail": not a
// store that etcd keeps refusing, nor a copy found broken afterwards. A broken
// deployment found before that fails at once, whatever runs.
TEST_F(ChainCheckTest, SuccessHoldsAndBrokenDeploymentsFail) {
  struct Case {
    const char* name;
    int runs_from;
    int failing_puts;
    int broken_from;
    std::vector<std::string> want_stored;
    size_t want_views;
    std::string want_counted;
  };
  const std::vector<std::string> twenty_successes = [] {
    std::vector<std::string> v;
    for (int k = 1; k <= 20; ++k) v.push_back(std::to_string(k) + ":success");
    return v;
  }();
  const Case cases[] = {
      {"etcd refuses every store", 1, 1000, 0, twenty_successes, 20, "success"},
      {"broken after the success", 1, 2, 2, {"1:success", "2:success", "3:success"}, 3, "success"},
      {"broken before any pass", 1, 0, 1, {"1:fail"}, 0, "fail"},
      {"broken while running", 4, 0, 3, {"3:fail"}, 2, "fail"},
  };
  for (const auto& c : cases) {
    Fake f;
    f.failing_puts = c.failing_puts;
    f.broken_from = c.broken_from;
    f.runs_from["a"] = c.runs_from;
    uint64_t success = TasksCounted("success"), fail = TasksCounted("fail");
    ChainCheck({S("a")}, tasks::Task{"id2", "process", ""}, s, f.Ops());
    EXPECT_EQ(f.stored, c.want_stored) << c.name;
    EXPECT_EQ(f.looked_for.size(), c.want_views) << c.name;
    EXPECT_EQ(TasksCounted("success") - success, c.want_counted == "success" ? 1u : 0u) << c.name;
    EXPECT_EQ(TasksCounted("fail") - fail, c.want_counted == "fail" ? 1u : 0u) << c.name;
  }
}

TEST_F(ChainCheckTest, EachPassCountsOnlyRunningServers) {
  Fake f;
  f.runs_from = {{"a", 1}, {"b", 0}};
  ChainCheck({S("a"), S("b")}, tasks::Task{"id", "process", ""}, s, f.Ops());
  EXPECT_EQ(f.counts, std::vector<int>(20, 1));
}

TEST_F(ChainCheckTest, PrintedLines) {
  // Each printed line: its operands separated by one blank.
  Fake f;
  f.runs_from = {{"a", 2}};
  f.failing_puts = 1;
  ::testing::internal::CaptureStdout();
  ChainCheck({S("a")}, tasks::Task{"id7", "process", ""}, s, f.Ops());
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "value========: false\n"
            "value========: true\n"
            "task: &{id7 success }\n"
            "err==========: etcd down\n"
            "value========: true\n"
            "task: &{id7 success }\n"
            "putData sucess!\n");
}

TEST_F(ChainCheckTest, SettingsGivePassesWaitAndName) {
  s.check_passes = 3;
  s.check_wait = 1;
  s.check_process = "nodeproc";
  Fake f;
  f.runs_from = {{"a", 0}};
  ChainCheck({S("a")}, tasks::Task{"id", "process", ""}, s, f.Ops());
  EXPECT_EQ(f.stored, std::vector<std::string>{"3:fail"});
  EXPECT_EQ(f.waits, (std::vector<int64_t>{1, 1, 1}));
  EXPECT_EQ(f.looked_for, (std::vector<std::string>{"nodeproc in /d", "nodeproc in /d", "nodeproc in /d"}));
}

}  // namespace
}  // namespace vg::deploy
