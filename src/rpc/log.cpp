/*
 * Keeps the one logger that Log() hands out by reference.
 */
#include "rpc/log.hpp"

namespace vg::rpc {
namespace {

const log::Logger kLogger("common");

}  // namespace

const log::Logger& Log() { return kLogger; }

}  // namespace vg::rpc
