#!/usr/bin/env bash
# bench/rpc/switches.sh [BUILD_DIR] [CONNECTIONS] [SECONDS]: where the CPU time
# of a forwarded call goes beyond vgate's own code, next to nginx proxy_pass
# in front of the same nginx fake node (GET /v1/block/getLastHeader, wrk -t2,
# default 256 connections, vgate's output in a file as an operator keeps it):
#   1. req/s, CPU time per request and context switches per request (all
#      threads, voluntary and not) of vgate and of the proxy's workers;
#   2. perf record of each with DWARF call stacks during a second run, and
#      from it, in microseconds of CPU per request: the send path
#      (sendmsg/writev), waking the receiver (sock_def_readable), being
#      preempted on the way out of a system call, futex waits and wakes,
#      malloc/free and their slow paths, and user space as a whole.
# perf's own unwinding slows both sides in step 2; the figures compare.
# Loopback only.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${1:-build}" && pwd)
conns=${2:-256}
secs=${3:-5}
source bench/lib.sh
bench_setup switches nginx wrk perf python3
raise_nofile
path=/v1/block/getLastHeader
start_forwarding

switches() {  # PIDS: context switches of every thread of the processes
  local p f s=0
  for p in "$@"; do
    for f in /proc/"$p"/task/*/status; do
      s=$((s + $(awk '/ctxt_switches/ {n += $2} END {print n + 0}' "$f")))
    done
  done
  echo "$s"
}

echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg); $conns connections, ${secs}s runs"
printf 'target\treq/s\tCPU us/req\tswitches/req\n'
declare -A requests
for t in vgate nginx; do
  if [ "$t" = vgate ]; then procs=$vpid; port=$vport; else procs=$workers; port=$proxy_port; fi
  wrk -t2 -c"$conns" -d1s "http://127.0.0.1:$port$path" > /dev/null
  s0=$(switches $procs); c0=$(cpu_ticks $procs)
  out=$(wrk -t2 -c"$conns" -d"${secs}s" "http://127.0.0.1:$port$path")
  still_running "$t" $procs
  s1=$(switches $procs); c1=$(cpu_ticks $procs)
  n=$(wrk_requests "$out")
  awk -v t="$t" -v rps="$(wrk_rps "$out")" -v n="$n" -v s=$((s1 - s0)) -v c=$((c1 - c0)) -v tk="$(getconf CLK_TCK)" \
    'BEGIN { printf "%s\t%.0f\t%.1f\t%.3f\n", t, rps, c * 1e6 / tk / n, s / n }'
done

echo
echo "perf, DWARF stacks (us of CPU per request, from samples at 2,000 Hz):"
for t in vgate nginx; do
  if [ "$t" = vgate ]; then procs=$vpid; port=$vport; else procs=$workers; port=$proxy_port; fi
  wrk -t2 -c"$conns" -d"$((secs + 2))s" "http://127.0.0.1:$port$path" > "$work/wrk.$t" &
  wrk_pid=$!
  sleep 1
  perf record -F 2000 --call-graph=dwarf,16384 -o "$work/perf.$t" -p "$(echo $procs | tr ' ' ',')" -- sleep "$secs" \
    > /dev/null 2>&1
  wait "$wrk_pid"
  rps=$(wrk_rps "$(cat "$work/wrk.$t")")
  perf script -i "$work/perf.$t" -F ip,sym 2>/dev/null > "$work/stacks.$t"
  python3 - "$work/stacks.$t" "$rps" "$secs" "$t" <<'PY'
import sys
path, rps, secs, name = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
requests = rps * secs
per_request = lambda n: n / 2000 / requests * 1e6
groups = {
    "send (sendmsg/writev)": lambda s: "__libc_sendmsg" in s or "__GI___writev" in s,
    "waking the receiver (sock_def_readable)": lambda s: "sock_def_readable" in s,
    "preempted leaving a system call": lambda s: "exit_to_user_mode_loop" in s,
    "futex": lambda s: "__x64_sys_futex" in s,
    "malloc/free": lambda s: any(k in s[0] for k in ("malloc", "_int_free", "cfree", "unlink_chunk", "tcache")),
    "  of which slow paths": lambda s: s[0] in ("_int_malloc", "_int_free", "malloc_consolidate", "unlink_chunk.constprop.0"),
}
counts = dict.fromkeys(groups, 0)
total = user = 0
for block in open(path).read().split("\n\n"):
    lines = [l.strip() for l in block.strip().split("\n") if l.strip()]
    if not lines:
        continue
    syms = [l.partition(" ")[2] for l in lines]
    total += 1
    if not lines[0].startswith("ffffffff"):
        user += 1
    for g, match in groups.items():
        if match(syms):
            counts[g] += 1
print(f"{name}: {rps:.0f} req/s under perf, {per_request(total):.1f} us per request in all, user space {per_request(user):.1f}")
for g, n in counts.items():
    print(f"  {g}: {per_request(n):.2f}")
PY
done
