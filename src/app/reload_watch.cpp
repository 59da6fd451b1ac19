#include "app/reload_watch.hpp"

#include <time.h>

#include <thread>

namespace vg::app {

namespace {
// SIGHUP was ignored when the process started (nohup, a service manager's
// choice): with nothing to re-read it stays ignored.
bool hangup_ignored = false;
}  // namespace

sigset_t BlockHangup() {
  struct sigaction before {};
  hangup_ignored = sigaction(SIGHUP, nullptr, &before) == 0 && before.sa_handler == SIG_IGN;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return set;
}

void StartReloadWatch(sigset_t hangup, std::vector<Reader> readers, std::chrono::milliseconds poll) {
  std::thread([hangup, readers = std::move(readers), poll] {
    if (readers.empty()) {
      // Nothing to re-read: SIGHUP does what it did before it was blocked.
      if (hangup_ignored) return;  // it stays blocked, and a pending one is never taken
      int sig = 0;
      sigwait(&hangup, &sig);
      signal(SIGHUP, SIG_DFL);
      pthread_sigmask(SIG_UNBLOCK, &hangup, nullptr);
      raise(SIGHUP);
      return;
    }
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(poll);
    const timespec wait{static_cast<time_t>(s.count()),
                        static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(poll - s).count())};
    while (true) {
      const bool forced = sigtimedwait(&hangup, nullptr, &wait) == SIGHUP;
      for (const auto& read : readers) read(forced);
    }
  }).detach();
}

}  // namespace vg::app
