#pragma once
// The logger of the controllers' records (module=controllers), made once.
#include "app/log.hpp"

namespace vg::controllers {

inline const log::Logger& ControllersLog() {
  static const log::Logger logger("controllers");
  return logger;
}

}  // namespace vg::controllers
