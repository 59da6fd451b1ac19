// The deployment service: what a request body starts, what it is refused
// for, and the bound of deployment-level tasks alive at once.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <condition_variable>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/await.hpp"
#include "deploy/background.hpp"
#include "deploy/deployer.hpp"
#include "http/client.hpp"
#include "tasks/task.hpp"
#include "tasks/task_owner.hpp"

namespace vg::deploy {
namespace {

using namespace std::chrono_literals;

std::string Body(const std::vector<std::string>& hosts) {
  std::string body = R"({"serverList":[)";
  for (size_t i = 0; i < hosts.size(); ++i) {
    if (i) body += ',';
    body += R"({"userName":"u","passWord":"p","hostIp":")" + hosts[i] + R"(","port":22,"remoteDir":"/d"})";
  }
  return body + "]}";
}

// Commands recorded; those for "bad" fail; with `hold`, each waits until
// released. Shared with the procedures, which may outlive a test.
struct Remote : std::enable_shared_from_this<Remote> {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> log;
  bool hold = false;
  int running = 0;

  RemoteOps Ops() {
    RemoteOps ops;
    ops.exec = [self = shared_from_this()](const CmdInfo& c) -> Result<void> {
      Remote& r = *self;
      std::unique_lock lock(r.mu);
      r.log.push_back(c.login.host + ": " + c.cmd);
      ++r.running;
      r.cv.notify_all();
      r.cv.wait(lock, [&r] { return !r.hold; });
      --r.running;
      r.cv.notify_all();
      if (c.login.host == "bad") return Fail("refused");
      return {};
    };
    return ops;
  }
  bool WaitRunning(int n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 20s, [&] { return running == n; });
  }
  void Release() {
    std::lock_guard lock(mu);
    hold = false;
    cv.notify_all();
  }
};

// The context the deployer's calls are awaited on. A lane thread posts an
// answer and then wakes the context's thread, so the context must outlive
// that wake-up: it lives as long as the process, as in the service.
boost::asio::io_context& Io() {
  static auto* io = new boost::asio::io_context(1);
  return *io;
}

// A deployer whose etcd cannot be reached.
class DeployerTest : public ::testing::Test {
 protected:
  boost::asio::io_context& io_ = Io();
  http::Client http_;
  tasks::TaskStore store_{http_, "http://127.0.0.1:1", io_.get_executor()};
  tasks::TaskOwnership owners_{store_, std::chrono::seconds(1), std::chrono::seconds(1)};
  std::shared_ptr<Remote> remote_ = std::make_shared<Remote>();

  // A readable archive, so that a deployment gets past CheckDeployList.
  const std::string archive_ = [] {
    std::string path = ::testing::TempDir() + "deployer_test_archive.tgz";
    std::ofstream(path) << "archive";
    return path;
  }();

  Deployer Make(DeploySettings settings = {}) {
    settings.local_file_path = archive_;
    Deployer d(std::move(settings), owners_);
    d.remote = remote_->Ops();
    return d;
  }
};

TEST_F(DeployerTest, StopCountsFailuresAndRefusesBadLists) {
  Deployer d = Make();
  auto failed = testing::AwaitOn(io_, d.Stop(Body({"a", "bad", "b", "bad"})));
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->failed, 2);
  EXPECT_EQ(remote_->log.size(), 4u);

  DeploySettings two;
  two.max_servers = 2;
  Deployer small = Make(two);
  struct Case {
    std::string body;
    std::string message;
  };
  const Case cases[] = {
      {Body({"a", "b", "c"}), "serverList holds more than 2 servers"},
      {"[1]", ""},
      {"{", ""},
  };
  for (const auto& c : cases) {
    remote_->log.clear();
    auto r = testing::AwaitOn(io_, small.Stop(c.body));
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error().why, Refusal::Why::BadList) << c.body;
    if (!c.message.empty()) {
      EXPECT_EQ(r.error().message, c.message);
    }
    EXPECT_FALSE(r.error().message.empty()) << c.body;
    EXPECT_TRUE(remote_->log.empty()) << c.body;
    auto cleared = testing::AwaitOn(io_, small.Clear(c.body));
    ASSERT_FALSE(cleared);
    EXPECT_EQ(cleared.error().message, r.error().message);
  }
}

// Stops whose commands never end (silent targets) hold no new stop back:
// past the request lane's threads, each runs its own command at once.
TEST_F(DeployerTest, StuckStopsHoldNoNewStopBack) {
  Deployer d = Make();
  remote_->hold = true;
  constexpr int kStops = kRequestThreads + 4;
  std::vector<std::future<Outcome<Maintained>>> stops;
  for (int i = 0; i < kStops; ++i) {
    const std::string host = i == kStops - 1 ? "bad" : "h" + std::to_string(i);
    stops.push_back(boost::asio::co_spawn(io_, d.Stop(Body({host})), boost::asio::use_future));
  }
  io_.restart();
  io_.poll();  // each request hands its work over and waits
  EXPECT_TRUE(remote_->WaitRunning(kStops)) << remote_->running << " commands started";
  remote_->Release();
  int64_t failed = 0;
  for (auto& f : stops) {
    while (f.wait_for(0s) != std::future_status::ready) io_.run_one();
    auto r = f.get();
    ASSERT_TRUE(r);
    failed += r->failed;
  }
  EXPECT_EQ(failed, 1);
}

