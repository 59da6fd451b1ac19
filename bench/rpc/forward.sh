#!/usr/bin/env bash
# bench/rpc/forward.sh [BUILD_DIR] [SECONDS]: node calls through vgate next to
# nginx proxy_pass (upstream keep-alive) in front of the same fake node, in
# the same run, ROUNDS times (default 2; the order of the targets is reversed
# in every second round):
#   1. median latency at 1 connection: vgate, and nginx proxy_pass, against
#      calling the node directly (with AWAKE_CPUS set, a list of CPUs as
#      taskset -c takes it, those CPUs are kept from halting while it is
#      measured: see keep_awake in bench/lib.sh);
#   2. GET /v1/block/getLastHeader at 64, 256 and 1,024 connections: req/s,
#      non-2xx answers, socket errors, and CPU time per request of vgate and of
#      the proxy's nginx workers (utime + stime from /proc over the requests);
#   3. GET /v1/block/getBlockList (10 blocks of 50 transactions, detail) from a
#      canned answer, BLOCK_CONNS connections (default 16);
#   4. a node that answers every call after 100 ms, 500 clients: good answers
#      per second and errors.
# The fast node and the proxy are two nginx instances, so the proxy's CPU is
# read alone. vgate runs once with its output appended to a file (as an
# operator keeps it) and once with it sent to /dev/null (OUTPUTS="file null";
# either alone also works, and "info" is one more: LogLevel = info, output to
# /dev/null); the file's growth per request is reported.
# The slow node is `bench_ledger --fast-node PORT 100 FILE` from BENCH_BIN
# (default BUILD_DIR/bench). Everything started here is stopped by its
# process id; loopback only.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${1:-build}" && pwd)
secs=${2:-10}
rounds=${ROUNDS:-2}
outputs=${OUTPUTS:-file null}
block_conns=${BLOCK_CONNS:-16}
slow_pool=${SLOW_POOL:-256}  # PoolConnections of one more slow-node vgate (builds without it ignore it)
bench_bin=${BENCH_BIN:-$build/bench}
path=/v1/block/getLastHeader
blocks_path='/v1/block/getBlockList?startHeight=0&endHeight=9&detail=true'

source bench/lib.sh
bench_setup rpc wrk nginx curl
raise_nofile
[ -x "$bench_bin/bench_ledger" ] || { echo "missing $bench_bin/bench_ledger (a -DVG_BENCH=ON build; or set BENCH_BIN)" >&2; exit 1; }
tick=$(getconf CLK_TCK)

node_port=$(free_port); blocks_port=$(free_port); slow_port=$(free_port)
proxy_port=$(free_port); proxy_blocks_port=$(free_port); proxy_slow_port=$(free_port)
answer='{"id":0,"result":{"version":0,"parentHash":"0x9a8b7c6d5e4f30211203f4e5d6c7b8a99a8b7c6d5e4f30211203f4e5d6c7b8a9","txHash":"0x1f2e3d4c5b6a79881f2e3d4c5b6a79881f2e3d4c5b6a79881f2e3d4c5b6a7988","stateHash":"0x0a1b2c3d4e5f60710a1b2c3d4e5f60710a1b2c3d4e5f60710a1b2c3d4e5f6071","height":123456,"blockTime":1600000000,"txCount":12,"hash":"0xfedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210"},"error":null}'
mkdir -p "$work/answers"
chmod 755 "$work" "$work/answers"  # nginx's workers run as another user
printf '%s' "$answer" > "$work/answers/header.json"
/usr/bin/python3 bench/rpc/blocks_answer.py 10 50 > "$work/answers/blocks.json"

# The fast node: canned answers. nginx's static files refuse POST with 405;
# the error page turns that into the file itself, served as a GET.
start_nginx 2 node <<CONF
  server {
    listen 127.0.0.1:$node_port;
    default_type application/json;
    location / { return 200 '$answer'; }
  }
  server {
    listen 127.0.0.1:$blocks_port;
    root $work/answers;
    default_type application/json;
    location / { try_files /blocks.json =404; error_page 405 =200 /blocks.json; }
  }
