#!/usr/bin/env bash
# Sets everything up, builds, and starts the local stack from the repository root:
#   devnode  the simulated ledger node, JSON-RPC on 127.0.0.1:8801
#   etcd     the task store on 127.0.0.1:2379, data under var/etcd
#            (an etcd already answering there is used as it is)
#   vgate    the service on 127.0.0.1:8080 in run mode "dev" (API page at /swagger/index.html),
#            access log on, admin listener (/metrics, /healthz, /readyz) on 127.0.0.1:9090,
#            answering to the Host names localhost and 127.0.0.1 only
# Ctrl-C stops all of them; so does any one of them ending. vgate goes first, and
# is waited for: on SIGTERM it settles its running deployment tasks in etcd (none is
# left "process"), so etcd and devnode are stopped only once it has exited. A second
# Ctrl-C meanwhile ends vgate at once. The three run in sessions of their own, so
# that the terminal's Ctrl-C reaches only this script, which stops them in order.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
mkdir -p var

pids=()   # every process started here
vgate=    # vgate's, stopped before the others
asked=0   # set when the user stopped the stack (Ctrl-C), so the end is quiet
stop() {
  trap - EXIT
  trap '[ -z "$vgate" ] || kill -TERM "$vgate" 2>/dev/null || true' INT TERM HUP
  if [ -n "$vgate" ] && kill -0 "$vgate" 2>/dev/null; then
    ((asked)) && echo "stopping vgate (it settles its tasks; Ctrl-C again ends it at once)"
    kill -TERM "$vgate" 2>/dev/null || true
    # wait returns early when a signal comes in; vgate is gone once it is reaped.
    while kill -0 "$vgate" 2>/dev/null; do wait "$vgate" 2>/dev/null || true; done
  fi
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  trap - INT TERM HUP
}
trap 'asked=1; stop' INT TERM HUP
trap stop EXIT

source scripts/loopback.sh

setsid build/devnode --host 127.0.0.1 --port 8801 &
pids+=($!)
wait_port 8801

if curl -fsS -m 2 http://127.0.0.1:2379/health >/dev/null 2>&1; then
  echo "using the etcd already answering on 127.0.0.1:2379"
elif command -v etcd >/dev/null 2>&1; then
  setsid etcd --name vgate-dev --data-dir var/etcd \
    --listen-client-urls http://127.0.0.1:2379 --advertise-client-urls http://127.0.0.1:2379 \
    --listen-peer-urls http://127.0.0.1:2380 --initial-advertise-peer-urls http://127.0.0.1:2380 \
    --initial-cluster vgate-dev=http://127.0.0.1:2380 --initial-cluster-state new \
    --log-level warn >var/etcd.log 2>&1 &
  pids+=($!)
  wait_port 2379
else
  echo "etcd is not installed: the deployment task endpoints will answer with errors" >&2
fi

# The service unit's environment (glibc's allocator settings), then the dev settings.
setsid env $(unit_env) VGATE_RUNMODE=dev VGATE_HTTP_ADDR=127.0.0.1 VGATE_ACCESS_LOGS=on \
  VGATE_ADMIN_ADDR=127.0.0.1:9090 "VGATE_ALLOWED_HOSTS=localhost, 127.0.0.1" build/vgate &
vgate=$!
pids+=($!)
wait_port 8080
echo
echo "vgate:   http://127.0.0.1:8080/v1/...   API page: http://127.0.0.1:8080/swagger/index.html"
echo "devnode: http://127.0.0.1:8801 (JSON-RPC)   etcd: http://127.0.0.1:2379"
echo "Ctrl-C stops everything."

wait -n "${pids[@]}" || true
if ((asked)); then
  echo "stopped"
else
  echo "a service stopped; stopping the others" >&2
fi
