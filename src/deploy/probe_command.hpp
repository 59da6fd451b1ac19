#pragma once
// The one remote command of a server check (checkChain): it looks at the
// remote folder without creating or changing anything, and prints what it
// found as lines the gateway reads back.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vg::deploy {

// A POSIX shell command that walks from `remote_dir` up to its nearest
// existing folder (`remote_dir` itself when it exists; "." for a relative
// path none of whose parents exist) and prints
//   writable=1|0      the folder is a directory that the login may write into and enter
//   df=LINE           the data line of `df -Pk` for it (nothing when df fails)
// and, when `running_check` (a RunningCheckCommand) is not empty, runs it in
// a subshell and prints
//   pid=N             for each line it printed
//   checked=1         once it ended
// `remote_dir` is written as octal escapes: the shell never reads it as code.
std::string ProbeCommand(std::string_view remote_dir, std::string_view running_check);

// What the probe command printed.
struct ProbeFindings {
  bool writable = false;
  std::optional<int64_t> free_bytes;  // none when df printed nothing readable
  std::optional<bool> running;        // none when the running check did not end or printed other text
};

// Reads the probe command's output; lines it does not know are skipped.
ProbeFindings ParseProbeOutput(std::string_view output);

// The free bytes of one `df -Pk` data line: its "Available" column (1024-byte
// blocks) times 1024. The filesystem name and the mount point may hold
// blanks, so the column is found as the number before the "NN%" capacity
// that follows three numbers. nullopt when the line has no such columns.
std::optional<int64_t> ParseDfAvailable(std::string_view line);

}  // namespace vg::deploy