CONF
# The slow node: every answer after 100 ms, one thread per connection.
"$bench_bin/bench_ledger" --fast-node "$slow_port" 100 "$work/answers/header.json" &
pids+=("$!")
# The reference proxy: its own nginx, as many workers as vgate has I/O threads,
# an idle keep-alive pool large enough that it never closes node connections,
# and no temporary files for the large block list.
start_nginx 2 proxy <<CONF
  upstream node { server 127.0.0.1:$node_port; keepalive 1024; }
  upstream blocks { server 127.0.0.1:$blocks_port; keepalive 1024; }
  upstream slow { server 127.0.0.1:$slow_port; keepalive 1024; }
  proxy_http_version 1.1;
  proxy_set_header Connection "";
  proxy_max_temp_file_size 0;
  server { listen 127.0.0.1:$proxy_port; location / { proxy_pass http://node; } }
  server { listen 127.0.0.1:$proxy_blocks_port; location / { proxy_pass http://blocks; } }
  server { listen 127.0.0.1:$proxy_slow_port; location / { proxy_pass http://slow; } }
CONF
proxy_master=$nginx_pid
for p in $node_port $blocks_port $slow_port $proxy_port $proxy_blocks_port $proxy_slow_port; do wait_port "$p"; done
proxy_workers=$(children "$proxy_master")

# One vgate per node and output: port[NAME], pid[NAME], log[NAME].
declare -A port pid log
add_vgate() {  # NAME NODE_PORT OUTPUT [extra configuration line]
  port[$1]=$(free_port)
  local extra=${4:-}
  if [ "$3" = file ]; then log[$1]="$work/$1.log"; : > "${log[$1]}"; else log[$1]=/dev/null; fi
  [ "$3" = info ] && extra=$'LogLevel = info\n'"$extra"
  start_vgate "$1" "${port[$1]}" "http://127.0.0.1:$2" "${log[$1]}" <<<"$extra"
  pid[$1]=$vgate_pid
}
for o in $outputs; do
  add_vgate "fast-$o" "$node_port" "$o"
  add_vgate "blocks-$o" "$blocks_port" "$o"
  add_vgate "slow-$o" "$slow_port" "$o"
done
add_vgate slow-pool "$slow_port" file "PoolConnections = $slow_pool"
for name in "${!port[@]}"; do wait_port "${port[$name]}"; done

expect() {  # NAME URL TEXT: two answers on fresh connections that must hold TEXT
  local body i
  for i in 1 2; do
    body=$(curl -s --max-time 10 "$2") || true
    case "$body" in
      *"$3"*) ;;
      *) echo "unexpected answer $i from $1 ($2): ${body:0:300}" >&2
         [ -n "${pid[$1]:-}" ] && ! kill -0 "${pid[$1]}" 2>/dev/null && echo "$1 has ended" >&2
         [ -n "${log[$1]:-}" ] && [ "${log[$1]}" != /dev/null ] && tail -3 "${log[$1]}" | cut -c1-300 >&2
         exit 1 ;;
    esac
  done
}
for o in $outputs; do
  expect "fast-$o" "http://127.0.0.1:${port[fast-$o]}$path" '"height": 123456'
  expect "slow-$o" "http://127.0.0.1:${port[slow-$o]}$path" '"height": 123456'
  expect "blocks-$o" "http://127.0.0.1:${port[blocks-$o]}$blocks_path" '"receipts"'
done
expect slow-pool "http://127.0.0.1:${port[slow-pool]}$path" '"height": 123456'
expect "nginx proxy" "http://127.0.0.1:$proxy_blocks_port$blocks_path" '"recipts"'

echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg); $rounds rounds, ${secs}s per wrk run"
echo "vgate: $build/vgate; outputs: $outputs"
echo

# A failed node call is answered 200 with the error text, which wrk counts as
# a success: the slow-node runs check every 2xx answer for the header's
# height (a Lua check is cheap at their rates), and vgate's error lines are
# counted in the runs that keep its output (the first error lines of each
# run are shown at the end).
cat > "$work/check.lua" <<'LUA'
local threads = {}
function setup(thread) table.insert(threads, thread) end
function init(args) bad = 0 end
function response(status, headers, body)
  if status < 300 and not string.find(body, "123456", 1, true) then bad = bad + 1 end
end
function done(summary, latency, requests)
  local n = 0
  for _, t in ipairs(threads) do n = n + t:get("bad") end
  io.write(string.format("Bad answers: %d\n", n))
end
LUA

# run LABEL URL CONNS CPU_PIDS LOG [wrk options]: one wrk run, one result row:
# req/s, good answers/s (2xx, no error answer), non-2xx, socket errors, error
# answers (2xx without the header by the Lua check, or vgate's error log
# lines; "?" when neither is known),
# CPU time per request of CPU_PIDS, bytes vgate wrote to LOG per request.
results="$work/results"
run() {
  local label=$1 url=$2 conns=$3 cpu_pids=$4 logf=$5 out t0 t1 lb=0 req rps bad
  shift 5
  t0=$(cpu_ticks $cpu_pids)
  out=$(wrk -t2 -c"$conns" -d"${secs}s" "$@" "$url")
  still_running "$label, $conns connections" $cpu_pids
  t1=$(cpu_ticks $cpu_pids)
  bad=$(awk '/^Bad answers/ {print $3}' <<<"$out")
  if [ "$logf" != /dev/null ]; then
    lb=$(stat -c %s "$logf")
    [ -n "$bad" ] || bad=$(grep -c 'msg="rpc.Call have err' "$logf" || true)
    grep 'lvl=eror' "$logf" | head -3 | sed "s/^/round $round, $label, $conns connections: /" | cut -c1-400 >> "$work/errors" || true
    : > "$logf"
  fi
  req=$(wrk_requests "$out"); rps=$(wrk_rps "$out")
  awk -v r="$round" -v l="$label" -v c="$conns" -v rps="$rps" -v req="$req" -v n2="$(wrk_non2xx "$out")" \
      -v err="$(wrk_errors "$out")" -v bad="${bad:--1}" -v cpu="$((t1 - t0))" -v tk="$tick" -v lb="$lb" 'BEGIN {
    failed = (bad < 0) ? n2 : n2 + bad
    good = (req > 0) ? rps * (req - failed) / req : 0
    printf "%s\t%s\t%s\t%.0f\t%.0f\t%d\t%d\t%s\t%.1f\t%.0f\n", r, l, c, rps, good, n2, err,
      (bad < 0 ? "?" : bad), (req > 0 ? cpu * 1e6 / tk / req : 0), (req > 0 ? lb / req : 0) }' | tee -a "$results"
}
latency() {  # URL: median at 1 connection, microseconds
  wrk_percentile "$(wrk -t1 -c1 -d"${secs}s" --latency "$1")" 50
}
order() { if [ $((round % 2)) = 0 ]; then printf '%s\n' "$@" | tac; else printf '%s\n' "$@"; fi; }

printf 'round\ttarget\tconnections\treq/s\tgood/s\tnon-2xx\tsocket errors\terror answers\tCPU us/req\tlog B/req\n' | tee "$results"
declare -A lat
for round in $(seq "$rounds"); do
  [ -n "${AWAKE_CPUS:-}" ] && keep_awake "$AWAKE_CPUS"
  for o in $outputs; do lat[$round,$o]=$(latency "http://127.0.0.1:${port[fast-$o]}$path"); done
  lat[$round,node]=$(latency "http://127.0.0.1:$node_port$path")
  lat[$round,proxy]=$(latency "http://127.0.0.1:$proxy_port$path")
  [ -n "${AWAKE_CPUS:-}" ] && stop_awake

  for conns in 64 256 1024; do
    for t in $(order $outputs nginx); do
      if [ "$t" = nginx ]; then
        url="http://127.0.0.1:$proxy_port$path"; cpu=$proxy_workers; logf=/dev/null
      else
        url="http://127.0.0.1:${port[fast-$t]}$path"; cpu=${pid[fast-$t]}; logf=${log[fast-$t]}
      fi
      wrk -t2 -c"$conns" -d2s "$url" > /dev/null  # warm-up (connections, threads, pools)
      [ "$logf" != /dev/null ] && : > "$logf"
      if [ -n "${PERF_OUT:-}" ] && [ "$t" = file ] && [ "$conns" = 64 ] && [ "$round" = 1 ]; then
        perf record -g -o "$PERF_OUT" -p "$cpu" -- sleep "$secs" > /dev/null 2>&1 &
        perf_pid=$!
        run "getLastHeader $t" "$url" "$conns" "$cpu" "$logf"
        wait "$perf_pid" || true
      else
        run "getLastHeader $t" "$url" "$conns" "$cpu" "$logf"
      fi
    done
  done

  for t in $(order $outputs nginx); do
    if [ "$t" = nginx ]; then
      run "getBlockList nginx" "http://127.0.0.1:$proxy_blocks_port$blocks_path" "$block_conns" "$proxy_workers" /dev/null --timeout 10s
    else
      run "getBlockList $t" "http://127.0.0.1:${port[blocks-$t]}$blocks_path" "$block_conns" "${pid[blocks-$t]}" "${log[blocks-$t]}" --timeout 10s
    fi
  done

  for t in $(order $outputs pool nginx); do
    if [ "$t" = nginx ]; then
      run "slow node nginx" "http://127.0.0.1:$proxy_slow_port$path" 500 "$proxy_workers" /dev/null --timeout 10s -s "$work/check.lua"
    else
      run "slow node $t" "http://127.0.0.1:${port[slow-$t]}$path" 500 "${pid[slow-$t]}" "${log[slow-$t]}" --timeout 10s -s "$work/check.lua"
    fi
  done
done

echo
echo "Median latency at 1 connection (us)${AWAKE_CPUS:+, CPUs $AWAKE_CPUS kept awake}:"
echo "| round | node directly | nginx proxy_pass | added | $(for o in $outputs; do printf 'vgate (%s) | added |' "$o"; done)"
for round in $(seq "$rounds"); do
  printf '| %s | %s | %s | %s |' "$round" "${lat[$round,node]}" "${lat[$round,proxy]}" "$((lat[$round,proxy] - lat[$round,node]))"
  for o in $outputs; do printf ' %s | %s |' "${lat[$round,$o]}" "$((lat[$round,$o] - lat[$round,node]))"; done
  echo
done

echo
echo "Against nginx in the same round (vgate / nginx: req/s, good answers/s, CPU per request):"
awk -F'\t' 'NR > 1 {
    split($2, w, " "); t = w[length(w)]; test = $2; sub(/ [^ ]+$/, "", test)
    k = $1 SUBSEP test SUBSEP $3
    if (t == "nginx") { nr[k] = $4; ng[k] = $5; nc[k] = $9 } else { rows[++n] = $0 }
  }
  END {
    print "| round | test | connections | vgate output | req/s ratio | good/s ratio | CPU/req ratio | non-2xx | socket errors | error answers |"
    print "|---|---|---|---|---|---|---|---|---|---|"
    for (i = 1; i <= n; i++) {
      split(rows[i], f, "\t"); split(f[2], w, " "); t = w[length(w)]; test = f[2]; sub(/ [^ ]+$/, "", test)
      k = f[1] SUBSEP test SUBSEP f[3]
      printf "| %s | %s | %s | %s | %.2f | %.2f | %.2f | %s | %s | %s |\n", f[1], test, f[3], t,
        nr[k] ? f[4] / nr[k] : 0, ng[k] ? f[5] / ng[k] : 0, nc[k] ? f[9] / nc[k] : 0, f[6], f[7], f[8]
    }
  }' "$results"
echo
echo "vgate threads and resident memory at the end:"
for name in $(printf '%s\n' "${!pid[@]}" | sort); do
  echo "  $name: $(thread_count "${pid[$name]}") threads, $(awk -v k="$(rss_kb "${pid[$name]}")" 'BEGIN {printf "%.1f", k / 1024}') MB"
done
if [ -s "$work/errors" ]; then
  echo "error lines in vgate's output (at most 3 per run):"
  cat "$work/errors"
fi
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"

if [ -x "$bench_bin/bench_rpc" ]; then
  echo "one call through the client and call context, in process (logs to /dev/null):"
  if ! VG_BENCH_NODE_URL="http://127.0.0.1:$node_port" timeout 60 "$bench_bin/bench_rpc" \
      --benchmark_filter=GetLastHeaderCall --benchmark_out="$work/call.json" --benchmark_out_format=json \
      > /dev/null 2>&1; then
    echo "  no figure: bench_rpc failed or did not finish within 60 s"
  else
    /usr/bin/python3 -c 'import json,sys; b=json.load(open(sys.argv[1]))["benchmarks"][0]; print("  %.1f us real, %.1f us CPU per call" % (b["real_time"], b["cpu_time"]))' "$work/call.json"
  fi
fi
