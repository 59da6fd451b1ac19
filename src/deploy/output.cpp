#include "deploy/output.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "deploy/deploy_log.hpp"

namespace vg::deploy {
namespace {

thread_local LineBudgetPtr t_budget;
thread_local std::string t_task;
thread_local std::string t_host;

// A record of `logger` with the thread's task and host.
void Write(const log::Logger& logger, log::Level level, std::string_view msg) {
  if (t_task.empty() && t_host.empty()) return logger.Write(level, msg);
  if (t_task.empty()) return logger.Write(level, msg, {{"host", t_host}});
  if (t_host.empty()) return logger.Write(level, msg, {{"task", t_task}});
  logger.Write(level, msg, {{"task", t_task}, {"host", t_host}});
}

}  // namespace

int64_t LineBudget::Take(int64_t wanted) {
  int64_t left = left_.load();
  int64_t granted;
  do {
    // Recomputed on each retry, because a failed exchange reloads `left`. With 3 left and 5
    // wanted, 3 are granted and 0 remain.
    granted = std::min(left, wanted);
  } while (!left_.compare_exchange_weak(left, left - granted));
  return granted;
}

void LineBudget::NoteCut() {
  if (warned_.exchange(true)) return;
  Write(CommonLog(), log::Level::Warn,
        "deployment output cut: this request has written its " + std::to_string(limit_) +
            " lines (DeployLinesPerRequest); the rest is left out");
}

LineBudgetPtr MakeLineBudget(int64_t lines) { return std::make_shared<LineBudget>(lines); }

LineBudgetPtr CurrentLineBudget() { return t_budget; }

// The old budget is kept for the destructor, so nested scopes must end in reverse order on the
// same thread.
LineBudgetScope::LineBudgetScope(LineBudgetPtr budget) : previous_(std::move(t_budget)) {
  t_budget = std::move(budget);
}

LineBudgetScope::~LineBudgetScope() { t_budget = std::move(previous_); }

void PrintLine(std::string_view text) {
  if (!t_budget) return log::Print(text);
  const int64_t lines = 1 + std::count(text.begin(), text.end(), '\n');
  const int64_t granted = t_budget->Take(lines);
  if (granted == lines) return log::Print(text);
  if (granted > 0) {
    size_t end = 0;
    // Moves past one line break per granted line. For "a\nb\nc" with 2 granted, end becomes 2,
    // then 4, and the first 3 characters, "a\nb", are printed.
    for (int64_t i = 0; i < granted; ++i) end = text.find('\n', end) + 1;
    log::Print(text.substr(0, end - 1));
  }
  t_budget->NoteCut();
}

TaskScope::TaskScope(std::string task) : previous_(std::exchange(t_task, std::move(task))) {}
TaskScope::~TaskScope() { t_task = std::move(previous_); }
const std::string& CurrentTask() { return t_task; }

HostScope::HostScope(std::string_view host, int64_t port)
    : previous_(std::exchange(t_host, std::string(host) + ":" + std::to_string(port))) {}
HostScope::~HostScope() { t_host = std::move(previous_); }

void LogLine(const log::Logger& logger, log::Level level, std::string_view msg) {
  if (t_budget && t_budget->Take(1) == 0) return t_budget->NoteCut();
  Write(logger, level, msg);
}

}  // namespace vg::deploy
