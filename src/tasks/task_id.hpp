#pragma once
// Task identifiers: only the form the service itself issues is ever looked up,
// so a request cannot read another application's etcd key through the task
// endpoint.
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace vg::tasks {

// True for 32 lower-case hexadecimal digits, the form of ids::UniqueId.
bool IsTaskId(std::string_view id);

// The failure of a look-up under `key` that finds no record, as GetData gives
// it ("etcd: no task record under the key \"KEY\""): the answer to any id
// that is not a task id, given without asking etcd.
[[nodiscard]] std::unexpected<Error> UnknownTask(std::string_view key);

}  // namespace vg::tasks
