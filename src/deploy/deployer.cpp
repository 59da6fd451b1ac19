#include "deploy/deployer.hpp"

#include <atomic>
#include <exception>
#include <functional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "app/log.hpp"
#include "deploy/admission.hpp"
#include "deploy/background.hpp"
#include "deploy/output.hpp"
#include "deploy/detail_recorder.hpp"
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

// Stop requests running at once: on the request lane while it has a thread
// for each, and past it on a thread of their own, up to kMaxStopRequests in
// all, so that stops stuck on silent targets hold no new stop back. Counted
// for the process, as the lanes are.
std::atomic<int> lane_stops{0};
std::atomic<int> own_stops{0};

// One stop request counted in `count` (when it had room below `most`) until it ends.
class StopPlace {
 public:
  static StopPlace Take(std::atomic<int>& count, int most) {
    int now = count.load();
    do {
      if (now >= most) return StopPlace(nullptr);
    } while (!count.compare_exchange_weak(now, now + 1));
    return StopPlace(&count);
  }
  StopPlace(StopPlace&& o) noexcept : count_(std::exchange(o.count_, nullptr)) {}
  StopPlace(const StopPlace&) = delete;
  ~StopPlace() {
    if (count_) count_->fetch_sub(1);
  }
  explicit operator bool() const { return count_ != nullptr; }

 private:
  explicit StopPlace(std::atomic<int>* count) : count_(count) {}
  std::atomic<int>* count_;
};

// AwaitOn, on a thread made for `fn` alone; on the request lane when no
// thread can be made.
template <class F, class R = std::invoke_result_t<F&>>
vg::Awaitable<R> AwaitOnOwnThread(F fn) {
  auto start = [](auto handler, F work) {
    auto guard = boost::asio::make_work_guard(boost::asio::get_associated_executor(handler));
    auto job = std::make_shared<std::move_only_function<void()>>(
        [h = std::move(handler), g = std::move(guard), work = std::move(work)]() mutable {
          std::exception_ptr ep;
          R out{};
          try {
            out = work();
          } catch (...) {
            ep = std::current_exception();
          }
          auto ex = g.get_executor();  // the guard goes with the answer, as in AwaitOn
          boost::asio::post(ex, [h = std::move(h), g = std::move(g), ep, out = std::move(out)]() mutable {
            std::move(h)(ep, std::move(out));
          });
        });
    try {
      std::thread([job] { (*job)(); }).detach();
    } catch (const std::system_error& e) {
      log::Root().Crit(std::string("stop request thread not started: ") + e.what());
      RunOn(Lane::Request, [job] { (*job)(); });
    }
  };
  return boost::asio::async_initiate<decltype(vg::kUseAwaitable), void(std::exception_ptr, R)>(
      std::move(start), vg::kUseAwaitable, std::move(fn));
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

Deployer::Deployer(DeploySettings settings, tasks::TaskOwnership& owners, const tasks::DetailStore* details)
    : settings_(std::move(settings)), owners_(owners), details_(details) {}

StepObserverPtr Deployer::Record(std::string id, std::string kind, const std::vector<Server>& servers) const {
  if (!details_ || id.empty()) return nullptr;
  return DetailRecorder::Start(*details_, std::move(id), std::move(kind), servers);
}

vg::Awaitable<StepObserverPtr> Deployer::Open(std::string id, std::string kind, const std::vector<Server>& servers,
                                              bool& recorded) const {
  recorded = false;
  if (!details_ || id.empty()) co_return nullptr;
  auto record = co_await DetailRecorder::Open(*details_, std::move(id), std::move(kind), servers);
  recorded = record->Written();
  co_return record;
}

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
  if (auto ok = CheckDeployList(list->serverList, settings_); !ok) {
    co_return std::unexpected(Refusal{Refusal::Why::BadEntry, ok.error().message});
  }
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
  auto steps = Record(task.TaskID, "deploy", *servers);
  auto start_ops = remote;
  start_ops.steps = steps;
  places->Run([servers, progress, settings = settings_, ops = std::move(start_ops), id = task.TaskID] {
    TaskScope scope(id);
    StartAll(*servers, settings, ops, progress.get());
  });
  places->Run([servers, task, progress, settings = settings_, ops = check, &owners = owners_, steps]() mutable {
    TaskScope scope(task.TaskID);
    ops.steps = steps;
    ops.put = [&owners](const tasks::Task& t) { return owners.StoreBlocking(t); };
    ops.broken = [progress] { return progress->copy_failed.load(); };
    ChainCheck(*servers, task, settings, ops);
  });
  co_return task;
}

