#pragma once
// The output lines of the deployment procedures, bounded per procedure. Each
// procedure (deploy, health check, stop, clear) runs under a line budget of
// DeployLinesPerRequest; the remote operations it starts carry
// the budget to their threads (see background.hpp). Past the budget: the text
// that reaches it is cut at its last line that fits, one warning record says
// that the rest is left out, and the procedure writes nothing more.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

#include "app/log.hpp"

namespace vg::deploy {

class LineBudget {
 public:
  explicit LineBudget(int64_t lines) : left_(lines), limit_(lines) {}
  // How many of `wanted` lines may still be written (they are counted).
  int64_t Take(int64_t wanted);
  // Writes the warning record, the first time only: call it after writing
  // what Take granted, when that was less than wanted.
  void NoteCut();

 private:
  std::atomic<int64_t> left_;
  const int64_t limit_;
  std::atomic<bool> warned_{false};
};
using LineBudgetPtr = std::shared_ptr<LineBudget>;

// A budget of `lines` lines (DeployLinesPerRequest).
LineBudgetPtr MakeLineBudget(int64_t lines);

// The budget of the calling thread; null outside any procedure (then nothing
// is counted).
LineBudgetPtr CurrentLineBudget();

// Makes `budget` the calling thread's for the scope's life.
class LineBudgetScope {
 public:
  explicit LineBudgetScope(LineBudgetPtr budget);
  ~LineBudgetScope();
  LineBudgetScope(const LineBudgetScope&) = delete;
  LineBudgetScope& operator=(const LineBudgetScope&) = delete;

 private:
  LineBudgetPtr previous_;
};

// log::Print within the calling thread's budget: each line break of `text`
// starts a line of its own.
void PrintLine(std::string_view text);
// One log record within the calling thread's budget.
void LogLine(const log::Logger& logger, log::Level level, std::string_view msg);

}  // namespace vg::deploy
