#!/usr/bin/env bash
# bench/rpc/forward_tls.sh [BUILD_DIR] [SECONDS]: GET /v1/block/getLastHeader
# over TLS with keep-alive, vgate (TLSCertFile/TLSKeyFile) next to nginx
# terminating TLS with proxy_pass (upstream keep-alive) to the same fake node,
# in the same run, ROUNDS times (default 2; the order of the two is reversed in
# every second round), at 64 and 256 connections (CONNS): req/s, socket
# errors, non-2xx answers and CPU time per request of vgate and of the proxy's
# nginx workers. Both terminate TLS 1.3 with the same self-signed P-256 pair
# made here with openssl; wrk negotiates the same cipher with both. For
# reference, the same pair over plain HTTP in the same run (vgate-plain, and
# the same nginx on another port: nginx-plain).
#
# Pinned: the server under test (vgate, then nginx: each alone is loaded in
# its turn) on SERVER_CPUS (default 8-9), wrk and the fake node on LOAD_CPUS
# (default 4-5). vgate has 2 I/O threads, nginx 2 workers. vgate's output is
# appended to a file, as an operator keeps it (OUTPUT=null: /dev/null).
# PERF_OUT=FILE records `perf record -g` of each server in the first round's
# first run (FILE.vgate, FILE.nginx).
# Everything started here is stopped by its process id; loopback only.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${1:-build}" && pwd)
secs=${2:-10}
rounds=${ROUNDS:-2}
conns_list=${CONNS:-64 256}
server_cpus=${SERVER_CPUS:-8-9}
load_cpus=${LOAD_CPUS:-4-5}
path=/v1/block/getLastHeader

source bench/lib.sh
bench_setup tls wrk nginx curl openssl taskset
raise_nofile
tick=$(getconf CLK_TCK)
# pin CPUS: this shell's CPUs, and so those of what it starts next.
pin() { taskset -cp "$1" $$ > /dev/null; }

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=127.0.0.1 \
  -addext subjectAltName=IP:127.0.0.1 -days 2 -keyout "$work/key.pem" -out "$work/cert.pem" 2> /dev/null
chmod 755 "$work"
chmod 644 "$work/key.pem" "$work/cert.pem"  # nginx's workers run as another user

node_port=$(free_port); proxy_port=$(free_port); vport=$(free_port)
proxy_plain_port=$(free_port); vplain_port=$(free_port)
answer='{"id":0,"result":{"version":0,"parentHash":"0x9a8b7c6d5e4f30211203f4e5d6c7b8a99a8b7c6d5e4f30211203f4e5d6c7b8a9","txHash":"0x1f2e3d4c5b6a79881f2e3d4c5b6a79881f2e3d4c5b6a79881f2e3d4c5b6a7988","stateHash":"0x0a1b2c3d4e5f60710a1b2c3d4e5f60710a1b2c3d4e5f60710a1b2c3d4e5f6071","height":123456,"blockTime":1600000000,"txCount":12,"hash":"0xfedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210"},"error":null}'

pin "$load_cpus"
start_nginx 2 node <<CONF
  server { listen 127.0.0.1:$node_port backlog=4096; default_type application/json; location / { return 200 '$answer'; } }
CONF
pin "$server_cpus"
start_nginx 2 proxy <<CONF
  upstream node { server 127.0.0.1:$node_port; keepalive 1024; }
  proxy_http_version 1.1;
  proxy_set_header Connection "";
  ssl_protocols TLSv1.2 TLSv1.3;
  ssl_prefer_server_ciphers on;
  server { listen 127.0.0.1:$proxy_plain_port backlog=4096; location / { proxy_pass http://node; } }
  server {
    listen 127.0.0.1:$proxy_port ssl backlog=4096;
    ssl_certificate $work/cert.pem;
    ssl_certificate_key $work/key.pem;
    location / { proxy_pass http://node; }
  }
CONF
proxy_master=$nginx_pid
if [ "${OUTPUT:-file}" = null ]; then vlog=/dev/null; else vlog=$work/v.log; : > "$vlog"; fi
start_vgate v "$vport" "http://127.0.0.1:$node_port" "$vlog" <<CONF
TLSCertFile = $work/cert.pem
TLSKeyFile = $work/key.pem
CONF
vpid=$vgate_pid
vplain_log=/dev/null
[ "$vlog" != /dev/null ] && vplain_log=$work/vplain.log
start_vgate vplain "$vplain_port" "http://127.0.0.1:$node_port" "$vplain_log" < /dev/null
vplain_pid=$vgate_pid
pin "$load_cpus"
for p in $node_port $proxy_port $vport $proxy_plain_port $vplain_port; do wait_port "$p"; done
sleep 0.5
workers=$(children "$proxy_master")

for p in $vport $proxy_port; do
  body=$(curl -s --max-time 10 --cacert "$work/cert.pem" "https://127.0.0.1:$p$path") || true
  case "$body" in *123456*) ;; *) echo "unexpected answer on port $p: ${body:0:300}" >&2; exit 1 ;; esac
done
proto() {  # PORT: the TLS version and cipher a client gets
  openssl s_client -connect "127.0.0.1:$1" < /dev/null 2> /dev/null | awk '/^New, / {print $2, $NF}'
}
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg); $rounds rounds, ${secs}s per wrk run"
echo "vgate: $build/vgate ($(proto "$vport")), nginx $(nginx -v 2>&1 | sed 's/.*\///') ($(proto "$proxy_port"))"
echo "servers on CPUs $server_cpus, wrk and the fake node on $load_cpus"
echo

