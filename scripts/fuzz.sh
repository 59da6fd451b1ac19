#!/usr/bin/env bash
# Builds the libFuzzer targets (clang 15, ASan + UBSan) in build-fuzz/ and runs
# each for SECONDS, starting from its seed corpus in fuzz/corpus/<target>/.
#   scripts/fuzz.sh SECONDS [TARGET...]   (targets without the fuzz_ prefix)
#   FUZZ_RUNS=N scripts/fuzz.sh SECONDS   stops each target after N executions
#                                         instead (SECONDS still caps its time)
#   FUZZ_SEED=N scripts/fuzz.sh SECONDS   starts libFuzzer's random choices from N,
#                                         so that a run can be repeated exactly
# Exits non-zero when any target crashes, leaks, runs out of memory or times
# out; the input that did it is named in the output (build-fuzz/artifacts/).
# New inputs found go to build-fuzz/corpus/<target>/, never into the repository.
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:?usage: scripts/fuzz.sh SECONDS [TARGET...]}
shift
dir=build-fuzz

cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-15 \
  -DVG_FUZZ=ON -DVG_BENCH=OFF >/dev/null
cmake --build "$dir" --target fuzz_targets -j "$(nproc)"

targets=("$@")
if ((${#targets[@]} == 0)); then
  for f in fuzz/*.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi

dict_of() {
  case $1 in
    json_value|json_records|node_answer|etcd_record) echo fuzz/dict/json.dict ;;
    config) echo fuzz/dict/config.dict ;;
    form_multipart) echo fuzz/dict/multipart.dict ;;
    static_path) echo fuzz/dict/static.dict ;;
    request) echo fuzz/dict/request.dict ;;
  esac
}

mkdir -p "$dir/artifacts" "$dir/logs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:symbolize=1
export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-/usr/lib/llvm-15/bin/llvm-symbolizer}
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
failed=()
printf '%-16s %12s %10s %8s %8s  %s\n' target execs exec/s edges features result >"$dir/logs/summary.txt"
for t in "${targets[@]}"; do
  bin=$dir/fuzz/fuzz_$t
  [ -x "$bin" ] || { echo "no fuzz target $t" >&2; exit 2; }
  work=$dir/corpus/$t
  mkdir -p "$work"
  log=$dir/logs/$t.log
  args=(-max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=512 -max_len=65536
        -print_final_stats=1 -artifact_prefix="$dir/artifacts/$t-")
  [ -n "${FUZZ_RUNS:-}" ] && args+=(-runs="$FUZZ_RUNS")
  [ -n "${FUZZ_SEED:-}" ] && args+=(-seed="$FUZZ_SEED")
  # gzip bodies are decoded under a 1 MiB budget: nothing may ask for much more.
  [ "$t" = gzip ] && args+=(-malloc_limit_mb=64)
  d=$(dict_of "$t")
  [ -n "$d" ] && args+=(-dict="$d")
  echo "=== fuzz $t (${secs}s)"
  rc=0
  "$bin" "${args[@]}" "$work" "fuzz/corpus/$t" >"$log" 2>&1 || rc=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  cov=$(grep -oE 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -1 || true)
  edges=$(echo "$cov" | awk '{print $2}'); ft=$(echo "$cov" | awk '{print $4}')
  result=ok
  if ((rc != 0)); then
    result=FAILED
    failed+=("$t")
    grep -E 'ERROR: |SUMMARY: |fuzz check failed|Test unit written to|runtime error' "$log" | head -20 || true
    tail -5 "$log"
    echo "!!! $t failed (exit $rc); full output in $log; crashing input:"
    grep -oE "Test unit written to .*" "$log" | sed 's/Test unit written to /    /' || true
  fi
  printf '%-16s %12s %10s %8s %8s  %s\n' "$t" "${execs:-?}" "${rate:-?}" "${edges:-?}" "${ft:-?}" "$result" \
    | tee -a "$dir/logs/summary.txt"
done
echo "=== fuzz summary (${secs}s per target${FUZZ_RUNS:+, at most $FUZZ_RUNS runs})"
cat "$dir/logs/summary.txt"
if ((${#failed[@]})); then
  echo "fuzzing failed: ${failed[*]}" >&2
  exit 1
fi
