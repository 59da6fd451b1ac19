#!/usr/bin/env bash
# bench/rpc/syscalls.sh [BUILD_DIR] [CONNECTIONS] [SECONDS]: system calls per
# forwarded request, by kind, of vgate and of nginx proxy_pass in front of
# the same nginx fake node (GET /v1/block/getLastHeader, wrk -t2, default 256
# connections, vgate's output in a file as an operator keeps it). perf counts
# every system call entry of the processes during a run; the rate is wrk's of
# that run (perf slows both sides a little). Loopback only.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${1:-build}" && pwd)
conns=${2:-256}
secs=${3:-3}
source bench/lib.sh
bench_setup syscalls nginx wrk perf python3
raise_nofile
threads=$(wrk_threads "$conns")
path=/v1/block/getLastHeader
start_forwarding

echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg); $conns connections, ${secs}s runs"
for t in vgate nginx; do
  if [ "$t" = vgate ]; then procs=$vpid; port=$vport; else procs=$workers; port=$proxy_port; fi
  wrk -t"$threads" -c"$conns" -d1s "http://127.0.0.1:$port$path" > /dev/null
  perf record -e raw_syscalls:sys_enter -o "$work/perf.$t" -p "$(echo $procs | tr ' ' ',')" -- \
    wrk -t"$threads" -c"$conns" -d"${secs}s" "http://127.0.0.1:$port$path" > "$work/wrk.$t" 2>/dev/null
  still_running "$t" $procs
  perf script -i "$work/perf.$t" -F trace 2>/dev/null > "$work/calls.$t"
  python3 - "$work/calls.$t" "$(wrk_requests "$(cat "$work/wrk.$t")")" "$t" <<'PY'
import collections, sys
path, requests, name = sys.argv[1], int(sys.argv[2]), sys.argv[3]
names = {0: "read", 1: "write", 3: "close", 7: "poll", 16: "ioctl", 20: "writev", 41: "socket", 42: "connect",
         43: "accept", 44: "sendto", 45: "recvfrom", 46: "sendmsg", 47: "recvmsg", 54: "setsockopt",
         55: "getsockopt", 202: "futex", 232: "epoll_wait", 233: "epoll_ctl", 262: "newfstatat",
         281: "epoll_pwait", 286: "timerfd_settime", 288: "accept4"}
counts = collections.Counter()
for line in open(path):
    parts = line.split()
    if len(parts) >= 2 and parts[0] == "NR":
        counts[int(parts[1])] += 1
total = sum(counts.values())
print(f"{name}: {requests} requests, {total / requests:.2f} system calls per request")
for nr, n in counts.most_common():
    if n / requests >= 0.01:
        print(f"  {names.get(nr, 'NR %d' % nr)}: {n / requests:.2f}")
PY
done
