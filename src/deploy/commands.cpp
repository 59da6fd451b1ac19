#include "deploy/commands.hpp"

#include <algorithm>

namespace vg::deploy {

std::string ShellQuote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '\'';
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

void AppendListItem(std::string& list, std::string_view value) {
  if (value.empty()) return;
  if (!list.empty()) list += ',';
  list += value;
}

std::string DirCommand(std::string_view remote_dir) { return "mkdir -p " + ShellQuote(remote_dir); }

std::string StartCommand(std::string_view remote_dir, int64_t position, std::string_view seeds,
                         std::string_view peers) {
  // The steps after cd run one after another whatever each gives; the
  // command's outcome is that of run.sh.
  return "cd " + ShellQuote(remote_dir) + " && { tar -zxvf vantrel.tgz; bash raft_conf.sh " + std::to_string(position) +
         " " + ShellQuote(seeds) + " " + ShellQuote(peers) + "; bash run.sh start; }";
}

std::string ClearCommand(std::string_view remote_dir) {
  return "cd " + ShellQuote(remote_dir) + " && bash run.sh clear";
}

std::string_view StopCommand() { return "ps -ef | grep  vantrel | grep -v grep| awk '{print $2}' | xargs kill -9"; }

std::string ProcessCheckCommand(std::string_view name) {
  // A plain name goes in as written; anything else is quoted so that a
  // configured name can never add to the command.
  auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
  bool plain = !name.empty() && alnum(name.front()) && std::all_of(name.begin(), name.end(), [&](char c) {
    return alnum(c) || c == '.' || c == '_' || c == '-';
  });
  std::string word = plain ? std::string(name) : "-e " + ShellQuote(name);
  return "ps -ef | grep  " + word + " | grep -v grep| awk '{print $2}'";
}

}  // namespace vg::deploy
