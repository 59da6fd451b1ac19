// Deploy, stop and clear with recorded remote operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "deploy/commands.hpp"
#include "deploy/orchestrate.hpp"
#include "deploy/output.hpp"

namespace vg::deploy {
namespace {

Server MakeServer(const std::string& host, const std::string& seed, const std::string& peer) {
  return Server{"user", "secret", host, 22, "/opt/" + host, seed, peer};
}

// Records every command and copy; commands for hosts in `failing` fail.
struct Recorder {
  std::mutex mu;
  std::vector<std::string> log;  // "host: cmd" or "host: copy FILE -> DIR"
  std::vector<std::string> failing_dir;
  std::vector<std::string> failing;
  std::vector<std::string> failing_copy;
  std::atomic<int> copies_running{0};
  int max_copies_running = 0;

  RemoteOps Ops() {
    RemoteOps ops;
    ops.exec = [this](const CmdInfo& c) -> Result<void> {
      std::lock_guard lock(mu);
      log.push_back(c.login.host + ": " + c.cmd);
      bool is_dir = c.cmd.starts_with("mkdir");
      for (const auto& h : is_dir ? failing_dir : failing)
        if (h == c.login.host) return Fail("failed on " + h);
      return {};
    };
    ops.scp = [this](const ScpInfo& s, const ChannelPtr& done) {
      {
        std::lock_guard lock(mu);
        log.push_back(s.login.host + ": copy " + s.LocalFilePath + " -> " + s.RemoteDir);
        for (const auto& h : failing_copy) {
          if (h == s.login.host) return done->PutFailed();
        }
      }
      done->Put();
    };
    return ops;
  }
};

TEST(StartAll, PreparesCopiesThenStartsWithFinalLists) {
  DeploySettings settings;
  settings.local_file_path = "dist/vantrel.tgz";
  std::vector<Server> servers = {MakeServer("h1", "s1", ""), MakeServer("h2", "", ""), MakeServer("h3", "s3", "")};
  Recorder rec;
  StartAll(servers, settings, rec.Ops());
  // Directory commands in order, before any start; starts come last with the
  // lists of all three servers.
  std::vector<std::string> dirs, copies, starts;
  for (const auto& l : rec.log) {
    if (l.find("mkdir") != std::string::npos) dirs.push_back(l);
    else if (l.find(": copy ") != std::string::npos) copies.push_back(l);
    else starts.push_back(l);
  }
  EXPECT_EQ(dirs,
            (std::vector<std::string>{"h1: mkdir -p '/opt/h1'", "h2: mkdir -p '/opt/h2'", "h3: mkdir -p '/opt/h3'"}));
  std::sort(copies.begin(), copies.end());
  EXPECT_EQ(copies,
            (std::vector<std::string>{"h1: copy dist/vantrel.tgz -> /opt/h1", "h2: copy dist/vantrel.tgz -> /opt/h2",
                                      "h3: copy dist/vantrel.tgz -> /opt/h3"}));
  EXPECT_EQ(starts, (std::vector<std::string>{"h1: " + StartCommand("/opt/h1", 1, "s1,s3", ""),
                                              "h2: " + StartCommand("/opt/h2", 2, "s1,s3", ""),
                                              "h3: " + StartCommand("/opt/h3", 3, "s1,s3", "")}));
  ASSERT_EQ(rec.log.size(), 9u);
  for (size_t i = 6; i < 9; ++i) EXPECT_NE(rec.log[i].find("raft_conf.sh"), std::string::npos) << rec.log[i];
}

// A failed copy is told to the health check (through the progress) before
// the starts, which still run on every prepared server.
TEST(StartAll, FailedCopyIsMarked) {
  struct Case {
    std::vector<std::string> failing_copy;
    bool want_marked;
  };
  const Case cases[] = {{{}, false}, {{"h2"}, true}, {{"h1", "h2"}, true}};
  for (const auto& c : cases) {
    Recorder rec;
    rec.failing_copy = c.failing_copy;
    DeployProgress progress;
    StartAll({MakeServer("h1", "", ""), MakeServer("h2", "", "")}, {}, rec.Ops(), &progress);
    EXPECT_EQ(progress.copy_failed.load(), c.want_marked) << c.failing_copy.size();
    EXPECT_EQ(std::count_if(rec.log.begin(), rec.log.end(),
                            [](const std::string& l) { return l.find("raft_conf.sh") != std::string::npos; }),
              2)
        << c.failing_copy.size();
  }
}

TEST(StartAll, DirectoryFailureStopsPreparation) {
  std::vector<Server> servers = {MakeServer("h1", "s1", "p1"), MakeServer("h2", "s2", "p2"),
                                 MakeServer("h3", "s3", "p3")};
  Recorder rec;
  rec.failing_dir = {"h2"};
  StartAll(servers, {}, rec.Ops());
  // Only h1 is copied and started; the lists hold the values up to the failed
  // server. h1's copy starts once its directory is ready, so it may come
  // before or after h2's directory; the start comes last.
  std::vector<std::string> log = rec.log;
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log.back(), "h1: " + StartCommand("/opt/h1", 1, "s1,s2", "p1,p2"));
  log.pop_back();
  EXPECT_EQ(log.front(), "h1: mkdir -p '/opt/h1'");
  std::sort(log.begin(), log.end());
  EXPECT_EQ(log, (std::vector<std::string>{"h1: copy vantrel.tgz -> /opt/h1", "h1: mkdir -p '/opt/h1'",
                                           "h2: mkdir -p '/opt/h2'"}));
}

TEST(StartAll, EmptyListDoesNothing) {
  Recorder rec;
  StartAll({}, {}, rec.Ops());
  EXPECT_TRUE(rec.log.empty());
}

TEST(StopAll, CountsFailures) {
  struct Case {
    std::vector<std::string> hosts;
    std::vector<std::string> failing;
    int64_t want;
  };
  const Case cases[] = {
      {{}, {}, 0},
      {{"h1", "h2"}, {"h2"}, 1},
      {{"h1", "h2", "h3"}, {"h1", "h3"}, 2},
      {{"h1", "h2", "h3"}, {}, 0},
  };
  for (const auto& c : cases) {
    std::vector<Server> servers;
    for (const auto& h : c.hosts) servers.push_back(MakeServer(h, "", ""));
    Recorder rec;
    rec.failing = c.failing;
    EXPECT_EQ(StopAll(servers, {}, rec.Ops()), c.want) << "servers " << c.hosts.size();
    EXPECT_EQ(rec.log.size(), c.hosts.size());
    for (const auto& l : rec.log) {
      // Each server's stop looks in that server's own directory.
      const std::string host = l.substr(0, l.find(": "));
      EXPECT_EQ(l, host + ": " + StopCommand("vantrel", "/opt/" + host));
    }
  }
}

TEST(StopAll, ManyServersAllCounted) {
  // More servers than remote operations may run at once: all still end.
  std::vector<Server> servers;
  std::vector<std::string> failing;
  for (int i = 0; i < 3 * kMaxRemoteOperations; ++i) {
    servers.push_back(MakeServer("h" + std::to_string(i), "", ""));
    if (i % 3 == 0) failing.push_back("h" + std::to_string(i));
  }
  Recorder rec;
  rec.failing = failing;
  EXPECT_EQ(StopAll(servers, {}, rec.Ops()), kMaxRemoteOperations);
}

// Remote operations that hang until released, as against silent targets.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  int running = 0;
  int most = 0;

