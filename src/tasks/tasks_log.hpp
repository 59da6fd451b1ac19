#pragma once
// The logger of the task module's records (module=models), made once.
#include "app/log.hpp"

namespace vg::tasks {

inline const log::Logger& TasksLog() {
  static const log::Logger logger("models");
  return logger;
}

}  // namespace vg::tasks
