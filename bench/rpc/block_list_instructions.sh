#!/usr/bin/env bash
# bench/rpc/block_list_instructions.sh [BUILD_DIR] [REQUESTS]: machine
# instructions vgate runs in user space per GET /v1/block/getBlockList
# (10 blocks of 50 transfers, detail: a 678 kB node answer from
# blocks_answer.py, served by nginx as the fake node), counted by valgrind's
# callgrind over REQUESTS (default 10) requests made one after another with
# curl, after one that warms the caches and pools. vgate's output goes to
# /dev/null. The count hardly moves with the machine's load, so one run of
# each of two builds compares them. KEEP=FILE keeps callgrind's record in
# FILE. Then, as the reference, the same count for nginx proxy_pass handing
# the same answer through (one worker process, no master, upstream
# keep-alive), and the ratio; REFERENCE=0 leaves it out. Loopback only.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${1:-build}" && pwd)
requests=${2:-10}
source bench/lib.sh
bench_setup block-list-instructions nginx curl valgrind callgrind_control
node_port=$(free_port)
vport=$(free_port)
mkdir -p "$work/answers"
chmod 755 "$work" "$work/answers"
/usr/bin/python3 bench/rpc/blocks_answer.py 10 50 > "$work/answers/blocks.json"
# The node answers every POST with the file (nginx answers a POST to a static
# file with 405, turned into the file here).
start_nginx 1 node <<CONF
  server { listen 127.0.0.1:$node_port; root $work/answers; default_type application/json;
    location / { try_files /blocks.json =404; error_page 405 =200 /blocks.json; } }
CONF
VGATE_WRAP=$(callgrind_wrap "$work/vgate.out") start_vgate v "$vport" "http://127.0.0.1:$node_port" /dev/null </dev/null
wait_port "$node_port"
wait_port "$vport" 600
path='/v1/block/getBlockList?startHeight=0&endHeight=9&detail=true'

# measure NAME PID PORT OUT: instructions per request of the process PID (run
# under callgrind, its record in OUT); sets $per_request. Every answer must be
# a 200.
measure() {
  local name=$1 pid=$2 url=http://127.0.0.1:$3$path status
  curl -s -o /dev/null "$url"
  still_running "$name" "$pid"
  callgrind_zero "$pid"
  for _ in $(seq "$requests"); do
    status=$(curl -s -o /dev/null -w '%{http_code}' "$url")
    [ "$status" = 200 ] || { echo "$name answered $status" >&2; exit 1; }
  done
  per_request=$(callgrind_per "$pid" "$4" "$requests")
  still_running "$name" "$pid"
}

measure vgate "$vgate_pid" "$vport" "$work/vgate.out"
if [ -n "${KEEP:-}" ]; then cat "$work"/vgate.out.* > "$KEEP"; fi
echo "$per_request instructions per getBlockList ($requests requests)"
[ "${REFERENCE:-1}" = 0 ] && exit 0
vgate_per_request=$per_request

start_callgrind_proxy "$node_port" 16
measure nginx "$nginx_pid" "$proxy_port" "$work/proxy.out"
awk -v n="$per_request" -v v="$vgate_per_request" \
  'BEGIN {printf "nginx proxy_pass: %d instructions per request; vgate / nginx %.1f\n", n, v / n}'
