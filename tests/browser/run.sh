#!/usr/bin/env bash
# tests/browser/run.sh BUILD_DIR: starts devnode, etcd and vgate (run mode dev,
# with a copy of swagger/) on free loopback ports and runs the headless Chromium test of
# the API page. The screenshot lands in BUILD_DIR/browser/swagger.png.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${1:-build}" && pwd)
if [ ! -d tests/browser/node_modules/playwright-core ] || [ ! -f swagger/ui/swagger-ui-bundle.js ]; then
  tests/browser/install.sh
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Two ports where nothing listens, below the range of outgoing connections.
free_ports() {
  /usr/bin/python3 -c 'from tests.functional.harness import free_port; print(free_port(), free_port())'
}
source scripts/loopback.sh

read -r node_port gw_port < <(free_ports)
read -r token_port _ < <(free_ports)
read -r etcd_port etcd_peer_port < <(free_ports)
"$build/devnode" --host 127.0.0.1 --port "$node_port" --block-interval 1 >"$work/devnode.log" 2>&1 &
pids+=($!)
# etcd keeps the deployment task whose state the page's getTaskStatus shows.
command -v etcd >/dev/null || { echo "etcd is not installed: the task routes cannot be tried" >&2; exit 1; }
etcd --name vgate-browser --data-dir "$work/etcd" \
  --listen-client-urls "http://127.0.0.1:$etcd_port" --advertise-client-urls "http://127.0.0.1:$etcd_port" \
  --listen-peer-urls "http://127.0.0.1:$etcd_peer_port" --initial-advertise-peer-urls "http://127.0.0.1:$etcd_peer_port" \
  --initial-cluster "vgate-browser=http://127.0.0.1:$etcd_peer_port" --log-level warn >"$work/etcd.log" 2>&1 &
pids+=($!)

mkdir -p "$work/gw/conf"
cp -r swagger "$work/gw/swagger"
printf 'RunMode = dev\nHTTPAddr = 127.0.0.1\nHTTPPort = %s\nCopyRequestBody = true\njrpcAddr = http://127.0.0.1:%s\nEtcdURL = http://127.0.0.1:%s\n' \
  "$gw_port" "$node_port" "$etcd_port" >"$work/gw/conf/app.conf"
(cd "$work/gw" && exec env -u VGATE_RUNMODE "$build/vgate") >"$work/vgate.log" 2>&1 &
pids+=($!)
# A second gateway that asks for a token: the page sends the one typed under Authorize.
token=$(/usr/bin/python3 -c 'import secrets; print("tok-" + secrets.token_hex(12))')
mkdir -p "$work/gwt/conf"
cp -r swagger "$work/gwt/swagger"
printf 'RunMode = dev\nHTTPAddr = 127.0.0.1\nHTTPPort = %s\nCopyRequestBody = true\njrpcAddr = http://127.0.0.1:%s\nApiToken = %s\n' \
  "$token_port" "$node_port" "$token" >"$work/gwt/conf/app.conf"
(cd "$work/gwt" && exec env -u VGATE_RUNMODE "$build/vgate") >"$work/vgate-token.log" 2>&1 &
pids+=($!)
wait_port "$node_port" 150
wait_port "$etcd_port" 150
wait_port "$gw_port" 150
wait_port "$token_port" 150

mkdir -p "$build/browser"
if ! TOKEN_BASE="http://127.0.0.1:$token_port" TOKEN="$token" \
  node tests/browser/swagger.test.mjs "http://127.0.0.1:$gw_port" "$build/browser/swagger.png"; then
  echo "--- vgate output" >&2
  tail -n 50 "$work/vgate.log" >&2 || true
  exit 1
fi
