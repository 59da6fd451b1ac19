#pragma once
// The logger of the deployment module's records (module=common), made once.
#include "app/log.hpp"

namespace vg::deploy {

inline const log::Logger& CommonLog() {
  static const log::Logger logger("common");
  return logger;
}

}  // namespace vg::deploy