  RemoteOps Ops() {
    RemoteOps ops;
    ops.exec = [this](const CmdInfo&) -> Result<void> {
      std::unique_lock lock(mu);
      most = std::max(most, ++running);
      cv.notify_all();
      cv.wait(lock, [&] { return open; });
      --running;
      return Fail("timeout");
    };
    return ops;
  }
  bool WaitRunning(int n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return running >= n; });
  }
  void Open() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
};

// A stop over as many silent targets as the process has places holds only its
// share of them; a stop of another request goes through meanwhile.
TEST(StopAll, OneRequestHoldsOnlyItsShare) {
  for (int64_t share : {int64_t{8}, int64_t{3}}) {
    DeploySettings settings;
    settings.ops_per_request = share;
    Gate gate;
    std::vector<Server> silent;
    for (int i = 0; i < kMaxRemoteOperations; ++i) silent.push_back(MakeServer("s" + std::to_string(i), "", ""));
    auto slow = std::async(std::launch::async, [&] { return StopAll(silent, settings, gate.Ops()); });
    ASSERT_TRUE(gate.WaitRunning(static_cast<int>(share)));
    Recorder rec;
    auto quick = std::async(std::launch::async,
                            [&] { return StopAll({MakeServer("good", "", "")}, settings, rec.Ops()); });
    const bool through = quick.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    gate.Open();
    EXPECT_TRUE(through) << "a second request waited for the first one's targets";
    EXPECT_EQ(quick.get(), 0);
    EXPECT_EQ(slow.get(), kMaxRemoteOperations);
    EXPECT_EQ(gate.most, share);
  }
}

