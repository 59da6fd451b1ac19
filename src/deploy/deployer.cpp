#include "deploy/deployer.hpp"

#include <utility>
#include <vector>

#include "app/log.hpp"
#include "deploy/background.hpp"
#include "ids/ids.hpp"
#include "metrics/service.hpp"

namespace vg::deploy {
namespace {

// The request body with every password masked; a body that is not JSON is
// not shown at all, and a very long one only in part.
void PrintBody(std::string_view body) {
  constexpr size_t kMaxShown = 1 << 20;
  auto masked = MaskCheckedPasswords(body, kMaxShown);
  if (!masked) return;
  if (masked->size() > kMaxShown) {
    masked->resize(kMaxShown);
    *masked += "...(cut)";
  }
  log::Print(*masked);
}

}  // namespace

// Places reserved for deployment-level tasks, all or none: each Run uses
// one, and those not used go back when the reservation ends.
class Deployer::Places {
 public:
  static std::optional<Places> Reserve(std::shared_ptr<std::atomic<int>> count, int n) {
    int now = count->load();
    do {
      if (now + n > kMaxBackgroundTasks) return std::nullopt;
    } while (!count->compare_exchange_weak(now, now + n));
    return Places(std::move(count), n);
  }
  Places(Places&& o) noexcept : count_(std::move(o.count_)), left_(std::exchange(o.left_, 0)) {}
  Places(const Places&) = delete;
  ~Places() {
    if (left_ > 0) count_->fetch_sub(left_);
  }

  // Runs `fn` on the procedure lane in one of the places; it goes back when `fn` ends.
  void Run(std::move_only_function<void()> fn) {
    --left_;
    RunOn(Lane::Procedure, [fn = std::move(fn), count = count_]() mutable {
      struct Release {
        std::atomic<int>& count;
        ~Release() { count.fetch_sub(1); }
      } release{*count};
      fn();
    });
  }

 private:
  Places(std::shared_ptr<std::atomic<int>> count, int n) : count_(std::move(count)), left_(n) {}
  std::shared_ptr<std::atomic<int>> count_;
  int left_;
};

Deployer::Deployer(DeploySettings settings, tasks::TaskOwnership& owners)
    : settings_(std::move(settings)), owners_(owners) {}

Outcome<ServerList> Deployer::Read(std::string_view body) const {
  // The budget is checked once; a body over it is neither shown nor read.
  auto budget = CheckServerListBudget(body, settings_.max_servers);
  if (budget) PrintBody(body);
  auto list = budget ? DecodeCheckedServerList(body, settings_.max_servers) : std::unexpected(budget.error());
  if (!list) return std::unexpected(Refusal{Refusal::Why::BadList, list.error().message});
  return *std::move(list);
}

vg::Awaitable<Outcome<tasks::Task>> Deployer::Deploy(std::string body) {
  auto list = Read(body);
  if (!list) co_return std::unexpected(list.error());
  tasks::Task task = tasks::Task::Started(ids::UniqueId());
  // Room for the deployment and its health check, or nothing starts.
  auto places = Places::Reserve(background_, 2);
  if (!places) co_return std::unexpected(Refusal{Refusal::Why::Busy, ""});
  if (auto r = co_await owners_.Claim(task); !r) {
    co_return std::unexpected(Refusal{Refusal::Why::NotClaimed, r.error().message});
  }
  metrics::DeployTaskStatus(task.TaskStatus);
  auto servers = std::make_shared<const std::vector<Server>>(std::move(list->serverList));
  auto progress = std::make_shared<DeployProgress>();
  places->Run(
      [servers, progress, settings = settings_, ops = remote] { StartAll(*servers, settings, ops, progress.get()); });
  places->Run([servers, task, progress, settings = settings_, ops = check, &owners = owners_]() mutable {
    ops.put = [&owners](const tasks::Task& t) { return owners.StoreBlocking(t); };
    ops.broken = [progress] { return progress->copy_failed.load(); };
    ChainCheck(*servers, task, settings, ops);
  });
  co_return task;
}

vg::Awaitable<Outcome<int64_t>> Deployer::Stop(std::string body) {
  auto list = Read(body);
  if (!list) co_return std::unexpected(list.error());
  // Named, not a temporary of the co_await: GCC 12 destroys such temporaries twice.
  auto stop = [servers = std::move(list->serverList), this] { return StopAll(servers, settings_, remote); };
  int64_t failed = co_await AwaitOn(Lane::Request, std::move(stop));
  co_return failed;
}

Outcome<void> Deployer::Clear(std::string_view body) {
  auto list = Read(body);
  if (!list) return std::unexpected(list.error());
  auto places = Places::Reserve(background_, 1);
  if (!places) return std::unexpected(Refusal{Refusal::Why::Busy, ""});
  places->Run([servers = std::move(list->serverList), settings = settings_, ops = remote] {
    ClearAll(servers, settings, ops);
  });
  return {};
}

}  // namespace vg::deploy
