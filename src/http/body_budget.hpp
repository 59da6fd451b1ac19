#pragma once
// The process-wide budget of request bodies in flight: the decoded body that
// a request keeps and the form built of it, from the dispatch until the
// answer is made. Past it a new request is answered 503 at once (waiting
// would hold its body all the same). Small bodies are not counted, so the
// requests of the forwarding path never touch the shared counter.
#include <cstdint>

namespace vg::http {

// Bodies below this many bytes (with their forms) are not counted.
inline constexpr uint64_t kUncountedBody = 64 * 1024;

// Bytes of the budget held by one request; given back when it goes.
class BodyCharge {
 public:
  BodyCharge() = default;
  BodyCharge(const BodyCharge&) = delete;
  BodyCharge& operator=(const BodyCharge&) = delete;
  BodyCharge(BodyCharge&& o) noexcept : bytes_(o.bytes_) { o.bytes_ = 0; }
  BodyCharge& operator=(BodyCharge&& o) noexcept;
  ~BodyCharge() { Release(); }

  // Takes `bytes` of a budget of `limit` bytes (0: no bound) for this
  // request. Refused only when other requests hold some of it already, so
  // that one request within MaxMemory always gets through.
  [[nodiscard]] bool Take(uint64_t bytes, uint64_t limit);
  void Release();
  uint64_t bytes() const { return bytes_; }

 private:
  uint64_t bytes_ = 0;
};

// Bytes of the budget held now by all requests (for tests and metrics).
uint64_t BodiesInFlight();

}  // namespace vg::http
