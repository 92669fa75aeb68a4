#!/usr/bin/env bash
# Renders the program's icon dist/icons/zemplo.svg into the 48 and 256 pixel PNG files kept beside it.
# Run after changing the SVG, then commit the PNG files. Installs librsvg2-bin when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/apt-install.sh librsvg2-bin
for size in 48 256; do
  rsvg-convert -w "$size" -h "$size" dist/icons/zemplo.svg -o "dist/icons/zemplo-$size.png"
  echo "dist/icons/zemplo-$size.png"
done
