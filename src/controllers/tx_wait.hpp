#pragma once
// Waiting for a transaction's inclusion: the inputs shared by getTxStatus and
// the sends (waitSeconds), their problems, and the wrapper that makes a send
// wait for the transaction it sent.
#include <chrono>
#include <optional>
#include <variant>

#include "controllers/services.hpp"
#include "http/context.hpp"
#include "http/dispatch.hpp"

namespace vg::controllers {

// waitSeconds when given: its value in [0, MaxTxWait], or the 400 problem.
// Absent (or empty): nullopt.
using WaitInput = std::variant<std::nullopt_t, std::chrono::seconds, http::Answer>;
WaitInput ReadWaitSeconds(const Services& s, const http::Context& c);

// 429 with Retry-After (one poll interval, rounded up to seconds): no room for another waiter.
http::Answer TooManyWaiters(const Services& s);

// Runs `send`; with waitSeconds, then waits until the transaction of its
// answer (the hash it answers) is included or the time is up, and answers
// the same bytes with Tx-State: included or pending. The waiter's place is
// taken before the send: a full gateway refuses before anything is sent.
// Without waitSeconds, exactly `send`.
Action SendAndWait(Services& s, http::Context& c, const http::Handler& send);

}  // namespace vg::controllers
