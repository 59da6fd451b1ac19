#pragma once
// The standard process metrics, read from /proc when scraped:
// process_cpu_seconds_total, process_resident_memory_bytes,
// process_virtual_memory_bytes, process_open_fds, process_max_fds,
// process_start_time_seconds.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vg::metrics {

struct ProcessStat {
  double cpu_seconds = 0;       // user + system
  double start_after_boot = 0;  // seconds
  uint64_t virtual_bytes = 0;
  uint64_t resident_bytes = 0;
};

// The fields of a /proc/PID/stat line that we use; nothing when it is malformed.
// The command name may hold blanks and parentheses: fields are counted after its last ')'.
std::optional<ProcessStat> ParseProcStat(std::string_view line, long ticks_per_second, long page_size);
// The btime line of /proc/stat (seconds since the epoch at boot).
std::optional<double> ParseBootTime(std::string_view proc_stat);

// Appends the process families (a figure that cannot be read is left out).
void WriteProcessMetrics(std::string& out);

}  // namespace vg::metrics
