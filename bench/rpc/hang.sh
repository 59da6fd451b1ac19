#!/usr/bin/env bash
# bench/rpc/hang.sh [BUILD_DIR] [CALLS] [SECONDS]: CALLS node calls (default
# 1,000) hung at once on a node that accepts and never answers
# (bench/rpc/silent_node.py; jrpcTimeout = 3600), each from its own client
# connection (bench/http/hold_connections.py --pending). Measured in the same
# run, before the hang (the reference) and during it:
#   - vgate's thread count and resident memory (sampled every 0.2 s, the
#     largest value kept);
#   - latency of a 400 answer (GET /v1/block/getBlockHashByHeight without
#     height) and of a 1 kB static file (GET /static/bench.txt): wrk -t1 -c1
#     --latency for SECONDS (default 5) each, p50 and p99, and how many
#     answers came with another status (a 503 is no 400);
#   - how many hung calls reached the node, and how many were answered
#     anyway while it stayed silent (and with what status).
# vgate runs in run mode prod with its output appended to a file. Everything
# started here is stopped by its process id; loopback only.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${1:-build}" && pwd)
calls=${2:-1000}
secs=${3:-5}
bad_path=/v1/block/getBlockHashByHeight
static_path=/static/bench.txt
hold=$((4 * secs + 15))  # the hang outlasts the measurements below

source bench/lib.sh
bench_setup hang wrk curl
raise_nofile

node_port=$(free_port); vport=$(free_port)
/usr/bin/python3 bench/rpc/silent_node.py "$node_port" $((calls + 100)) $((hold + 30)) "$work/node.accepted" &
pids+=("$!")
wait_port "$node_port"

mkdir -p "$work/vgate/static"
head -c 1024 /dev/zero | tr '\0' 'v' > "$work/vgate/static/bench.txt"
start_vgate vgate "$vport" "http://127.0.0.1:$node_port" "$work/vgate.log" <<<"jrpcTimeout = 3600"
vpid=$vgate_pid
wait_port "$vport"

status() { curl -s -o /dev/null --max-time 10 -w '%{http_code}' "http://127.0.0.1:$vport$1"; }
[ "$(status "$bad_path")" = 400 ] || { echo "no 400 from $bad_path" >&2; exit 1; }
[ "$(status "$static_path")" = 200 ] || { echo "no static file at $static_path" >&2; exit 1; }

# Answers whose status is not the one expected (a 503 instead of the 400 or
# the file) are counted apart: their latency is not the figure sought.
cat > "$work/status.lua" <<'LUA'
function init(args) want = tonumber(args[1]); other = 0 end
function response(status, headers, body) if status ~= want then other = other + 1 end end
function done(summary, latency, requests)
  local n = 0
  for _, t in ipairs(threads) do n = n + t:get("other") end
  io.write(string.format("Other statuses: %d\n", n))
end
threads = {}
function setup(thread) table.insert(threads, thread) end
LUA

# latency NAME PATH STATUS: p50 and p99 (us), answers/s, answers with another
# status than STATUS, and socket errors.
declare -A fig
latency() {
  local out
  out=$(wrk -t1 -c1 -d"${secs}s" --latency -s "$work/status.lua" "http://127.0.0.1:$vport$2" -- "$3")
  fig[$1,p50]=$(wrk_percentile "$out" 50); fig[$1,p99]=$(wrk_percentile "$out" 99)
  fig[$1,rps]=$(wrk_rps "$out"); fig[$1,errors]=$(wrk_errors "$out")
  fig[$1,other]=$(awk '/^Other statuses/ {print $3}' <<<"$out")
}

echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
threads0=$(thread_count "$vpid"); rss0=$(rss_kb "$vpid")
latency idle400 "$bad_path" 400
latency idlestatic "$static_path" 200
threads1=$(thread_count "$vpid"); rss1=$(rss_kb "$vpid")

# Largest thread count and resident memory from now on, every 0.2 s (bounded).
(for _ in $(seq $((hold * 5))); do
   [ -r "/proc/$vpid/status" ] || break
   echo "$(thread_count "$vpid") $(rss_kb "$vpid")"
   sleep 0.2
 done) > "$work/samples" &
pids+=("$!")

/usr/bin/python3 bench/http/hold_connections.py "$vport" "$calls" "$hold" /v1/block/getLastHeader --pending > "$work/hold.out" &
hpid=$!; pids+=("$hpid")
for _ in $(seq 600); do grep -q ready "$work/hold.out" 2>/dev/null && break; sleep 0.05; done
grep -q ready "$work/hold.out" || { still_running vgate "$vpid"; echo "the calls were not all sent" >&2; exit 1; }
sleep 2
still_running "vgate with $calls hung calls" "$vpid"
accepted=$(cat "$work/node.accepted")
threads_hung=$(thread_count "$vpid"); rss_hung=$(rss_kb "$vpid")
hung_status="400 path: $(status "$bad_path"), static file: $(status "$static_path")"
latency hung400 "$bad_path" 400
latency hungstatic "$static_path" 200
still_running "vgate after the probes during the hang" "$vpid"
wait "$hpid" || true  # prints what was answered during the hold, then closes the calls
answered=$(grep '^answered' "$work/hold.out" || echo "answered ?")
read -r max_threads max_rss < <(awk '$1 > t {t = $1} $2 > r {r = $2} END {print t, r}' "$work/samples")

mb() { awk -v k="$1" 'BEGIN {printf "%.1f", k / 1024}'; }
ms() { awk -v u="$1" 'BEGIN {printf "%.2f", u / 1000}'; }
echo
echo "$calls node calls hung at once (wrk runs of ${secs}s, 1 connection):"
echo "| measure | before the hang | during the hang | during / before | aim |"
echo "|---|---|---|---|---|"
echo "| vgate threads (largest sampled) | $threads0 (after the 400/static runs: $threads1) | $threads_hung ($max_threads) | $(awk -v a="$max_threads" -v b="$threads0" 'BEGIN {printf "%.2f", a / b}') | unchanged |"
echo "| vgate resident memory, MB (largest sampled) | $(mb "$rss0") ($(mb "$rss1")) | $(mb "$rss_hung") ($(mb "$max_rss")) | $(awk -v a="$max_rss" -v b="$rss1" 'BEGIN {printf "%.2f", a / b}') | <= 64 MB |"
for k in 400 static; do
  echo "| $k answer p50 / p99, ms | $(ms "${fig[idle$k,p50]}") / $(ms "${fig[idle$k,p99]}") | $(ms "${fig[hung$k,p50]}") / $(ms "${fig[hung$k,p99]}") | $(awk -v a="${fig[hung$k,p99]}" -v b="${fig[idle$k,p99]}" 'BEGIN {printf "%.2f", a / b}') (p99) | p99 <= 10 ms |"
  echo "| $k answers/s (other statuses, socket errors) | ${fig[idle$k,rps]} (${fig[idle$k,other]}, ${fig[idle$k,errors]}) | ${fig[hung$k,rps]} (${fig[hung$k,other]}, ${fig[hung$k,errors]}) | | 0 other |"
done
echo
echo "one answer each during the hang (curl): $hung_status"
echo "node connections accepted during the hang: $accepted"
echo "hung calls $answered (an answer while the node was silent; the rest still waited)"
echo "vgate log lines during the run: $(wc -l < "$work/vgate.log")"
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
