#!/usr/bin/env bash
# Sets everything up, checks the formatting, builds, and runs every test: unit and functional tests,
# in a normal build, an AddressSanitizer+UBSan build and a ThreadSanitizer build; the fuzz
# targets for 10 s each; a 30 s soak of the normal build. About 35 minutes on 2 cores
# (bench/README.md, "The whole of scripts/test.sh on 2 cores").
#   scripts/test.sh                all of the above
#   scripts/test.sh --quick        the normal build and its unit, functional, OpenAPI and browser tests only
#   scripts/test.sh --quick --tsan those, and the ThreadSanitizer build (build-tsan) of the unit and functional tests
#   scripts/test.sh --tsan         all of the above (the ThreadSanitizer run is part of the default)
set -euo pipefail
cd "$(dirname "$0")/.."
quick=0 tsan=
for a in "$@"; do
  case $a in
    --quick) quick=1 ;;
    --tsan) tsan=1 ;;
    *) echo "usage: scripts/test.sh [--quick] [--tsan]" >&2; exit 2 ;;
  esac
done
# The ThreadSanitizer run is part of the default run; --quick leaves it out unless --tsan is given too.
tsan=${tsan:-$((!quick))}
scripts/setup.sh --no-build
echo "=== formatting"
scripts/format.sh --check

run_suite() {
  local dir=$1 type=$2
  echo "=== build $dir ($type)"
  scripts/build.sh "$dir" "$type"
  echo "=== unit tests ($dir)"
  ctest --test-dir "$dir" --output-on-failure -j 2
  echo "=== functional tests ($dir)"
  tests/functional/run.sh "$dir"
}

# Warnings fail these builds (GCC 12); the clang fuzz build (scripts/fuzz.sh) is left out.
export VG_WERROR=ON
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run_suite build Pgo  # the release build as scripts/setup.sh makes it
echo "=== OpenAPI document (redocly lint, the README tour through prism)"
tests/openapi/run.sh build
tests/browser/run.sh build  # headless Chromium test of the API page (needs the normal build)
echo "=== Debian package (build build)"
tests/package/run.sh build  # builds, installs, starts, removes and purges the package (root)
if ((!quick)); then
  run_suite build-asan Asan
  echo "=== fuzz targets"
  # A fixed seed: this short run repeats exactly the start of the long runs
  # recorded in bench/README.md, so what passed there passes here.
  FUZZ_SEED=1 scripts/fuzz.sh 10
  echo "=== soak"
  scripts/soak.sh 30 build
fi
if ((tsan)); then
  # Every report lands in build-tsan/tsan-reports/ (the processes go on, so one
  # run shows them all); any report fails the run.
  rm -rf build-tsan/tsan-reports && mkdir -p build-tsan/tsan-reports
  TSAN_OPTIONS="halt_on_error=0 second_deadlock_stack=1 log_path=$PWD/build-tsan/tsan-reports/report suppressions=$PWD/tests/tsan.supp" \
    run_suite build-tsan Tsan
  if compgen -G "build-tsan/tsan-reports/report*" >/dev/null; then
    cat build-tsan/tsan-reports/report*
    echo "ThreadSanitizer reports: see above and build-tsan/tsan-reports/" >&2
    exit 1
  fi
fi
echo "=== all tests passed"
