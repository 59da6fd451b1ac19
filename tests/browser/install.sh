#!/usr/bin/env bash
# Installs playwright-core and swagger-ui-dist into tests/browser/node_modules and
# copies the Swagger UI files to swagger/ui. Safe to run twice; the browser itself
# is Debian's chromium (no browser download).
set -euo pipefail
cd "$(dirname "$0")"
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
want=$(node -p 'require("./package.json").dependencies["swagger-ui-dist"]')
have=$(node -p 'try { require("./node_modules/swagger-ui-dist/package.json").version } catch (e) { "" }')
pw=$(node -p 'try { require("./node_modules/playwright-core/package.json").version } catch (e) { "" }')
if [ "$have" != "$want" ] || [ "$pw" != "$(node -p 'require("./package.json").dependencies["playwright-core"]')" ]; then
  npm install --no-audit --no-fund --no-save --loglevel=error
fi
ui=../../swagger/ui
mkdir -p "$ui"
for f in swagger-ui.css swagger-ui-bundle.js swagger-ui-bundle.js.map favicon-32x32.png favicon-16x16.png; do
  if [ -f "node_modules/swagger-ui-dist/$f" ]; then
    cmp -s "node_modules/swagger-ui-dist/$f" "$ui/$f" || cp "node_modules/swagger-ui-dist/$f" "$ui/$f"
  fi
done
