#!/usr/bin/env bash
# Soak: devnode and vgate of a build under a mixed load at 256 connections.
#   scripts/soak.sh SECONDS [BUILD_DIR]     (BUILD_DIR defaults to build)
# Fails on a crash, a wrong answer, descriptor growth or resident memory
# growth over 5 % after the first third; see scripts/soak.py.
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:?usage: scripts/soak.sh SECONDS [BUILD_DIR]}
dir=${2:-build}
# 256 client sockets plus vgate's own: more than a default soft limit of 1024 leaves little room.
ulimit -n 4096 2>/dev/null || true
exec /usr/bin/python3 scripts/soak.py "$secs" --build "$dir" --connections 256
