/*
 * Judges an id by its length and characters alone and builds the no-record error, both without
 * etcd; upper-case digits are refused.
 */
#include "tasks/task_id.hpp"

#include "base/quoted.hpp"

namespace vg::tasks {

bool IsTaskId(std::string_view id) {
  if (id.size() != 32) return false;
  for (char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::unexpected<Error> UnknownTask(std::string_view key) {
  return Fail("etcd: no task record under the key \"" + std::string(vg::Quoted(key)) + "\"");
}

}  // namespace vg::tasks
