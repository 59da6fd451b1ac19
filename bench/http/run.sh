#!/usr/bin/env bash
# bench/http/run.sh [BUILD_DIR] [SECONDS]: loopback throughput of vgate next to
# nginx, and vgate's resident memory idle and with 1,000 idle keep-alive
# connections. Both servers get the same number of worker threads/processes;
# wrk runs against each in turn, in the same run. Everything started here is
# stopped by its process id.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${1:-build}" && pwd)
secs=${2:-10}
conns=64
path=/v1/block/getBlockHashByHeight   # answered 400 (no height) without calling the node

source bench/lib.sh
bench_setup http wrk nginx
raise_nofile  # 10,000 held connections

# vgate: prod mode (compact JSON, no listings), node unreachable on a closed port.
vport=$(free_port); nport=$(free_port); kport=$(free_port); closed=$(free_port)
start_vgate vgate "$vport" "http://127.0.0.1:$closed" "$work/vgate.log" <<<"CopyRequestBody = true"
vpid=$vgate_pid
wait_port "$vport"
vthreads=2  # I/O threads of vgate (more are added only while actions block)

# nginx: same number of worker processes, a fixed 400, no access log.
start_nginx $vthreads <<CONF
  server {
    listen 127.0.0.1:$nport;
    location / { return 400; }
  }
  # nginx closes the connection after every 400; this one keeps it open, so it
  # is the stricter reference: an empty answer on a kept-alive connection.
  server {
    listen 127.0.0.1:$kport;
    location / { return 200 ""; }
  }
CONF
wait_port "$nport"; wait_port "$kport"

curl -s -o /dev/null -w "vgate  GET $path -> %{http_code}\n" "http://127.0.0.1:$vport$path"
curl -s -o /dev/null -w "nginx  GET $path -> %{http_code}\n" "http://127.0.0.1:$nport$path"
curl -s -o /dev/null -w "nginx keep-alive GET $path -> %{http_code}\n" "http://127.0.0.1:$kport$path"

idle_rss=$(rss_kb "$vpid")

rps() { awk '/^Requests\/sec/ {print $2}' <<<"$1"; }
run_wrk() { wrk -t2 -c"$conns" -d"${secs}s" --latency "http://127.0.0.1:$1$path"; }

echo "=== wrk -t2 -c$conns -d${secs}s against vgate"
vout=$(run_wrk "$vport") || true; echo "$vout"
still_running "vgate after the 64-connection run" "$vpid"
echo "=== wrk -t2 -c$conns -d${secs}s against nginx ($vthreads workers, return 400: closes each connection)"
nout=$(run_wrk "$nport"); echo "$nout"
echo "=== wrk -t2 -c$conns -d${secs}s against nginx ($vthreads workers, empty 200, keep-alive)"
kout=$(run_wrk "$kport"); echo "$kout"
# Second round, reversed order, to even out warm-up and machine noise.
kout2=$(run_wrk "$kport"); nout2=$(run_wrk "$nport"); vout2=$(run_wrk "$vport") || true
still_running "vgate after the second 64-connection run" "$vpid"

after_rss=$(rss_kb "$vpid")
# held_rss N: vgate's resident memory ($held, kB) while N idle keep-alive
# connections, each after one answer, are held open.
held_rss() {
  local hpid
  /usr/bin/python3 bench/http/hold_connections.py "$vport" "$1" 60 "$path" > "$work/hold.out" &
  hpid=$!; pids+=("$hpid")
  for _ in $(seq 1200); do grep -q ready "$work/hold.out" 2>/dev/null && break; sleep 0.05; done
  grep -q ready "$work/hold.out" || { still_running vgate "$vpid"; echo "$1 connections not ready" >&2; exit 1; }
  sleep 1
  still_running "vgate with $1 connections" "$vpid"
  held=$(rss_kb "$vpid")
  kill "$hpid" 2>/dev/null || true
  wait "$hpid" 2>/dev/null || true
  sleep 1
}
held_rss 1000; held_rss_1k=$held
held_rss 10000; held_rss_10k=$held
v1=$(rps "$vout"); n1=$(rps "$nout"); k1=$(rps "$kout"); v2=$(rps "$vout2"); n2=$(rps "$nout2"); k2=$(rps "$kout2")
echo
echo "| measure | vgate 400 | nginx 400 (closes) | ratio | nginx empty 200 (keep-alive) | ratio |"
echo "|---|---|---|---|---|---|"
for r in 1 2; do
  if [ $r = 1 ]; then v=$v1 n=$n1 k=$k1; else v=$v2 n=$n2 k=$k2; fi
  awk -v r="$r" -v v="$v" -v n="$n" -v k="$k" \
    'BEGIN { printf "| requests/s, round %d | %.0f | %.0f | %.2f | %.0f | %.2f |\n", r, v, n, v / n, k, v / k }'
done
echo "socket errors, vgate rounds 1 and 2: $(wrk_errors "$vout"), $(wrk_errors "$vout2")"
echo
mem_row() { awk -v l="$1" -v k="$2" -v r="$idle_rss" 'BEGIN {printf "| %s | %.1f | %.2f |\n", l, k / 1024, k / r}'; }
echo "| vgate resident memory | MB | / idle, fresh |"
echo "|---|---|---|"
mem_row "idle, fresh" "$idle_rss"
mem_row "idle, after the load" "$after_rss"
mem_row "1,000 idle keep-alive connections" "$held_rss_1k"
mem_row "10,000 idle keep-alive connections" "$held_rss_10k"
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
