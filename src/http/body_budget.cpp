/*
 * Keeps one process-wide atomic total of body bytes, which a charge adds to in Take and subtracts
 * from in Release.
 */
#include "http/body_budget.hpp"

#include <atomic>

namespace vg::http {
namespace {

std::atomic<uint64_t> g_held{0};

}  // namespace

BodyCharge& BodyCharge::operator=(BodyCharge&& o) noexcept {
  if (this != &o) {
    Release();
    bytes_ = o.bytes_;
    o.bytes_ = 0;
  }
  return *this;
}

bool BodyCharge::Take(uint64_t bytes, uint64_t limit) {
  Release();
  uint64_t held = g_held.load(std::memory_order_relaxed);
  // A failed exchange reloads `held`, so the limit is tested against the new total: with 60 held
  // and a limit of 100, 50 more are refused.
  do {
    if (limit > 0 && held > 0 && held + bytes > limit) return false;
  } while (!g_held.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
  bytes_ = bytes;
  return true;
}

void BodyCharge::Release() {
  if (bytes_ == 0) return;
  g_held.fetch_sub(bytes_, std::memory_order_relaxed);
  bytes_ = 0;
}

uint64_t BodiesInFlight() { return g_held.load(std::memory_order_relaxed); }

}  // namespace vg::http
