#!/usr/bin/env bash
# tests/functional/run.sh BUILD_DIR [unittest names...]: runs the functional tests
# against the binaries of BUILD_DIR. Each test starts the servers it needs.
set -euo pipefail
cd "$(dirname "$0")/../.."
export VG_BUILD_DIR=$(cd "${1:-build}" && pwd)
shift || true
if [ $# -gt 0 ]; then
  exec /usr/bin/python3 -m unittest -v "$@"
fi
exec /usr/bin/python3 -m unittest discover -v -s tests/functional -t . -p 'test_*.py'
