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
# REFERENCE=0 leaves it out (a quicker comparison of two builds). Loopback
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
[ "${REFERENCE:-1}" = 0 ] && exit 0

# The reference: nginx proxy_pass, one worker in the foreground under callgrind.
pport=$(free_port)
pdir=$work/proxy
mkdir -p "$pdir/logs"
cat > "$pdir/nginx.conf" <<CONF
worker_processes 1;
master_process off;
daemon off;
pid $pdir/nginx.pid;
error_log $pdir/logs/error.log warn;
events { worker_connections 8192; }
http {
  access_log off;
  keepalive_requests 1000000;
  client_body_temp_path $pdir/body;
  proxy_temp_path $pdir/proxy;
  fastcgi_temp_path $pdir/fastcgi;
  uwsgi_temp_path $pdir/uwsgi;
  scgi_temp_path $pdir/scgi;
  upstream node { server 127.0.0.1:$node_port; keepalive 1024; }
  proxy_http_version 1.1;
  proxy_set_header Connection "";
  server { listen 127.0.0.1:$pport; location / { proxy_pass http://node; } }
}
CONF
valgrind -q --tool=callgrind --instr-atstart=no --callgrind-out-file="$work/proxy.out" \
  nginx -p "$pdir" -c "$pdir/nginx.conf" -e "$pdir/logs/error.log" &
proxy_pid=$!
pids+=("$proxy_pid")
wait_port "$pport" 600
purl=http://127.0.0.1:$pport$url_path
wrk -t1 -c"$conns" -d3s "$purl" > /dev/null
callgrind_control -i on "$proxy_pid" > /dev/null 2>&1
callgrind_control -z "$proxy_pid" > /dev/null 2>&1
pout=$(wrk -t1 -c"$conns" -d"${secs}s" "$purl")
callgrind_control -d "$proxy_pid" > /dev/null 2>&1
still_running nginx "$proxy_pid"
preq=$(wrk_requests "$pout")
ptotal=$(cat "$work"/proxy.out* | awk '/^totals:/ {s += $2} END {print s + 0}')
awk -v t="$ptotal" -v r="$preq" -v vt="$total" -v vr="$req" \
  'BEGIN {printf "nginx proxy_pass: %.0f instructions per request (%d requests); vgate / nginx %.2f\n",
          t / r, r, (vt / vr) / (t / r)}'
