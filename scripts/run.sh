#!/usr/bin/env bash
# Sets up and builds Zemplo, then starts it with the given arguments (none: the main window).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh >&2
exec "${ZEMPLO_BUILD_DIR:-build}/zemplo" "$@"
