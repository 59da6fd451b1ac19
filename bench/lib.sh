# Shared steps of the bench scripts; sourced from the repository root.

# bench_setup NAME TOOL...: checks that the tools exist, makes the scratch
# folder $work, and on exit stops every process id in $pids and removes $work.
bench_setup() {
  local name=$1 tool
  shift
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/setup.sh --no-build" >&2; exit 1; }
  done
  work=$(mktemp -d "/tmp/vg-bench-$name.XXXXXX")
  pids=()
  trap bench_cleanup EXIT
  trap 'exit 143' TERM INT  # so that a stopped run cleans up too
}

bench_cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}

source scripts/loopback.sh

# keep_awake CPUS: one busy loop at SCHED_IDLE on each CPU of CPUS (a list as
# taskset -c takes it: "7-14" or "2,4,6"), its process ids in $awake_pids;
# stop_awake ends them. An idle CPU of a virtual machine halts, and the wake-up
# that a request's arrival then takes (the hypervisor's) counts in a latency
# of one connection as much as the servers' own work; a loop at SCHED_IDLE
# keeps the CPU running and yields at once to any other task.
keep_awake() {
  local part c
  awake_pids=()
  for part in ${1//,/ }; do
    for c in $(seq "${part%-*}" "${part#*-}"); do
      taskset -c "$c" chrt --idle 0 sh -c 'while :; do :; done' &
      awake_pids+=("$!"); pids+=("$!")
    done
  done
}
stop_awake() {
  local p
  for p in "${awake_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${awake_pids[@]}"; do wait "$p" 2>/dev/null || true; done
  awake_pids=()
}

# start_nginx WORKERS [NAME]: runs nginx in $work/NAME (default "nginx") with
# the given number of worker processes, no access log, and the http-level
# blocks read from stdin (servers, upstreams); its master's process id goes
# into $pids and $nginx_pid. Separate names give separate instances, so the
# CPU time of one (a proxy) can be read apart from another (its upstream).
# NGINX_WRAP, when set, is the command that runs nginx (a tool with its
# options, such as valgrind); nginx then runs without a master process, its
# worker being the process the tool watches.
start_nginx() {
  local dir="$work/${2:-nginx}"
  mkdir -p "$dir/logs"
  {
    cat <<CONF
worker_processes $1;
${NGINX_WRAP:+master_process off;}
daemon off;
pid $dir/nginx.pid;
error_log $dir/logs/error.log warn;
events { worker_connections 8192; }
http {
  access_log off;
  keepalive_requests 1000000;
  client_body_temp_path $dir/body;
  proxy_temp_path $dir/proxy;
  fastcgi_temp_path $dir/fastcgi;
  uwsgi_temp_path $dir/uwsgi;
  scgi_temp_path $dir/scgi;
CONF
    cat
    echo "}"
  } > "$dir/nginx.conf"
  ${NGINX_WRAP:-} nginx -p "$dir" -c "$dir/nginx.conf" -e "$dir/logs/error.log" &
  nginx_pid=$!
  pids+=("$nginx_pid")
}

# raise_nofile: the soft limit on open files up to the hard one (at most
# 65536), for this script and what it starts; the many-connection runs need
# more than the usual 1,024.
raise_nofile() {
  local hard
  hard=$(ulimit -Hn)
  [ "$hard" = unlimited ] && hard=65536
  [ "$hard" -gt 65536 ] && hard=65536
  ulimit -Sn "$hard"
}

# vgate_env: the environment that the systemd unit gives vgate
# (packaging/vgate.service), as NAME=VALUE words; BENCH_ENV replaces it when
# set (BENCH_ENV= runs vgate without it).
vgate_env() {
  if [ -n "${BENCH_ENV+set}" ]; then echo "$BENCH_ENV"; else unit_env; fi
}

# start_vgate NAME PORT NODE_URL OUTPUT: runs the vgate of $build in
# $work/NAME (run mode prod, loopback, the unit's environment) with its
# standard output and error appended to OUTPUT (a file, as an operator keeps
# it, or /dev/null); extra configuration lines come from stdin. Sets
# $vgate_pid and adds it to $pids. VGATE_WRAP, when set, is the command that
# runs vgate (a tool with its options, such as valgrind).
start_vgate() {
  local dir="$work/$1"
  mkdir -p "$dir/conf"
  {
    cat <<CONF
HTTPAddr = 127.0.0.1
HTTPPort = $2
RunMode = prod
jrpcAddr = $3
CONF
    cat
  } > "$dir/conf/app.conf"
  local env
  env=$(vgate_env)
  (cd "$dir" && exec env $env ${VGATE_WRAP:-} "$build/vgate" >> "$4" 2>&1) &
  vgate_pid=$!
  pids+=("$vgate_pid")
}

# still_running WHAT PID...: stops the script with a message when one of the
# processes has ended (a crash under load is a result, not a figure).
still_running() {
  local what=$1 p
  shift
  for p in "$@"; do
    kill -0 "$p" 2>/dev/null || { echo "$what (process $p) has ended; its output may say why" >&2; exit 1; }
  done
}

# The instruction counts of callgrind: the wrapper that runs a process under
# it, counting only once `callgrind_control -i on` says so (its record in
# FILE.*), and the instructions of every thread in the records of FILE.
callgrind_wrap() { echo "valgrind -q --tool=callgrind --instr-atstart=no --callgrind-out-file=$1"; }
callgrind_total() { cat "$1"* | awk '/^totals:/ {s += $2} END {print s + 0}'; }
# callgrind_zero PID: the process under callgrind counts from now, from zero.
# callgrind_per PID FILE N: its record dumped to FILE.*, the count over N.
callgrind_zero() {
  callgrind_control -i on "$1" > /dev/null 2>&1
  callgrind_control -z "$1" > /dev/null 2>&1
}
callgrind_per() {
  callgrind_control -d "$1" > /dev/null 2>&1
  awk -v t="$(callgrind_total "$2")" -v n="$3" 'BEGIN {printf "%.0f", t / n}'
}

# start_callgrind_proxy NODE_PORT KEEPALIVE: the reference of the instruction
# counts, nginx proxy_pass in front of the node at NODE_PORT (one worker
# process, no master, KEEPALIVE upstream connections kept) under callgrind,
# its record in $work/proxy.out; sets $proxy_port and waits for it.
start_callgrind_proxy() {
  proxy_port=$(free_port)
  NGINX_WRAP=$(callgrind_wrap "$work/proxy.out") start_nginx 1 proxy <<CONF
  upstream node { server 127.0.0.1:$1; keepalive $2; }
  proxy_http_version 1.1;
  proxy_set_header Connection "";
  server { listen 127.0.0.1:$proxy_port; location / { proxy_pass http://node; } }
CONF
  wait_port "$proxy_port" 600
}

# Figures of a running process from /proc.
rss_kb() { awk '/^VmRSS/ {print $2}' "/proc/$1/status"; }
thread_count() { awk '/^Threads/ {print $2}' "/proc/$1/status"; }
# cpu_ticks PID...: user + system time of the processes, in clock ticks
# (threads that ended are included; the command name may hold blanks, so the
# fields are counted from the closing parenthesis). user_ticks: user time
# alone, the part that is the process's own code (system time goes mostly to
# the sockets, which a proxy cannot avoid).
proc_ticks() {
  local what=$1 p sum=0 rest
  shift
  for p in "$@"; do
    rest=$(sed 's/.*) //' "/proc/$p/stat")
    sum=$((sum + $(awk "{print $what}" <<<"$rest")))
  done
  echo "$sum"
}
cpu_ticks() { proc_ticks '$12 + $13' "$@"; }
user_ticks() { proc_ticks '$12' "$@"; }
# children PID: the process ids whose parent is PID (nginx's workers).
children() { pgrep -P "$1" | tr '\n' ' '; }

# wrk_threads CONNECTIONS: wrk's thread count, 2, or 1 for one connection
# (wrk wants at least one connection per thread).
wrk_threads() { if (($1 < 2)); then echo 1; else echo 2; fi; }

# Figures from wrk's report (on stdin or in $1).
wrk_rps() { awk '/^Requests\/sec/ {print $2}' <<<"$1"; }
wrk_requests() { awk '/requests in/ {print $1}' <<<"$1"; }
wrk_non2xx() { awk '/Non-2xx or 3xx responses/ {n=$5} END {print n+0}' <<<"$1"; }
# socket errors: connect + read + write + timeout
wrk_errors() { awk '/Socket errors/ {gsub(",", ""); n=$4+$6+$8+$10} END {print n+0}' <<<"$1"; }
# wrk_percentile P: a latency percentile of `wrk --latency`, in microseconds.
wrk_percentile() {
  awk -v p="$2%" '$1 == p {
    v = $2; u = v; sub(/[0-9.]+/, "", u); sub(/[a-z]+$/, "", v)
    if (u == "us") m = 1; else if (u == "ms") m = 1000; else if (u == "s") m = 1000000; else m = 60000000
    printf "%.0f\n", v * m }' <<<"$1"
}

# start_forwarding [OUTPUT [ANSWER [CONFIG]]]: an nginx fake node answering
# every call with ANSWER (default a small canned result), nginx proxy_pass in
# front of it (upstream keep-alive), and vgate in front of the same node with
# its output in OUTPUT (default $work/v.log) and the configuration lines
# CONFIG; waits until all three listen. Sets node_port, proxy_port, vport,
# vpid and workers (the proxy's worker processes).
start_forwarding() {
  local output=${1:-$work/v.log} answer=${2:-'{"id":0,"result":{"height":123456},"error":null}'} p
  node_port=$(free_port); proxy_port=$(free_port); vport=$(free_port)
  start_nginx 2 node <<CONF
  server { listen 127.0.0.1:$node_port backlog=4096; default_type application/json; location / { return 200 '$answer'; } }
CONF
  start_nginx 2 proxy <<CONF
  upstream node { server 127.0.0.1:$node_port; keepalive 1024; }
  proxy_http_version 1.1;
  proxy_set_header Connection "";
  server { listen 127.0.0.1:$proxy_port backlog=4096; location / { proxy_pass http://node; } }
CONF
  local proxy_master=$nginx_pid
  start_vgate v "$vport" "http://127.0.0.1:$node_port" "$output" <<<"${3:-}"
  vpid=$vgate_pid
  for p in $node_port $proxy_port $vport; do wait_port "$p"; done
  sleep 0.5
  workers=$(children "$proxy_master")
}
