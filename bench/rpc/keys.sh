#!/usr/bin/env bash
# bench/rpc/keys.sh [BUILD_DIR] [SECONDS]: what API keys cost on the
# forwarding path. GET /v1/block/getLastHeader through vgate in front of an
# nginx fake node, at 64 and 256 connections (wrk -t2), with
#   off   no keys (as today),
#   on    ApiKeysFile of 100 keys, the request's own without a limit,
#   rate  the same, its key limited to 1,000,000/s (its bucket taken on every
#         request, never empty),
#   off2  no keys again: the spread of off and off2 is the run's noise;
# ROUNDS rounds (default 2), the order reversed in every second one. Each
# vgate is pinned with VGATE_CPUS (default 8-9; taskset -c), wrk with
# WRK_CPUS (default 10-13). Loopback only; everything started is stopped by
# its process id.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${1:-build}" && pwd)
secs=${2:-5}
rounds=${ROUNDS:-2}
vgate_cpus=${VGATE_CPUS:-8-9}
wrk_cpus=${WRK_CPUS:-10-13}
path=/v1/block/getLastHeader
source bench/lib.sh
bench_setup keys nginx wrk
raise_nofile

token=bench-token-7c1e0a94d2
hash=$(printf %s "$token" | "$build/vgate" keyhash)
{
  echo "# 99 other keys, then the bench's"
  for i in $(seq 1 99); do echo "other$i read,wallet $(printf 'other-token-%d' "$i" | "$build/vgate" keyhash)"; done
  echo "bench read $hash"
} > "$work/keys"
sed 's/^bench read .*/bench read '"$hash"' rate=1000000\/s burst=1000000/' "$work/keys" > "$work/keys.rate"

node_port=$(free_port)
start_nginx 2 node <<CONF
  server { listen 127.0.0.1:$node_port backlog=4096; default_type application/json;
           location / { return 200 '{"id":0,"result":{"height":123456},"error":null}'; } }
CONF
declare -A port
add() {  # NAME [configuration line]
  port[$1]=$(free_port)
  VGATE_WRAP="taskset -c $vgate_cpus" start_vgate "$1" "${port[$1]}" "http://127.0.0.1:$node_port" /dev/null <<<"${2:-}"
  wait_port "${port[$1]}"
}
add off
add on "ApiKeysFile = $work/keys"
add rate "ApiKeysFile = $work/keys.rate"
add off2
sleep 0.5

echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg); vgate on CPUs $vgate_cpus, wrk on $wrk_cpus, ${secs}s runs"
echo "| round | connections | off req/s | on | rate | off2 | on / off | rate / off | off2 / off (noise) | non-2xx |"
echo "|---|---|---|---|---|---|---|---|---|---|"
for round in $(seq 1 "$rounds"); do
  order="off on rate off2"
  ((round % 2 == 0)) && order="off2 rate on off"
  for conns in 64 256; do
    declare -A rps=()
    bad=0
    for t in $order; do
      taskset -c "$wrk_cpus" wrk -t2 -c"$conns" -d1s -H "Authorization: Bearer $token" \
        "http://127.0.0.1:${port[$t]}$path" > /dev/null
      out=$(taskset -c "$wrk_cpus" wrk -t2 -c"$conns" -d"${secs}s" -H "Authorization: Bearer $token" \
        "http://127.0.0.1:${port[$t]}$path")
      rps[$t]=$(wrk_rps "$out")
      bad=$((bad + $(wrk_non2xx "$out") + $(wrk_errors "$out")))
    done
    awk -v r="$round" -v c="$conns" -v a="${rps[off]}" -v b="${rps[on]}" -v d="${rps[rate]}" -v e="${rps[off2]}" \
      -v bad="$bad" 'BEGIN { printf "| %d | %d | %.0f | %.0f | %.0f | %.0f | %.3f | %.3f | %.3f | %d |\n",
        r, c, a, b, d, e, b / a, d / a, e / a, bad }'
  done
done