vg::Awaitable<Outcome<Maintained>> Deployer::Stop(std::string body, std::string detail_id) {
  auto list = Read(body);
  if (!list) co_return std::unexpected(list.error());
  if (auto ok = CheckAllowedTargets(list->serverList, settings_); !ok) {
    co_return std::unexpected(Refusal{Refusal::Why::BadEntry, ok.error().message});
  }
  Maintained out;
  RemoteOps ops = remote;
  ops.steps = co_await Open(detail_id, "stop", list->serverList, out.recorded);
  auto stop_with = [this, servers = std::move(list->serverList), ops, id = detail_id](StopPlace place) mutable {
    return [servers = std::move(servers), this, place = std::move(place), ops, id] {
      TaskScope scope(id);
      return StopAll(servers, settings_, ops);
    };
  };
  // Each named, not a temporary of the co_await: GCC 12 destroys such temporaries twice.
  if (auto lane = StopPlace::Take(lane_stops, kRequestThreads)) {
    auto stop = stop_with(std::move(lane));
    out.failed = co_await AwaitOn(Lane::Request, std::move(stop));
  } else if (auto own = StopPlace::Take(own_stops, kMaxStopRequests - kRequestThreads)) {
    auto stop = stop_with(std::move(own));
    out.failed = co_await AwaitOnOwnThread(std::move(stop));
  } else {
    // Counted nowhere: past kMaxStopRequests a stop waits on the lane for a thread.
    auto stop = stop_with(std::move(own));
    out.failed = co_await AwaitOn(Lane::Request, std::move(stop));
  }
  co_return out;
}

vg::Awaitable<Outcome<Maintained>> Deployer::Clear(std::string body, std::string detail_id) {
  auto list = Read(body);
  if (!list) co_return std::unexpected(list.error());
  if (auto ok = CheckAllowedTargets(list->serverList, settings_); !ok) {
    co_return std::unexpected(Refusal{Refusal::Why::BadEntry, ok.error().message});
  }
  // Reserved before the record is written: a refused clear leaves none.
  auto places = Places::Reserve(background_, 1);
  if (!places) co_return std::unexpected(Refusal{Refusal::Why::Busy, ""});
  Maintained out;
  RemoteOps ops = remote;
  ops.steps = co_await Open(detail_id, "clear", list->serverList, out.recorded);
  places->Run([servers = std::move(list->serverList), settings = settings_, ops = std::move(ops), id = detail_id] {
    TaskScope scope(id);
    ClearAll(servers, settings, ops);
  });
  co_return out;
}

vg::Awaitable<Outcome<ProbeReport>> Deployer::Probe(std::string body) {
  auto list = DecodeServerList(body, settings_.max_servers);
  if (!list) co_return std::unexpected(Refusal{Refusal::Why::BadList, list.error().message});
  // A check is a deployment-level task while it runs: it holds one of their
  // places and threads, and its looks run on the places of stop and clear.
  auto places = Places::Reserve(background_, 1);
  if (!places) co_return std::unexpected(Refusal{Refusal::Why::Busy, ""});
  auto check = [servers = std::move(list->serverList), this, place = std::move(*places)] {
    return ProbeAll(servers, settings_, probe);
  };
  ProbeReport report = co_await AwaitOn(Lane::Procedure, std::move(check));
  co_return report;
}

}  // namespace vg::deploy