// Lines written by the operations of one procedure, on whatever thread, count
// against that procedure's budget; past it, one warning and silence.
TEST(StopAll, OutputLinesBounded) {
  DeploySettings settings;
  settings.lines_per_request = 25;
  RemoteOps ops;
  ops.exec = [](const CmdInfo& c) -> Result<void> {
    PrintLine("line of " + c.login.host + "\nsecond line of " + c.login.host);
    return {};
  };
  std::vector<Server> servers;
  for (int i = 0; i < 40; ++i) servers.push_back(MakeServer("h" + std::to_string(i), "", ""));
  testing::internal::CaptureStdout();
  EXPECT_EQ(StopAll(servers, settings, ops), 0);
  EXPECT_EQ(StopAll(servers, settings, ops), 0);  // each request has a budget of its own
  std::string out = testing::internal::GetCapturedStdout();
  // A text's line break is written escaped, so each call is one written line
  // that counts two against the budget: 12 whole calls, the first line of the
  // 13th, and the warning, per request.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2 * (12 + 1 + 1)) << out;
  size_t warnings = 0;
  for (size_t at = out.find("deployment output cut"); at != std::string::npos;
       at = out.find("deployment output cut", at + 1))
    ++warnings;
  EXPECT_EQ(warnings, 2u) << out;
}

TEST(OutputLines, CutAtTheBudget) {
  auto budget = std::make_shared<LineBudget>(4);
  testing::internal::CaptureStdout();
  {
    LineBudgetScope scope(budget);
    PrintLine("a\nb");
    PrintLine("c");
    PrintLine("d\nEEE\nFFF");  // only d fits
    PrintLine("GGG");
    LogLine(log::Logger("common"), log::Level::Error, "HHH");
  }
  PrintLine("outside any procedure");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(out.starts_with("a\\nb\nc\nd\n")) << out;  // a line break inside a text is written escaped
  EXPECT_NE(out.find("deployment output cut"), std::string::npos) << out;
  EXPECT_TRUE(out.ends_with("\noutside any procedure\n")) << out;
  for (const char* dropped : {"EEE", "FFF", "GGG", "HHH"}) EXPECT_EQ(out.find(dropped), std::string::npos) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 5) << out;
}

TEST(ClearAll, OneAfterAnotherInOrder) {
  std::vector<Server> servers = {MakeServer("h1", "", ""), MakeServer("h2", "", "")};
  servers[1].RemoteDir = "/d'x";
  Recorder rec;
  rec.failing = {"h1"};
  ClearAll(servers, {}, rec.Ops());
  EXPECT_EQ(rec.log, (std::vector<std::string>{"h1: cd '/opt/h1' && bash run.sh clear",
                                               "h2: cd '/d'\\''x' && bash run.sh clear"}));
}

}  // namespace
}  // namespace vg::deploy
