#include "deploy/probe_command.hpp"

#include <limits>
#include <vector>

#include "app/strings.hpp"
#include "deploy/commands.hpp"
#include "deploy/server.hpp"

namespace vg::deploy {
namespace {

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
    if (j > i) out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

}  // namespace

std::string ProbeCommand(std::string_view remote_dir, std::string_view running_check) {
  // The folder goes in as octal escapes, as in the running check, so that
  // this command's own line never shows it (a node's name in a path would
  // make it look like a node to a check or stop running meanwhile). Each
  // step up drops one path element; a path of kMaxRemoteDir bytes has no
  // more elements than that, so the walk always ends.
  std::string cmd = AssignOctal("d", remote_dir) + "n=0; while [ ! -e \"$d\" ] && [ \"$n\" -le " +
                    std::to_string(kMaxRemoteDir) +
                    " ]; do p=\"${d%/*}\"; if [ \"$p\" = \"$d\" ]; then p=.; elif [ -z \"$p\" ]; then p=/; fi; "
                    "d=\"$p\"; n=$((n+1)); done; "
                    "if [ -d \"$d\" ] && [ -w \"$d\" ] && [ -x \"$d\" ]; then echo writable=1; else echo writable=0; "
                    "fi; df -Pk -- \"$d\" 2>/dev/null | sed -n '2s/^/df=/p'";
  if (!running_check.empty()) {
    cmd += "; ( " + std::string(running_check) + " ) 2>/dev/null | sed 's/^/pid=/'; echo checked=1";
  }
  return cmd;
}

std::optional<int64_t> ParseDfAvailable(std::string_view line) {
  auto w = Words(line);
  for (size_t i = 3; i < w.size(); ++i) {
    std::string_view cap = w[i];
    if (cap.size() < 2 || cap.back() != '%' || !AllDigits(cap.substr(0, cap.size() - 1))) continue;
    if (!AllDigits(w[i - 1]) || !AllDigits(w[i - 2]) || !AllDigits(w[i - 3])) continue;
    auto blocks = app::ParseInteger(w[i - 1], 0, std::numeric_limits<int64_t>::max() / 1024);
    if (!blocks) return std::nullopt;
    return *blocks * 1024;
  }
  return std::nullopt;
}

ProbeFindings ParseProbeOutput(std::string_view output) {
  ProbeFindings f;
  std::string pids;
  bool checked = false;
  while (!output.empty()) {
    auto nl = output.find('\n');
    std::string_view line = output.substr(0, nl);
    output = nl == std::string_view::npos ? std::string_view{} : output.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line == "writable=1") f.writable = true;
    else if (line == "writable=0") f.writable = false;
    else if (line == "checked=1") checked = true;
    else if (line.starts_with("pid=")) pids.append(line.substr(4)).push_back('\n');
    else if (line.starts_with("df=")) f.free_bytes = ParseDfAvailable(line.substr(3));
  }
  if (checked) {
    auto listed = ParseRunningCheck(pids);
    if (listed) f.running = !listed->empty();
  }
  return f;
}

}  // namespace vg::deploy
