#!/usr/bin/env bash
# bench/rpc/profile.sh [BUILD_DIR] [SECONDS] [CONNECTIONS]: where vgate's CPU
# goes while it forwards GET /v1/block/getLastHeader at CONNECTIONS (default
# 64; wrk -t2) to a fast nginx node, next to nginx proxy_pass in front of the
# same node:
#   1. CPU time per request of vgate and of the proxy's workers, and its user
#      part, twice each (the spread of the two vgate runs is the noise);
#   2. perf record of vgate during a third run: the share of its samples in
#      the metrics code, the logger, malloc/free, and the kernel;
#   3. system calls per request of vgate and of the proxy's workers (strace -c
#      over a 16-connection run; strace slows both, the counts hold).
# vgate's output goes to /dev/null; VCONF adds configuration lines (for
# example VCONF='LogLevel = info'); SYMBOLS_TO=FILE keeps the share of every
# symbol (and the perf data as FILE.perf.data); PERF_CALLS sets how perf
# records call stacks (default -g; --call-graph=dwarf gives callers of libc);
# PERF_EVENT sets what it samples (default perf's own; cpu-clock:u samples
# only vgate's code and libraries, where its CPU per request differs from
# nginx's, as the user times of step 1 show). Loopback only.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${1:-build}" && pwd)
secs=${2:-5}
conns=${3:-64}
path=/v1/block/getLastHeader
source bench/lib.sh
bench_setup profile wrk nginx perf strace
raise_nofile
threads=$(wrk_threads "$conns")
tick=$(getconf CLK_TCK)
answer='{"id":0,"result":{"version":0,"parentHash":"0x9a8b7c6d5e4f30211203f4e5d6c7b8a99a8b7c6d5e4f30211203f4e5d6c7b8a9","txHash":"0x1f2e3d4c5b6a79881f2e3d4c5b6a79881f2e3d4c5b6a79881f2e3d4c5b6a7988","stateHash":"0x0a1b2c3d4e5f60710a1b2c3d4e5f60710a1b2c3d4e5f60710a1b2c3d4e5f6071","height":123456,"blockTime":1600000000,"txCount":12,"hash":"0xfedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210"},"error":null}'
start_forwarding /dev/null "$answer" "${VCONF:-}"
vurl=http://127.0.0.1:$vport$path
purl=http://127.0.0.1:$proxy_port$path

echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg); $conns connections"
cpu_run() {  # NAME URL PIDS: one wrk run, its req/s and CPU time per request (and the user part)
  local t0 t1 u0 u1 out req
  wrk -t"$threads" -c"$conns" -d1s "$2" > /dev/null
  t0=$(cpu_ticks $3)
  u0=$(user_ticks $3)
  out=$(wrk -t"$threads" -c"$conns" -d"${secs}s" "$2")
  still_running "$1" $3
  t1=$(cpu_ticks $3)
  u1=$(user_ticks $3)
  req=$(wrk_requests "$out")
  printf '%-6s %9s req/s  %6.1f us CPU per request, %4.1f us of it user  (non-2xx %s, socket errors %s)\n' "$1" \
    "$(wrk_rps "$out")" "$(awk -v c=$((t1 - t0)) -v tk="$tick" -v r="$req" 'BEGIN {print c * 1e6 / tk / r}')" \
    "$(awk -v c=$((u1 - u0)) -v tk="$tick" -v r="$req" 'BEGIN {print c * 1e6 / tk / r}')" \
    "$(wrk_non2xx "$out")" "$(wrk_errors "$out")"
}
for _ in 1 2; do cpu_run vgate "$vurl" "$vpid"; cpu_run nginx "$purl" "$workers"; done

perf record ${PERF_EVENT:+-e "$PERF_EVENT"} ${PERF_CALLS:--g} -o "$work/perf.data" -p "$vpid" -- sleep "$secs" > /dev/null 2>&1 &
perf_pid=$!
wrk -t"$threads" -c"$conns" -d"${secs}s" "$vurl" > /dev/null
wait "$perf_pid" || true
perf report -i "$work/perf.data" --no-children --sort dso,symbol --stdio -g none 2>/dev/null | grep '%' > "$work/symbols"
[ -n "${SYMBOLS_TO:-}" ] && cp "$work/symbols" "$SYMBOLS_TO" && cp "$work/perf.data" "$SYMBOLS_TO.perf.data"
share() { awk -v re="$1" '$0 ~ re {gsub("%", "", $1); s += $1} END {printf "%.2f", s}' "$work/symbols"; }
echo "vgate's samples under load: metrics $(share 'vg::metrics::')%, logger $(share 'vg::log::|__GI___libc_write')%," \
  "malloc/free $(share 'malloc|_int_free|cfree|unlink_chunk|operator new|operator delete')%, kernel $(share 'kernel.kallsyms')%"

sys_calls() {  # NAME URL PIDS
  local out req
  strace -c -f -o "$work/strace" $(printf -- '-p %s ' $3) 2>/dev/null &
  local sp=$!
  sleep 1
  out=$(wrk -t1 -c16 -d3s "$2")
  sleep 0.5
  kill -INT "$sp"; wait "$sp" || true
  req=$(wrk_requests "$out")
  printf '%-6s system calls per request:' "$1"
  awk -v r="$req" 'NR > 2 && $1 ~ /^[0-9.]+$/ && $NF != "total" { all += $4; if ($4 / r >= 0.05) printf " %s %.2f", $NF, $4 / r }
    END { printf " (all %.2f)", all / r }' "$work/strace"
  echo
}
sys_calls vgate "$vurl" "$vpid"
sys_calls nginx "$purl" "$workers"
