#include "convert/log.hpp"

namespace vg::convert {
namespace {

const log::Logger kLogger("common");

}  // namespace

const log::Logger& Log() { return kLogger; }

}  // namespace vg::convert
