#!/usr/bin/env bash
# Installs the OpenAPI checkers (Redocly's linter, Prism's validating proxy)
# into tests/openapi/node_modules at the versions of package.json. Safe to run twice.
set -euo pipefail
cd "$(dirname "$0")"
stale=0
for p in @redocly/cli @stoplight/prism-cli; do
  want=$(node -p "require('./package.json').dependencies['$p']")
  have=$(node -p "try { require('./node_modules/$p/package.json').version } catch (e) { '' }")
  [ "$have" = "$want" ] || stale=1
done
if ((stale)); then
  npm install --no-audit --no-fund --no-save --loglevel=error
fi
