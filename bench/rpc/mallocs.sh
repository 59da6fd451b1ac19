#!/usr/bin/env bash
# bench/rpc/mallocs.sh [BUILD_DIR] [CONNECTIONS] [SECONDS]: calls to malloc per
# forwarded request (GET /v1/block/getLastHeader, wrk -t2, default 64
# connections, in front of an nginx fake node, vgate's output to /dev/null).
# perf counts them through an uprobe on glibc's malloc, which the script adds
# and removes again (needs root); the rate is wrk's of the same seconds.
# RECORD=FILE also keeps perf's record of each call with its stack in FILE
# (read it with perf script). Loopback only.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${1:-build}" && pwd)
conns=${2:-64}
secs=${3:-3}
source bench/lib.sh
bench_setup mallocs nginx wrk perf
raise_nofile
threads=$(wrk_threads "$conns")
libc=$(ldd "$build/vgate" | awk '/libc\.so/ {print $3}')
event=probe_libc:malloc
perf probe -q -d "$event" 2>/dev/null || true
perf probe -q -x "$libc" malloc
trap 'perf probe -q -d "$event" 2>/dev/null || true; bench_cleanup' EXIT
start_forwarding /dev/null
url=http://127.0.0.1:$vport/v1/block/getLastHeader

wrk -t"$threads" -c"$conns" -d1s "$url" > /dev/null
perf stat -e "$event" -x, -o "$work/stat" -p "$vpid" -- sleep "$secs" &
stat_pid=$!
out=$(wrk -t"$threads" -c"$conns" -d"${secs}s" "$url")
wait "$stat_pid" || true
still_running vgate "$vpid"
req=$(wrk_requests "$out")
awk -F, -v r="$req" -v c="$conns" '/^[0-9]/ {printf "%.2f mallocs per request (%d requests, %d connections)\n", $1 / r, r, c}' \
  "$work/stat"

if [ -n "${RECORD:-}" ]; then
  perf record -q -e "$event" --call-graph=dwarf,16384 -o "$RECORD" -p "$vpid" -- sleep 1 > /dev/null 2>&1 &
  rec_pid=$!
  wrk -t"$threads" -c"$conns" -d1s "$url" > /dev/null
  wait "$rec_pid" || true
fi
