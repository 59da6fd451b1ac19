#pragma once
// The shell command lines sent to deployment servers. Every value taken from a
// request becomes exactly one single-quoted shell word, so the remote shell
// reads it literally whatever it holds.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace vg::deploy {

// 'text' with each ' written as '\'' ; the empty text gives ''.
std::string ShellQuote(std::string_view text);

// Appends `value` to a comma-separated `list`; empty values are skipped.
void AppendListItem(std::string& list, std::string_view value);

// mkdir -p DIR: creates the directory and its parents, succeeds when it exists.
std::string DirCommand(std::string_view remote_dir);
// cd DIR && { tar -zxvf vantrel.tgz; bash raft_conf.sh POS SEEDS PEERS; bash run.sh start; }
// `position` counts from 1.
std::string StartCommand(std::string_view remote_dir, int64_t position, std::string_view seeds, std::string_view peers);
// cd DIR && bash run.sh clear
std::string ClearCommand(std::string_view remote_dir);

// `var=$(printf '\ooo...x'); var=${var%x}; `: the shell variable holds `text`
// byte for byte (the x keeps trailing line breaks), while the command line
// shows only backslashes and octal digits, so that no process listing shows
// the text.
std::string AssignOctal(std::string_view var, std::string_view text);

// A server's node is running when it has a process
//   - whose command line holds `process_name` (ChainCheckProcess),
//   - whose effective user is the login user (the user the command runs as),
//   - and whose working directory (/proc/PID/cwd) is `remote_dir` or lies below it
//     (both with their links resolved; a relative remote_dir is taken from the
//     login's home, as mkdir takes it).
// The command prints the id of each such process on a line of its own and
// ends with status 0, printing nothing when the directory does not exist or
// is empty. Processes of its own session (the check itself) never count,
// and neither the name nor the directory appears in its text (they are
// written as octal escapes that printf turns back), so that no check or stop
// running at the same time is taken for a node.
std::string RunningCheckCommand(std::string_view process_name, std::string_view remote_dir);
// The process ids that RunningCheckCommand printed; fails on any other text.
[[nodiscard]] Result<std::vector<int64_t>> ParseRunningCheck(std::string_view output);
// Sends SIGKILL to exactly the processes RunningCheckCommand lists. With
// none to signal, xargs runs kill without operands and the command ends
// with status 123, so a stop that found no node fails.
std::string StopCommand(std::string_view process_name, std::string_view remote_dir);

}  // namespace vg::deploy
