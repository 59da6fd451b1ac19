#!/usr/bin/env bash
# bench/rpc/forward.sh [BUILD_DIR] [SECONDS]: forwarding of GET
# /v1/block/getLastHeader through vgate next to nginx proxy_pass (upstream
# keepalive) in front of the same fast fake node (nginx answering a canned
# JSON-RPC result), in the same run; then the median latency at 1 connection
# through vgate against calling the fake node directly. Everything started
# here is stopped by its process id.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${1:-build}" && pwd)
secs=${2:-10}
conns=64
path=/v1/block/getLastHeader

source bench/lib.sh
bench_setup rpc wrk nginx

node_port=$(free_port); proxy_port=$(free_port); vport=$(free_port)
answer='{"id":0,"result":{"version":0,"parentHash":"0x9a8b7c6d5e4f30211203f4e5d6c7b8a99a8b7c6d5e4f30211203f4e5d6c7b8a9","txHash":"0x1f2e3d4c5b6a79881f2e3d4c5b6a79881f2e3d4c5b6a79881f2e3d4c5b6a7988","stateHash":"0x0a1b2c3d4e5f60710a1b2c3d4e5f60710a1b2c3d4e5f60710a1b2c3d4e5f6071","height":123456,"blockTime":1600000000,"txCount":12,"hash":"0xfedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210"},"error":null}'

# The fake node and the reference proxy: one nginx, one worker each side.
start_nginx 2 <<CONF
  server {
    listen 127.0.0.1:$node_port;
    default_type application/json;
    location / { return 200 '$answer'; }
  }
  upstream node { server 127.0.0.1:$node_port; keepalive 64; }
  server {
    listen 127.0.0.1:$proxy_port;
    location / {
      proxy_pass http://node;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
    }
  }
CONF
wait_port "$node_port"; wait_port "$proxy_port"

mkdir -p "$work/vgate/conf"
cat > "$work/vgate/conf/app.conf" <<CONF
HTTPAddr = 127.0.0.1
HTTPPort = $vport
RunMode = prod
jrpcAddr = http://127.0.0.1:$node_port
CONF
(cd "$work/vgate" && exec "$build/vgate" > /dev/null 2>&1) &
vpid=$!; pids+=("$vpid")
wait_port "$vport"

check=$(curl -s "http://127.0.0.1:$vport$path")
case "$check" in *'"height": 123456'*) ;; *) echo "vgate did not forward: $check" >&2; exit 1 ;; esac

rps() { awk '/Requests\/sec/ {print $2}'; }
median() { awk '$1=="50%" {print $2}'; }

# Latency first, while vgate's worker pool is small; after the 64-connection
# run the pool holds many idle threads and each request may wake a cold one.
lv=$(wrk -t1 -c1 -d${secs}s --latency "http://127.0.0.1:$vport$path" | median)
ln=$(wrk -t1 -c1 -d${secs}s --latency "http://127.0.0.1:$node_port$path" | median)
l4=$(wrk -t1 -c1 -d${secs}s --latency "http://127.0.0.1:$vport/v1/block/getBlockHashByHeight" | median)
echo "median latency, 1 connection:"
echo "  through vgate  $lv"
echo "  node directly  $ln"
echo "  vgate answering 400 without the node  $l4"

wrk -t2 -c$conns -d3s "http://127.0.0.1:$vport$path" > /dev/null  # warm-up
if [ -n "${PERF_OUT:-}" ]; then  # optional profile of vgate during its run
  perf record -g -o "$PERF_OUT" -p "$vpid" -- sleep "$secs" > /dev/null 2>&1 &
  perf_pid=$!
fi
v=$(wrk -t2 -c$conns -d${secs}s "http://127.0.0.1:$vport$path" | rps)
[ -n "${PERF_OUT:-}" ] && wait "$perf_pid"
n=$(wrk -t2 -c$conns -d${secs}s "http://127.0.0.1:$proxy_port$path" | rps)
echo "forwarding, $conns connections, ${secs}s each:"
echo "  vgate        $v req/s"
echo "  nginx proxy  $n req/s"
awk -v v="$v" -v n="$n" 'BEGIN { printf "  vgate / nginx = %.2f\n", v / n }'

if [ -x "$build/bench/bench_rpc" ]; then
  echo "one call through the client and call context, in process (logs to /dev/null):"
  VG_BENCH_NODE_URL="http://127.0.0.1:$node_port" "$build/bench/bench_rpc" --benchmark_filter=GetLastHeaderCall \
    --benchmark_out="$work/call.json" --benchmark_out_format=json > /dev/null 2>&1
  /usr/bin/python3 -c 'import json,sys; b=json.load(open(sys.argv[1]))["benchmarks"][0]; print("  %.1f us real, %.1f us CPU per call" % (b["real_time"], b["cpu_time"]))' "$work/call.json"
fi
