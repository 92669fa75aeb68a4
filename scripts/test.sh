#!/usr/bin/env bash
# Sets up and builds Zemplo, then runs the whole test suite without a display.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "${ZEMPLO_BUILD_DIR:-build}" --output-on-failure -j "$(nproc)"
