#!/usr/bin/env bash
# Sets everything up, builds, and runs every test: unit and functional tests,
# once in a normal build and once in an AddressSanitizer+UBSan build.
#   scripts/test.sh            both builds
#   scripts/test.sh --quick    the normal build only
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --no-build

run_suite() {
  local dir=$1 type=$2
  echo "=== build $dir ($type)"
  scripts/build.sh "$dir" "$type"
  echo "=== unit tests ($dir)"
  ctest --test-dir "$dir" --output-on-failure -j 2
  echo "=== functional tests ($dir)"
  tests/functional/run.sh "$dir"
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run_suite build Release
tests/browser/run.sh build  # headless Chromium test of the API page (needs the normal build)
echo "=== Debian package (build build)"
tests/package/run.sh build  # builds, installs, starts, removes and purges the package (root)
if [ "${1:-}" != "--quick" ]; then
  run_suite build-asan Asan
fi
echo "=== all tests passed"
