#!/usr/bin/env bash
# bench/rpc/instructions.sh [BUILD_DIR] [CONNECTIONS] [SECONDS]: machine
# instructions vgate runs in user space per forwarded request (GET
# /v1/block/getLastHeader, wrk -t1, default 8 connections, in front of an
# nginx fake node, vgate's output to /dev/null), counted by valgrind's
# callgrind over a wrk run of SECONDS (default 10). Unlike CPU time, the count
# hardly moves with the machine's load, so a small change between two builds
# shows in one run of each. It leaves out the kernel's work for the system
# calls (syscalls.sh counts them). vgate runs some fifty times slower under
# callgrind, so the rate is low and the connections few. KEEP=FILE keeps
# callgrind's record in FILE (read it with callgrind_annotate FILE, or
# --inclusive=yes for what each function costs with its callees). Then, as
# the reference, the same count for nginx proxy_pass in front of the same
# node (one worker process, no master, upstream keep-alive), and the ratio;
# REFERENCE=0 leaves it out (a quicker comparison of two builds). VGATE_CONF
# adds configuration lines to vgate's, and WRK_HEADER a request header (as
# "Name: value") to every request. Loopback only.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${1:-build}" && pwd)
conns=${2:-8}
secs=${3:-10}
source bench/lib.sh
bench_setup instructions nginx wrk valgrind callgrind_control
url_path=/v1/block/getLastHeader
node_port=$(free_port)
vport=$(free_port)
answer='{"id":0,"result":{"version":0,"parentHash":"0x9a8b7c6d5e4f30211203f4e5d6c7b8a99a8b7c6d5e4f30211203f4e5d6c7b8a9","txHash":"0x1f2e3d4c5b6a79881f2e3d4c5b6a79881f2e3d4c5b6a79881f2e3d4c5b6a7988","stateHash":"0x0a1b2c3d4e5f60710a1b2c3d4e5f60710a1b2c3d4e5f60710a1b2c3d4e5f6071","height":123456,"blockTime":1600000000,"txCount":12,"hash":"0xfedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210"},"error":null}'
start_nginx 1 node <<CONF
  server { listen 127.0.0.1:$node_port; default_type application/json; location / { return 200 '$answer'; } }
CONF
VGATE_WRAP=$(callgrind_wrap "$work/vgate.out") start_vgate v "$vport" "http://127.0.0.1:$node_port" /dev/null \
  <<<"${VGATE_CONF:-}"
wrk_header=()
[ -n "${WRK_HEADER:-}" ] && wrk_header=(-H "$WRK_HEADER")
wait_port "$node_port"
wait_port "$vport" 600

# measure NAME PID PORT OUT: instructions per request of the process PID
# (run under callgrind, its record in OUT) over a wrk run at PORT, after a
# warm-up run that fills the pools and caches; sets $per_request and
# $requests. Only the count of the runs is kept.
measure() {
  local name=$1 pid=$2 url=http://127.0.0.1:$3$url_path out
  wrk -t1 -c"$conns" -d3s "${wrk_header[@]}" "$url" > /dev/null
  still_running "$name" "$pid"
  callgrind_zero "$pid"
  out=$(wrk -t1 -c"$conns" -d"${secs}s" "${wrk_header[@]}" "$url")
  requests=$(wrk_requests "$out")
  per_request=$(callgrind_per "$pid" "$4" "$requests")
  still_running "$name" "$pid"
  [ "$(wrk_non2xx "$out")" = 0 ] || { echo "$name gave non-2xx answers" >&2; exit 1; }
}

measure vgate "$vgate_pid" "$vport" "$work/vgate.out"
if [ -n "${KEEP:-}" ]; then cat "$work"/vgate.out.* > "$KEEP"; fi
echo "$per_request instructions per request ($requests requests, $conns connections)"
[ "${REFERENCE:-1}" = 0 ] && exit 0
vgate_per_request=$per_request

# The reference: nginx proxy_pass in front of the same node.
start_callgrind_proxy "$node_port" 1024
measure nginx "$nginx_pid" "$proxy_port" "$work/proxy.out"
awk -v n="$per_request" -v r="$requests" -v v="$vgate_per_request" \
  'BEGIN {printf "nginx proxy_pass: %d instructions per request (%d requests); vgate / nginx %.2f\n", n, r, v / n}'
