#!/usr/bin/env bash
# scripts/build.sh DIR [Release|Debug|Asan|Tsan]
# VG_WERROR=ON in the environment makes warnings fail the build (scripts/test.sh sets it).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}; type=${2:-Release}
extra=()
if [ "$type" = Asan ]; then
  extra=(-DCMAKE_BUILD_TYPE=Debug -DVG_SANITIZE=ON)
elif [ "$type" = Tsan ]; then
  # Optimised: ThreadSanitizer slows code 5-15 times, -O0 on top of it makes time-outs.
  extra=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVG_TSAN=ON -DVG_BENCH=OFF)
else
  extra=(-DCMAKE_BUILD_TYPE="$type")
fi
cmake -S . -B "$dir" -G Ninja "${extra[@]}" -DVG_WERROR="${VG_WERROR:-OFF}" >/dev/null
cmake --build "$dir" -j "$(nproc)"
