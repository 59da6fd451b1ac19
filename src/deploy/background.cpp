#include "deploy/background.hpp"

#include <atomic>
#include <system_error>
#include <thread>

namespace vg::deploy {
namespace {

std::atomic<int> g_background{0};
std::counting_semaphore<> g_remote_places{kMaxRemoteOperations};

// Starts `fn` on a detached thread; when no thread can be made, runs it here,
// so that its completion token is never lost.
void Detach(std::function<void()> fn) {
  try {
    std::thread(fn).detach();
  } catch (const std::system_error&) {
    fn();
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

}  // namespace vg::deploy
