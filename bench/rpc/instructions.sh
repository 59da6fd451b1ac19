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
# --inclusive=yes for what each function costs with its callees). Loopback
# only.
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
VGATE_WRAP="valgrind -q --tool=callgrind --instr-atstart=no --callgrind-out-file=$work/callgrind.out" \
  start_vgate v "$vport" "http://127.0.0.1:$node_port" /dev/null </dev/null
wait_port "$node_port"
wait_port "$vport" 600
url=http://127.0.0.1:$vport$url_path

wrk -t1 -c"$conns" -d3s "$url" > /dev/null  # warm: the pools are full, the caches made
still_running vgate "$vgate_pid"
callgrind_control -i on "$vgate_pid" > /dev/null 2>&1
callgrind_control -z "$vgate_pid" > /dev/null 2>&1
out=$(wrk -t1 -c"$conns" -d"${secs}s" "$url")
callgrind_control -d "$vgate_pid" > /dev/null 2>&1
still_running vgate "$vgate_pid"
req=$(wrk_requests "$out")
[ "$(wrk_non2xx "$out")" = 0 ] || { echo "vgate gave non-2xx answers" >&2; exit 1; }
# The dump's totals line is the instructions (Ir) of every thread.
total=$(cat "$work"/callgrind.out* | awk '/^totals:/ {s += $2} END {print s + 0}')
if [ -n "${KEEP:-}" ]; then cat "$work"/callgrind.out.* > "$KEEP"; fi
awk -v t="$total" -v r="$req" -v c="$conns" \
  'BEGIN {printf "%.0f instructions per request (%d requests, %d connections)\n", t / r, r, c}'
