#!/usr/bin/env bash
# Starts the program under a virtual X display and saves a picture of its main window.
# Usage: scripts/screenshot.sh [PROGRAM] [OUTPUT]   (defaults: build/zemplo, docs/main-window.png)
# Builds nothing. Installs the Debian packages xvfb, x11-utils (xwininfo) and imagemagick when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
program=${1:-build/zemplo}
output=${2:-docs/main-window.png}
title="Zemplo- compile your images into a single file"

scripts/apt-install.sh xvfb x11-utils imagemagick
for tool in Xvfb xwininfo import; do
  command -v "$tool" >/dev/null || { echo "screenshot.sh: $tool not found" >&2; exit 1; }
done
[ -x "$program" ] || { echo "screenshot.sh: no program at $program" >&2; exit 1; }

scratch=$(mktemp -d)
xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

# Xvfb picks a free display itself and writes its number once it accepts clients.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$scratch/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$scratch/display" ] && break
  sleep 0.1
done
[ -s "$scratch/display" ] || { echo "screenshot.sh: Xvfb did not start" >&2; exit 1; }
display=":$(head -n1 "$scratch/display")"

# Should the program's folder not be writable, its files go to the scratch folder, not to $HOME.
DISPLAY="$display" QT_QPA_PLATFORM=xcb XDG_CONFIG_HOME="$scratch" "$program" >"$scratch/program.log" 2>&1 &
app_pid=$!

window=""
for _ in $(seq 100); do
  window=$(xwininfo -display "$display" -name "$title" 2>/dev/null | awk '/Window id:/ {print $4}') || true
  [ -n "$window" ] && break
  kill -0 "$app_pid" 2>/dev/null || { echo "screenshot.sh: the program ended early:" >&2; cat "$scratch/program.log" >&2; exit 1; }
  sleep 0.1
done
[ -n "$window" ] || { echo "screenshot.sh: the main window did not appear" >&2; exit 1; }
sleep 1  # let it paint

mkdir -p "$(dirname "$output")"
import -display "$display" -window "$window" "$output"
echo "$output"
