/*
 * Reads the process's own figures from the kernel and appends them as metrics without labels.
 * WriteProcessMetrics reads the files and hands their text to the two parsers, which do no I/O and
 * return nothing on malformed input. Each missing result only drops the metrics that depend on it,
 * so a partial failure still leaves valid output.
 */
#include "metrics/process.hpp"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <vector>

#include "metrics/exposition.hpp"

namespace vg::metrics {
namespace {

std::optional<std::string> ReadFile(const char* path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::stringstream ss;
  // Streamed to the end rather than sized first, since files under /proc commonly report a size of
  // zero.
  ss << in.rdbuf();
  return ss.str();
}

std::optional<uint64_t> Number(std::string_view s) {
  uint64_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be digits: "12a" fails the end check, while an empty text, "-1" or a value
  // beyond 64 bits fails in from_chars.
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<uint64_t> OpenFds() {
  DIR* d = opendir("/proc/self/fd");
  if (!d) return std::nullopt;
  uint64_t n = 0;
  // Entries are named by descriptor number, so the dot test drops just "." and "..". With 0, 1 and
  // 2 open, the listing adds its own, n reaches 4 and the result is 3.
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n - 1;  // not the descriptor of the listing itself
}

void Single(std::string& out, std::string_view name, std::string_view help, std::string_view type,
            const std::string& value) {
  WriteHeader(out, name, help, type);
  WriteSample(out, name, {}, {}, value);
}

}  // namespace

std::optional<ProcessStat> ParseProcStat(std::string_view line, long ticks, long page_size) {
  auto close = line.rfind(')');
  // sysconf gives -1 on failure, which ends here instead of reaching the divisions and the page
  // multiplication below.
  if (close == std::string_view::npos || ticks <= 0 || page_size <= 0) return std::nullopt;
  std::vector<std::string_view> f;  // f[0] is field 3 (state)
  std::string_view rest = line.substr(close + 1);
  while (!rest.empty()) {
    // Runs of separators are skipped, so no empty field can shift the positions used below.
    auto start = rest.find_first_not_of(" \n");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    auto end = rest.find_first_of(" \n");
    f.push_back(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  }
  if (f.size() < 22) return std::nullopt;
  // f[i] is field i + 3 of the line, so user time, field 14, is f[11]. The highest index used is
  // 21, hence the minimum of 22 fields.
  auto utime = Number(f[11]), stime = Number(f[12]), start = Number(f[19]), vsize = Number(f[20]), rss = Number(f[21]);
  if (!utime || !stime || !start || !vsize || !rss) return std::nullopt;
  ProcessStat s;
  // Times are in clock ticks and resident memory is in pages: at 100 ticks per second, 250 ticks
  // are 2.5 seconds, and 300 pages of 4096 bytes are 1228800 bytes.
  s.cpu_seconds = static_cast<double>(*utime + *stime) / static_cast<double>(ticks);
  s.start_after_boot = static_cast<double>(*start) / static_cast<double>(ticks);
  s.virtual_bytes = *vsize;
  s.resident_bytes = *rss * static_cast<uint64_t>(page_size);
  return s;
}

std::optional<double> ParseBootTime(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    auto end = text.find('\n', pos);
    std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (line.starts_with("btime ")) {
      if (auto v = Number(line.substr(6))) return static_cast<double>(*v);
      // An unreadable number ends the search; later lines are not tried.
      return std::nullopt;
    }
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return std::nullopt;
}

void WriteProcessMetrics(std::string& out) {
  auto stat_text = ReadFile("/proc/self/stat");
  auto stat = stat_text ? ParseProcStat(*stat_text, sysconf(_SC_CLK_TCK), sysconf(_SC_PAGESIZE)) : std::nullopt;
  if (stat) {
    Single(out, "process_cpu_seconds_total", "Total user and system CPU time spent in seconds.", "counter",
           FormatValue(stat->cpu_seconds));
    Single(out, "process_resident_memory_bytes", "Resident memory size in bytes.", "gauge",
           std::to_string(stat->resident_bytes));
    Single(out, "process_virtual_memory_bytes", "Virtual memory size in bytes.", "gauge",
           std::to_string(stat->virtual_bytes));
    // The start time needs both files, as /proc/self/stat counts from boot: a boot time of
    // 1700000000 and a start 12.5 seconds later give 1700000012.5.
    auto proc_stat = ReadFile("/proc/stat");
    if (auto boot = proc_stat ? ParseBootTime(*proc_stat) : std::nullopt)
      Single(out, "process_start_time_seconds", "Start time of the process since unix epoch in seconds.", "gauge",
             FormatValue(*boot + stat->start_after_boot));
  }
  if (auto fds = OpenFds())
    Single(out, "process_open_fds", "Number of open file descriptors.", "gauge", std::to_string(*fds));
  // This is the soft limit, the one that applies to the process; an unlimited one has no figure to
  // report and is left out.
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY)
    Single(out, "process_max_fds", "Maximum number of open file descriptors.", "gauge", std::to_string(lim.rlim_cur));
}

}  // namespace vg::metrics
