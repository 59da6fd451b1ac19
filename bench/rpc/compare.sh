#!/usr/bin/env bash
# bench/rpc/compare.sh CONNECTIONS SECONDS ROUNDS DIR...: GET
# /v1/block/getLastHeader through the vgate of each DIR (a folder holding a
# vgate binary), all in front of one nginx fake node, ROUNDS times in turn:
# req/s, CPU time per request and its user part (from /proc), wrk's socket
# errors, and median and p99 latency. Each vgate keeps its output in a file, as an operator
# would; extra configuration lines come from EXTRA (for example
# EXTRA="LogLevel = info"). Builds are compared in the same minutes, so a
# noisy machine moves them alike, and in turned order every other round, so
# that no build always runs first. Loopback only.
set -euo pipefail
cd "$(dirname "$0")/../.."
conns=${1:?usage: compare.sh CONNECTIONS SECONDS ROUNDS DIR...}
secs=${2:?}
rounds=${3:?}
shift 3
source bench/lib.sh
bench_setup compare nginx wrk
raise_nofile
path=/v1/block/getLastHeader
node_port=$(free_port)
answer='{"id":0,"result":{"version":0,"parentHash":"0x9a8b7c6d5e4f30211203f4e5d6c7b8a99a8b7c6d5e4f30211203f4e5d6c7b8a9","txHash":"0x1f2e3d4c5b6a79881f2e3d4c5b6a79881f2e3d4c5b6a79881f2e3d4c5b6a7988","stateHash":"0x0a1b2c3d4e5f60710a1b2c3d4e5f60710a1b2c3d4e5f60710a1b2c3d4e5f6071","height":123456,"blockTime":1600000000,"txCount":12,"hash":"0xfedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210"},"error":null}'
start_nginx 2 node <<CONF
  server { listen 127.0.0.1:$node_port backlog=4096; default_type application/json; location / { return 200 '$answer'; } }
CONF
wait_port "$node_port"

declare -A port pid
i=0
for dir in "$@"; do
  build=$(cd "$dir" && pwd)
  i=$((i + 1))
  port[$dir]=$(free_port)
  : > "$work/$i.log"
  start_vgate "v$i" "${port[$dir]}" "http://127.0.0.1:$node_port" "$work/$i.log" <<<"${EXTRA:-}"
  pid[$dir]=$vgate_pid
done
for dir in "$@"; do wait_port "${port[$dir]}"; done

threads=$(wrk_threads "$conns")
tick=$(getconf CLK_TCK)
# per_request TICKS: microseconds per request of the run whose count is $n
per_request() { awk -v c="$1" -v n="$n" -v t="$tick" 'BEGIN { printf "%.1f", c * 1e6 / t / n }'; }
printf 'round\tbuild\treq/s\tCPU us/req\tuser us/req\tsocket errors\tp50 us\tp99 us\n'
builds=("$@")
for r in $(seq "$rounds"); do
  # The place in the round favours one build on this machine, so the order
  # turns every round: first to last, then last to first.
  order=("${builds[@]}")
  if ((r % 2 == 0)); then
    order=()
    for ((k = ${#builds[@]} - 1; k >= 0; k--)); do order+=("${builds[k]}"); done
  fi
  for dir in "${order[@]}"; do
    still_running "vgate of $dir" "${pid[$dir]}"
    c0=$(cpu_ticks "${pid[$dir]}")
    u0=$(user_ticks "${pid[$dir]}")
    out=$(wrk -t"$threads" -c"$conns" -d"${secs}s" --latency "http://127.0.0.1:${port[$dir]}$path")
    c1=$(cpu_ticks "${pid[$dir]}")
    u1=$(user_ticks "${pid[$dir]}")
    n=$(wrk_requests "$out")
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$r" "$dir" "$(wrk_rps "$out")" "$(per_request $((c1 - c0)))" \
      "$(per_request $((u1 - u0)))" "$(wrk_errors "$out")" "$(wrk_percentile "$out" 50)" "$(wrk_percentile "$out" 99)"
  done
done
