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
#include <string>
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

// What a deployment's log records name: task=ID of the procedure (set by
// the deployer for the procedure's thread, and carried with the line budget
// to the threads of its operations: background.hpp), and host=HOST:PORT of
// the remote operation under way on the thread. Printed lines stay as they are.
class TaskScope {
 public:
  explicit TaskScope(std::string task);
  ~TaskScope();
  TaskScope(const TaskScope&) = delete;
  TaskScope& operator=(const TaskScope&) = delete;

 private:
  std::string previous_;
};
// The calling thread's task; empty outside any.
const std::string& CurrentTask();

class HostScope {
 public:
  HostScope(std::string_view host, int64_t port);
  ~HostScope();
  HostScope(const HostScope&) = delete;
  HostScope& operator=(const HostScope&) = delete;

 private:
  std::string previous_;
};

// log::Print within the calling thread's budget: each line break of `text`
// starts a line of its own.
void PrintLine(std::string_view text);
// One log record within the calling thread's budget, with task= and host=
// when the thread has them.
void LogLine(const log::Logger& logger, log::Level level, std::string_view msg);

}  // namespace vg::deploy
