#!/usr/bin/env bash
# The C++ sources against .clang-format (Debian's clang-format).
#   scripts/format.sh --check   lists the files clang-format would change; exits 1 if any
#   scripts/format.sh --fix     rewrites those files in place
# Either takes file names after the option to look at those only (default: every
# C++ file git tracks).
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-}
case $mode in
  --check | --fix) shift ;;
  *) echo "usage: scripts/format.sh --check|--fix [FILE...]" >&2; exit 2 ;;
esac
command -v clang-format >/dev/null || { echo "clang-format is missing: scripts/setup.sh --no-build" >&2; exit 2; }

if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files '*.cpp' '*.hpp' '*.h')
fi

differ=()
for f in "${files[@]}"; do
  clang-format --style=file "$f" | cmp -s - "$f" || differ+=("$f")
done

if [ "$mode" = --fix ]; then
  ((${#differ[@]})) && clang-format --style=file -i "${differ[@]}"
  echo "formatted ${#differ[@]} file(s)"
  exit 0
fi
if ((${#differ[@]})); then
  printf '%s\n' "${differ[@]}"
  echo "${#differ[@]} file(s) differ from .clang-format: scripts/format.sh --fix" >&2
  exit 1
fi