// Clears run in the background, each on a thread of its own; past
// kMaxBackgroundTasks alive, a request is refused, and a place that ends is
// free again.
TEST_F(DeployerTest, BackgroundTasksAreBounded) {
  Deployer d = Make();
  remote_->hold = true;
  for (int i = 0; i < kMaxBackgroundTasks; ++i) {
    ASSERT_TRUE(testing::AwaitOn(io_, d.Clear(Body({"h" + std::to_string(i)})))) << i;
  }
  ASSERT_TRUE(remote_->WaitRunning(kMaxBackgroundTasks));
  EXPECT_EQ(LaneThreads(Lane::Procedure), static_cast<size_t>(kProcedureThreads));
  auto refused = testing::AwaitOn(io_, d.Clear(Body({"late"})));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().why, Refusal::Why::Busy);
  // A deployment needs two places: refused before it asks etcd for anything.
  auto deploy = testing::AwaitOn(io_, d.Deploy(Body({"a"})));
  ASSERT_FALSE(deploy);
  EXPECT_EQ(deploy.error().why, Refusal::Why::Busy);
  remote_->Release();
  ASSERT_TRUE(remote_->WaitRunning(0));
  // The places come back as the procedures end.
  bool again = false;
  for (int i = 0; i < 200 && !again; ++i) {
    again = testing::AwaitOn(io_, d.Clear(Body({"again"}))).has_value();
    if (!again) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(again);
  EXPECT_EQ(LaneThreads(Lane::Procedure), static_cast<size_t>(kProcedureThreads));
}

// Without etcd no task is stored, nothing is started, and the places
// reserved for the deployment and its check go back.
TEST_F(DeployerTest, DeployWithoutEtcdStartsNothing) {
  Deployer d = Make();
  for (int i = 0; i < 3; ++i) {
    auto r = testing::AwaitOn(io_, d.Deploy(Body({"a"})));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().why, Refusal::Why::NotClaimed);
    EXPECT_TRUE(r.error().message.starts_with("etcd: ")) << r.error().message;
  }
  EXPECT_TRUE(remote_->log.empty());
  // Every place is free: as many clears as the bound are taken.
  remote_->hold = true;
  for (int i = 0; i < kMaxBackgroundTasks; ++i) ASSERT_TRUE(testing::AwaitOn(io_, d.Clear(Body({"x"})))) << i;
  EXPECT_FALSE(testing::AwaitOn(io_, d.Clear(Body({"x"}))));
  ASSERT_TRUE(remote_->WaitRunning(kMaxBackgroundTasks));
  remote_->Release();
  ASSERT_TRUE(remote_->WaitRunning(0));
}

// A list that cannot be deployed is refused before a task is claimed (etcd
// is unreachable here: a claim would be refused as NotClaimed) and before
// any command; stop and clear refuse only hosts outside DeployAllowedHosts.
TEST_F(DeployerTest, UndeployableListsAreRefusedBeforeAnything) {
  DeploySettings listed;
  listed.remote = std::make_shared<const RemoteSettings>(RemoteSettings{.allowed_hosts = "10.0.0.1"});
  Deployer d = Make(listed);
  const std::string outside = Body({"10.0.0.1", "10.0.0.2"});
  auto r = testing::AwaitOn(io_, d.Deploy(outside));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().why, Refusal::Why::BadEntry);
  EXPECT_EQ(r.error().message, "serverList entry 1: host 10.0.0.2 is not in DeployAllowedHosts");
  auto stopped = testing::AwaitOn(io_, d.Stop(outside));
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message, r.error().message);
  auto cleared = testing::AwaitOn(io_, d.Clear(outside));
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error().message, r.error().message);
  // A missing archive refuses a deployment, not a stop.
  DeploySettings missing;
  missing.remote = listed.remote;
  Deployer no_archive(missing, owners_);
  no_archive.remote = remote_->Ops();
  auto m = testing::AwaitOn(io_, no_archive.Deploy(Body({"10.0.0.1"})));
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().why, Refusal::Why::BadEntry);
  EXPECT_TRUE(remote_->log.empty());
  auto s = testing::AwaitOn(io_, no_archive.Stop(Body({"10.0.0.1"})));
  ASSERT_TRUE(s);
  EXPECT_EQ(remote_->log.size(), 1u);
}

}  // namespace
}  // namespace vg::deploy
