#!/usr/bin/env bash
# scripts/build.sh DIR [Release|Debug|Asan]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}; type=${2:-Release}
extra=()
if [ "$type" = Asan ]; then
  extra=(-DCMAKE_BUILD_TYPE=Debug -DVG_SANITIZE=ON)
else
  extra=(-DCMAKE_BUILD_TYPE="$type")
fi
cmake -S . -B "$dir" -G Ninja "${extra[@]}" >/dev/null
cmake --build "$dir" -j "$(nproc)"
