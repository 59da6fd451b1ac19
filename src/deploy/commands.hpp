#pragma once
// The shell command lines sent to deployment servers. Every value taken from a
// request becomes exactly one single-quoted shell word, so the remote shell
// reads it literally whatever it holds.
#include <cstdint>
#include <string>
#include <string_view>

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
// The fixed stop line: kills every process whose listing line holds "vantrel".
std::string_view StopCommand();
// Lists the ids of processes whose `ps -ef` line contains `name`, leaving out the greps.
std::string ProcessCheckCommand(std::string_view name);

}  // namespace vg::deploy
