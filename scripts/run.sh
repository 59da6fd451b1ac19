#!/usr/bin/env bash
# Sets everything up, builds, and starts the service from the repository root.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
exec build/vgate
