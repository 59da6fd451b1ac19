#!/usr/bin/env bash
# bench/ledger/run.sh [BUILD_DIR] [SECONDS]: wrk on POST /v1/tx/sendTX against
# the fast node stand-in (bench_ledger --fast-node), next to libsecp256k1's raw
# keygen + sign rate on both cores measured in the same run. Everything
# started here is stopped by its process id.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${1:-build}" && pwd)
secs=${2:-10}
conns=${CONNS:-32}

source bench/lib.sh
bench_setup ledger wrk

nport=$(free_port); vport=$(free_port)
"$build/bench/bench_ledger" --fast-node "$nport" &
pids+=("$!")
wait_port "$nport"

# Debug-level request lines would dominate: keep the log out of the way.
start_vgate gw "$vport" "http://127.0.0.1:$nport" /dev/null <<<"CopyRequestBody = true"
wait_port "$vport"

cat > "$work/post.lua" <<'LUA'
wrk.method = "POST"
wrk.body = string.rep("p", 100)
wrk.headers["Content-Type"] = "application/octet-stream"
LUA

echo "=== one request: $(curl -s -X POST --data-binary pppp "http://127.0.0.1:$vport/v1/tx/sendTX?execerName=user.test")"
echo "=== raw libsecp256k1 keygen + sign, 2 threads"
"$build/bench/bench_ledger" --benchmark_filter='BM_RawSecp256k1KeygenSign/real_time/threads:2' \
  --benchmark_min_time=2 2>/dev/null | grep -E 'BM_'
echo "=== wrk: $conns connections, ${secs}s, POST /v1/tx/sendTX (100-byte body)"
wrk -t2 -c"$conns" -d"${secs}s" --latency -s "$work/post.lua" \
  "http://127.0.0.1:$vport/v1/tx/sendTX?execerName=user.test" | grep -E 'Requests/sec|Latency|Non-2xx|Socket errors|requests in|50%|99%'
echo "=== raw libsecp256k1 keygen + sign, 2 threads (again)"
"$build/bench/bench_ledger" --benchmark_filter='BM_RawSecp256k1KeygenSign/real_time/threads:2' \
  --benchmark_min_time=2 2>/dev/null | grep -E 'BM_'
