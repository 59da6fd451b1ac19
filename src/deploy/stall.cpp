#include "deploy/stall.hpp"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <string>

namespace vg::deploy {

using Clock = std::chrono::steady_clock;

struct StallWatch::Entry {
  int fd = -1;
  std::chrono::milliseconds limit{0};
  uint64_t moved = 0;  // bytes received, at the last look
  Clock::time_point last_move;
  std::atomic<bool> stalled{false};
};

namespace {

// Bytes received on `fd` so far; nullopt when the kernel does not say (not a
// TCP socket), which never counts as a stall. Only what comes back counts: a
// peer that no longer reads still has its kernel acknowledge small packets
// (keepalives) for a long time, and every SSH step waits for an answer.
std::optional<uint64_t> Moved(int fd) {
  tcp_info info{};
  socklen_t len = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return std::nullopt;
  if (len < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received) return std::nullopt;
  return info.tcpi_bytes_received;
}

// The watched sockets and the thread that looks at them. Never destroyed, so
// that the thread outlives every static of the process.
class Watcher {
 public:
  static Watcher& Get() {
    static Watcher* w = [] {
      auto* made = new Watcher;
      std::thread([made] { made->Loop(); }).detach();
      return made;
    }();
    return *w;
  }

  void Add(const std::shared_ptr<StallWatch::Entry>& e) {
    std::lock_guard lock(mu_);
    entries_.push_back(e);
  }

  // Under the lock that Look holds: once removed, the socket is not touched.
  void Remove(const StallWatch::Entry* e) {
    std::lock_guard lock(mu_);
    std::erase_if(entries_, [e](const auto& x) { return x.get() == e; });
  }

 private:
  void Loop() {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      Look();
    }
  }

  void Look() {
    std::lock_guard lock(mu_);
    const auto now = Clock::now();
    for (const auto& e : entries_) {
      if (e->stalled.load()) continue;
      auto moved = Moved(e->fd);
      if (!moved || *moved != e->moved) {
        if (moved) e->moved = *moved;
        e->last_move = now;
        continue;
      }
      if (now - e->last_move >= e->limit) {
        e->stalled.store(true);
        // Wakes the libssh call blocked on it; the descriptor stays open
        // until its session closes it.
        ::shutdown(e->fd, SHUT_RDWR);
      }
    }
  }

  std::mutex mu_;
  std::vector<std::shared_ptr<StallWatch::Entry>> entries_;
};

}  // namespace

void StartStallWatch() { Watcher::Get(); }

std::string StalledReason(int64_t seconds) { return "stalled: no byte moved for " + std::to_string(seconds) + " s"; }

StallWatch::StallWatch(int fd, std::chrono::milliseconds limit) : entry_(std::make_shared<Entry>()) {
  entry_->fd = fd;
  entry_->limit = limit;
  entry_->moved = Moved(fd).value_or(0);
  entry_->last_move = Clock::now();
  Watcher::Get().Add(entry_);
}

StallWatch::~StallWatch() { Watcher::Get().Remove(entry_.get()); }

bool StallWatch::stalled() const { return entry_->stalled.load(); }

}  // namespace vg::deploy
