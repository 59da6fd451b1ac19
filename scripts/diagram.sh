#!/usr/bin/env bash
# Renders docs/layers.dot (Graphviz, Debian package graphviz) to docs/layers.svg, the
# README's picture. Commit both after a change to the source.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v dot >/dev/null || { echo "dot is missing: scripts/setup.sh --no-build" >&2; exit 2; }
dot -Tsvg docs/layers.dot -o docs/layers.svg
echo "wrote docs/layers.svg"
