#pragma once
// The logger of the node calls and the call context, made once: module=common,
// the module its lines have always named.
#include "app/log.hpp"

namespace vg::rpc {

const log::Logger& Log();

}  // namespace vg::rpc
