#!/usr/bin/env bash
# tests/openapi/run.sh BUILD_DIR: swagger/openapi.json checked by tools that no
# one here wrote. Redocly's linter with its recommended rules must find no
# error, and the README tour sent through Prism's validating proxy (in front of
# vgate and devnode of BUILD_DIR) must draw no violation.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${1:-build}" && pwd)
if [ ! -x tests/openapi/node_modules/.bin/redocly ] || [ ! -x tests/openapi/node_modules/.bin/prism ]; then
  tests/openapi/install.sh
fi
echo "--- redocly lint (recommended rules)"
REDOCLY_TELEMETRY=off REDOCLY_SUPPRESS_UPDATE_NOTICE=true NO_UPDATE_NOTIFIER=1 \
  tests/openapi/node_modules/.bin/redocly lint swagger/openapi.json --config tests/openapi/redocly.yaml --format=summary
echo "--- the README tour through prism proxy --errors"
VG_BUILD_DIR=$build /usr/bin/python3 -m unittest -v tests.openapi.prism_tour
