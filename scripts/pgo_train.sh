#!/usr/bin/env bash
# scripts/pgo_train.sh BUILD_DIR: the training run of a build with profile
# feedback (scripts/build.sh DIR Pgo). BUILD_DIR holds vgate and devnode built
# to count (VG_PGO=generate). vgate runs in front of devnode on loopback ports
# of their own, with the service unit's environment, under wrk: node calls
# forwarded at 64 connections (mostly the last header, some block lists,
# balances and hashes, some refused queries and unknown paths), then at one
# connection. vgate then stops as it does on SIGTERM, which writes its counts.
# Needs wrk and python3 (scripts/setup.sh installs them).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:?usage: scripts/pgo_train.sh BUILD_DIR}" && pwd)
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

source scripts/loopback.sh

node_port=$(free_port)
"$build/devnode" --host 127.0.0.1 --port "$node_port" > "$work/devnode.log" 2>&1 &
pids+=($!)
wait_port "$node_port"

port=$(free_port)
mkdir -p "$work/conf"
cat > "$work/conf/app.conf" <<CONF
HTTPAddr = 127.0.0.1
HTTPPort = $port
RunMode = prod
jrpcAddr = http://127.0.0.1:$node_port
CONF
env=$(unit_env)
(cd "$work" && exec env $env "$build/vgate" > "$work/vgate.log" 2>&1) &
vgate_pid=$!
pids+=("$vgate_pid")
wait_port "$port"

cat > "$work/paths.lua" <<'LUA'
local paths = {
  "/v1/block/getLastHeader", "/v1/block/getLastHeader", "/v1/block/getLastHeader",
  "/v1/block/getLastHeader", "/v1/block/getLastHeader", "/v1/block/getLastHeader",
  "/v1/block/getBlockList?startHeight=0&endHeight=5&detail=true",
  "/v1/block/getBlockHeaders?startHeight=0&endHeight=5&detail=false",
  "/v1/block/getBlockHashByHeight?height=1",
  "/v1/account/getBalance?addr=1A&execer=coins",
  "/v1/block/getBlockHashByHeight?height=abc",
  "/v1/nothing/here",
}
local i = 0
request = function()
  i = i % #paths + 1
  return wrk.format("GET", paths[i])
end
LUA
wrk -t2 -c64 -d8s -s "$work/paths.lua" "http://127.0.0.1:$port" > /dev/null
wrk -t1 -c1 -d2s "http://127.0.0.1:$port/v1/block/getLastHeader" > /dev/null

kill -TERM "$vgate_pid"
if ! wait "$vgate_pid"; then
  echo "pgo_train: vgate did not stop cleanly; its log follows" >&2
  cat "$work/vgate.log" >&2
  exit 1
fi
