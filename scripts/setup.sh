#!/usr/bin/env bash
# Installs the Debian packages the project needs (safe to run twice), then builds.
#   scripts/setup.sh            packages + release build with profile feedback in build/
#   scripts/setup.sh --no-build packages only
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  libboost1.81-all-dev libboost-json1.81-dev libboost-url1.81-dev
  libssh-dev libsecp256k1-dev libssl-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev libsimdjson-dev
  clang-15 libfuzzer-15-dev llvm-15
  etcd-server etcd-client openssh-server openssh-client sshpass
  python3 curl procps iproute2 util-linux lintian
  wrk nginx linux-perf strace valgrind
  prometheus
  chromium nodejs
  clang-format graphviz
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
# A distribution-installed sshd must not start by itself: tests start their own.
if command -v systemctl >/dev/null 2>&1; then systemctl disable --now ssh >/dev/null 2>&1 || true; fi
# nginx is only a benchmark reference, started by bench/http with its own config.
if command -v systemctl >/dev/null 2>&1; then systemctl disable --now nginx >/dev/null 2>&1 || true; fi
# Prometheus (and promtool) for the metrics tests, which start their own server.
if command -v systemctl >/dev/null 2>&1; then systemctl disable --now prometheus >/dev/null 2>&1 || true; fi

# npm comes with some nodejs builds; Debian's own nodejs needs the npm package.
if ! command -v npm >/dev/null 2>&1; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends npm
fi
# Browser test tools and the Swagger UI files (served under /swagger/ui in run mode dev).
tests/browser/install.sh
# Redocly's linter and Prism's validating proxy for the checks of swagger/openapi.json.
tests/openapi/install.sh

[ "${1:-}" = "--no-build" ] && exit 0
scripts/build.sh build Pgo
