#include "deploy/commands.hpp"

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

std::string AssignOctal(std::string_view var, std::string_view text) {
  std::string out(var);
  out += "=$(printf '";
  static constexpr char kDigits[] = "01234567";
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    out += '\\';
    out += kDigits[(b >> 6) & 7];
    out += kDigits[(b >> 3) & 7];
    out += kDigits[b & 7];
  }
  out += "x'); ";
  out += var;
  out += "=${";
  out += var;
  out += "%x}; ";
  return out;
}

std::string RunningCheckCommand(std::string_view process_name, std::string_view remote_dir) {
  // A relative directory gets "./" so that cd neither reads it as an option
  // ("-", "-P") nor looks it up in CDPATH.
  std::string dir = remote_dir.empty() || remote_dir.front() == '/' ? std::string(remote_dir)
                                                                    : "./" + std::string(remote_dir);
  std::string cmd = AssignOctal("n", process_name) + AssignOctal("d", dir);
  cmd +=
      "[ -n \"$d\" ] || exit 0; "
      "d=$(cd -P -- \"$d\" 2>/dev/null && pwd -P) || exit 0; "
      "s=$(ps -o sid= -p $$ | tr -d ' ') u=$(id -u) || exit 0; "
      "ps -ww -u \"$u\" -o pid= -o sid= -o args= | while read -r p q a; do "
      "[ \"$q\" = \"$s\" ] && continue; "
      "case \"$a\" in *\"$n\"*) ;; *) continue ;; esac; "
      "c=$(readlink /proc/\"$p\"/cwd) || continue; "
      "case \"$c/\" in \"${d%/}\"/*) echo \"$p\" ;; esac; "
      "done";
  return cmd;
}

Result<std::vector<int64_t>> ParseRunningCheck(std::string_view output) {
  std::vector<int64_t> pids;
  while (!output.empty()) {
    auto nl = output.find('\n');
    std::string_view line = output.substr(0, nl);
    output = nl == std::string_view::npos ? std::string_view{} : output.substr(nl + 1);
    if (line.empty()) continue;
    if (line.size() > 10) return Fail("process check: unexpected output line");
    int64_t pid = 0;
    for (char c : line) {
      if (c < '0' || c > '9') return Fail("process check: unexpected output line");
      pid = pid * 10 + (c - '0');
    }
    if (pid == 0) return Fail("process check: unexpected output line");
    pids.push_back(pid);
  }
  return pids;
}

std::string StopCommand(std::string_view process_name, std::string_view remote_dir) {
  return "( " + RunningCheckCommand(process_name, remote_dir) + " ) | xargs kill -9";
}

}  // namespace vg::deploy
