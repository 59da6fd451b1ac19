#include "deploy/background.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <string>
#include <system_error>
#include <thread>

#include "app/log.hpp"
#include "app/settings.hpp"
#include "deploy/output.hpp"

namespace vg::deploy {
namespace {

std::atomic<int> g_background{0};
std::counting_semaphore<> g_remote_places{kMaxRemoteOperations};

// A failure escaping background work (out of memory, say) ends that work
// only, never the process.
void RunGuarded(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    log::Root().Crit(std::string("background work failed: ") + e.what());
  } catch (...) {
    log::Root().Crit("background work failed");
  }
}

// Starts `fn` on a detached thread under the caller's line budget; when no
// thread can be made, runs it here, so that its completion token is never lost.
void Detach(std::function<void()> fn) {
  try {
    std::thread([fn, lines = CurrentLineBudget()] {
      LineBudgetScope scope(lines);
      RunGuarded(fn);
    }).detach();
  } catch (const std::system_error&) {
    RunGuarded(fn);
  }
}

}  // namespace

bool ReserveBackground(int count) {
  int now = g_background.load();
  do {
    if (now + count > kMaxBackgroundTasks) return false;
  } while (!g_background.compare_exchange_weak(now, now + count));
  return true;
}

void ReleaseBackground(int count) { g_background.fetch_sub(count); }

void RunReserved(std::function<void()> fn) {
  Detach([fn = std::move(fn)] {
    struct Release {
      ~Release() { ReleaseBackground(1); }
    } release;
    fn();
  });
}

void RunRemoteOperation(std::function<void()> fn) {
  g_remote_places.acquire();
  Detach([fn = std::move(fn)] {
    struct Release {
      ~Release() { g_remote_places.release(); }
    } release;
    fn();
  });
}

OperationShare::OperationShare() : OperationShare(static_cast<int>(app::settings().deploy_ops_per_request)) {}

OperationShare::OperationShare(int places)
    : places_(std::make_shared<std::counting_semaphore<>>(std::max(places, 1))) {}

void OperationShare::Run(std::function<void()> fn) {
  places_->acquire();
  RunRemoteOperation([fn = std::move(fn), places = places_] {
    struct Release {
      std::counting_semaphore<>& places;
      ~Release() { places.release(); }
    } release{*places};
    fn();
  });
}

}  // namespace vg::deploy