results="$work/results"
printf 'round\ttarget\tconnections\treq/s\tnon-2xx\tsocket errors\tCPU us/req\n' | tee "$results"
for round in $(seq "$rounds"); do
  for conns in $conns_list; do
    targets="vgate nginx vgate-plain nginx-plain"
    [ $((round % 2)) = 0 ] && targets="nginx-plain vgate-plain nginx vgate"
    for t in $targets; do
      case $t in
        nginx) url="https://127.0.0.1:$proxy_port$path"; cpu=$workers ;;
        vgate) url="https://127.0.0.1:$vport$path"; cpu=$vpid ;;
        nginx-plain) url="http://127.0.0.1:$proxy_plain_port$path"; cpu=$workers ;;
        vgate-plain) url="http://127.0.0.1:$vplain_port$path"; cpu=$vplain_pid ;;
      esac
      wrk -t2 -c"$conns" -d2s "$url" > /dev/null  # warm-up: connections and handshakes, pools
      [ "$vlog" != /dev/null ] && : > "$vlog" && : > "$vplain_log"
      t0=$(cpu_ticks $cpu)
      perf_pid=
      if [ -n "${PERF_OUT:-}" ] && [ "$round" = 1 ] && [ "$conns" = "${conns_list%% *}" ]; then
        perf record -g -o "$PERF_OUT.$t" -p "${cpu// /,}" -- sleep "$secs" > /dev/null 2>&1 &
        perf_pid=$!
      fi
      out=$(wrk -t2 -c"$conns" -d"${secs}s" "$url")
      [ -n "$perf_pid" ] && { wait "$perf_pid" || true; }
      still_running "$t, $conns connections" $cpu
      t1=$(cpu_ticks $cpu)
      req=$(wrk_requests "$out")
      awk -v r="$round" -v t="$t" -v c="$conns" -v rps="$(wrk_rps "$out")" -v req="$req" \
          -v n2="$(wrk_non2xx "$out")" -v err="$(wrk_errors "$out")" -v cpu="$((t1 - t0))" -v tk="$tick" 'BEGIN {
        printf "%s\t%s\t%s\t%.0f\t%d\t%d\t%.1f\n", r, t, c, rps, n2, err, (req > 0 ? cpu * 1e6 / tk / req : 0) }' \
        | tee -a "$results"
    done
  done
done

echo
echo "vgate / nginx in the same round, over TLS and (for reference) plain HTTP:"
echo "| round | connections | TLS req/s ratio | TLS CPU/req ratio | plain req/s ratio | plain CPU/req ratio |"
echo "|---|---|---|---|---|---|"
awk -F'\t' 'NR > 1 { k = $1 SUBSEP $3; r[$2, k] = $4; c[$2, k] = $7; if ($2 == "vgate") keys[++n] = k }
  function q(a, b) { return b ? a / b : 0 }
  END { for (i = 1; i <= n; i++) { k = keys[i]; split(k, f, SUBSEP)
    printf "| %s | %s | %.2f | %.2f | %.2f | %.2f |\n", f[1], f[2], q(r["vgate", k], r["nginx", k]),
      q(c["vgate", k], c["nginx", k]), q(r["vgate-plain", k], r["nginx-plain", k]), q(c["vgate-plain", k], c["nginx-plain", k]) } }' "$results"
echo "vgate at the end: $(thread_count "$vpid") threads, $(awk -v k="$(rss_kb "$vpid")" 'BEGIN {printf "%.1f", k / 1024}') MB"

# Memory of idle TLS connections: HOLD_CONNS (default 2,000) kept-alive
# connections after one request each, resident memory added per connection
# (vgate; nginx's workers summed).
hold=${HOLD_CONNS:-2000}
rss_sum() { local p s=0; for p in "$@"; do s=$((s + $(rss_kb "$p"))); done; echo "$s"; }
echo
echo "resident memory added by $hold idle TLS connections (one request each):"
for t in vgate nginx; do
  if [ "$t" = nginx ]; then port=$proxy_port; mem=$workers; else port=$vport; mem=$vpid; fi
  before=$(rss_sum $mem)
  /usr/bin/python3 bench/http/hold_connections.py "$port" "$hold" 30 "$path" --tls > "$work/hold" &
  holder=$!
  for _ in $(seq 600); do grep -q ready "$work/hold" 2> /dev/null && break; sleep 0.1; done
  grep -q ready "$work/hold" || { echo "the connections to $t were not all answered" >&2; exit 1; }
  after=$(rss_sum $mem)
  kill "$holder" 2> /dev/null || true; wait "$holder" 2> /dev/null || true
  awk -v t="$t" -v b="$before" -v a="$after" -v n="$hold" 'BEGIN {
    printf "  %s: %.1f -> %.1f MB, %.1f KB per connection\n", t, b / 1024, a / 1024, (a - b) / n }'
done
[ "$vlog" != /dev/null ] && grep -c 'lvl=eror' "$vlog" | sed 's/^/error lines in the last run: /' || true
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
