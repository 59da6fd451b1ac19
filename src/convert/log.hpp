#pragma once
// The logger of the result conversion, made once: module=common, the module
// its lines have always named.
#include "app/log.hpp"

namespace vg::convert {

const log::Logger& Log();

}  // namespace vg::convert
