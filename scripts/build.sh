#!/usr/bin/env bash
# scripts/build.sh DIR [Release|Pgo|Debug|Asan|Tsan]
#   Pgo: the release build with profile feedback. When DIR has no profile yet
#   (DIR/pgo/profile), vgate and devnode are first built to count their
#   branches and calls (in DIR/pgo/generate) and run the training load of
#   scripts/pgo_train.sh; DIR is then built as Release with those counts
#   (about 6 % less CPU per forwarded call). Later builds keep the profile, and
#   code changed since is optimised as without it; `rm -rf DIR/pgo` makes the
#   next one train again and build everything anew.
# VG_WERROR=ON in the environment makes warnings fail the build (scripts/test.sh sets it),
# except in a Pgo build that keeps the profile of an earlier one (see below).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}; type=${2:-Release}
werror=${VG_WERROR:-OFF}
extra=(-DVG_PGO=)
if [ "$type" = Asan ]; then
  # Nothing runs the benchmarks in this build, so they are not built.
  extra+=(-DCMAKE_BUILD_TYPE=Debug -DVG_SANITIZE=ON -DVG_BENCH=OFF)
elif [ "$type" = Tsan ]; then
  # Optimised: ThreadSanitizer slows code 5-15 times, -O0 on top of it makes time-outs.
  extra+=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVG_TSAN=ON -DVG_BENCH=OFF)
elif [ "$type" = Pgo ]; then
  root=$(mkdir -p "$dir" && cd "$dir" && pwd)
  profile=$root/pgo/profile
  if [ -f "$profile/trained" ] && [ "${VG_WERROR:-OFF}" = ON ]; then
    # A profile older than the code makes GCC warn ("Missing counts for called
    # function") with no flag to silence it, so with a kept profile warnings
    # are shown but do not fail the build. A build that trains (a fresh clone,
    # as in CI) keeps them fatal.
    echo "build.sh: $dir keeps its profile of $(cat "$profile/trained"): warnings do not fail this build" >&2
    werror=OFF
  fi
  if [ ! -f "$profile/trained" ]; then
    rm -rf "$profile"
    cmake -S . -B "$root/pgo/generate" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVG_BENCH=OFF \
      -DVG_PGO=generate -DVG_PGO_DIR="$profile" -DVG_WERROR="${VG_WERROR:-OFF}" >/dev/null
    cmake --build "$root/pgo/generate" -j "$(nproc)" --target vgate devnode
    scripts/pgo_train.sh "$root/pgo/generate"
    if ! compgen -G "$profile/*.gcda" >/dev/null; then
      echo "build.sh: the training run wrote no profile into $profile" >&2
      exit 1
    fi
    date -u +%Y%m%d%H%M%S > "$profile/trained"
  fi
  # The time of the training is part of the compile flags: a new profile
  # rebuilds everything with it.
  extra=(-DCMAKE_BUILD_TYPE=Release -DVG_PGO=use -DVG_PGO_DIR="$profile" -DVG_PGO_RUN="$(cat "$profile/trained")")
else
  extra+=(-DCMAKE_BUILD_TYPE="$type")
fi
cmake -S . -B "$dir" -G Ninja "${extra[@]}" -DVG_WERROR="$werror" >/dev/null
cmake --build "$dir" -j "$(nproc)"
