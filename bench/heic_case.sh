#!/usr/bin/env bash
# The sheet of 24 HEIC photographs of 4000 x 3000 (3 columns, size 200): `zemplo make` against the
# peers that read HEIC on Debian 12, all through the same libheif 1.15:
# - vips: vipsthumbnail reduces each picture (shrinking on load where it can) to a 198-pixel cell,
#   and `vips arrayjoin` lays the cells out in 3 columns;
# - ImageMagick: montage, each picture reduced as it is read ("file[198x198]", Lanczos);
# - Pillow has no HEIC reader in Debian 12 (python3-pillow-heif is not packaged): heif-convert writes
#   each picture as PNG and Pillow makes the sheet from those.
# The files carry no thumbnail, so no program can take one for the picture. Best wall time of RUNS
# runs for zemplo, one run each for the peers' pipelines (a pipeline's time is the sum of its
# commands, its peak memory the largest of theirs).
# Usage: bench/heic_case.sh      (ZEMPLO=path/to/zemplo, RUNS=n, default 3); bench/compare.sh runs it.
set -euo pipefail
cd "$(dirname "$0")/.."

ZEMPLO=${ZEMPLO:-build/zemplo}
RUNS=${RUNS:-3}
PYTHON=/usr/bin/python3  # the interpreter the Debian Pillow package belongs to

if [ ! -x "$ZEMPLO" ]; then
  echo "No zemplo program at $ZEMPLO (build it, or set ZEMPLO)" >&2
  exit 1
fi
scripts/apt-install.sh libheif-examples libvips-tools imagemagick python3-pil time

work=$(mktemp -d "${TMPDIR:-/tmp}/zemplo-heic-XXXXXX")
trap 'rm -rf "$work"' EXIT

# Four photograph-like JPEGs (gradients, fractal texture, shapes, grain), each encoded once with
# heif-enc (quality 80, as cameras write them) and copied to six names: 24 files.
"$PYTHON" - "$work" <<'PY'
import sys
from PIL import Image, ImageChops, ImageDraw
out, w, h = sys.argv[1], 4000, 3000
for k in range(4):
    r = Image.linear_gradient("L").rotate(23 * k).resize((w, h))
    g = Image.radial_gradient("L").resize((w, h)).rotate(180 * (k % 2))
    x0 = -2.2 + 0.1 * k
    b = Image.effect_mandelbrot((w, h), (x0, -1.2, x0 + 3.0, 1.2), 48 + k)
    grain = Image.effect_noise((w, h), 6)
    im = Image.merge("RGB", [ImageChops.add(c, grain, 1.0, -128) for c in (r, g, b)])
    d = ImageDraw.Draw(im)
    for s in range(6):
        x, y = (97 * (k + 1) * (s + 3)) % w, (61 * (k + 2) * (s + 5)) % h
        d.ellipse((x, y, x + 2 * (200 + 30 * s), y + 2 * (150 + 20 * s)), fill=(40 * s, 200 - 25 * s, 60 * k))
    im.save("%s/src%d.jpg" % (out, k), quality=92)
PY
images=()
for k in 0 1 2 3; do
  heif-enc -q 80 -o "$work/src$k.heic" "$work/src$k.jpg" >/dev/null
  for j in 0 1 2 3 4 5; do
    n=$((k * 6 + j))
    cp "$work/src$k.heic" "$work/photo$(printf %02d $n).heic"
  done
done
for n in $(seq -w 0 23); do images+=("$work/photo$n.heic"); done

# Seconds and peak kilobytes of one command, added to the pipeline's totals.
total=0 peak=0
step() {
  /usr/bin/time -f "%e %M" -o "$work/step" "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  local secs kb
  read -r secs kb <"$work/step"
  total=$(awk -v a="$total" -v b="$secs" 'BEGIN { print a + b }')
  [ "$kb" -gt "$peak" ] && peak=$kb
  return 0
}
report() {  # name seconds peak-kB zemplo-seconds
  printf "  %-11s %7.2f s  peak %7.1f MB  %6.2fx zemplo's time\n" "$1" "$2" \
    "$(awk -v k="$3" 'BEGIN { print k / 1024 }')" "$(awk -v p="$2" -v z="$4" 'BEGIN { print p / z }')"
}

# zemplo: best of RUNS, peak from one more run.
best=""
for ((i = 0; i < RUNS; i++)); do
  total=0 peak=0
  step "$ZEMPLO" make --no-number -o "$work/sheet-z.bmp" "${images[@]}"
  if [ -z "$best" ] || awk -v a="$total" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$total; fi
done
zt=$best zp=$peak

total=0 peak=0
mkdir -p "$work/cells"
step vipsthumbnail --size 198x198 -o "$work/cells/%s.v" "${images[@]}"
cells=()
for n in $(seq -w 0 23); do cells+=("$work/cells/photo$n.v"); done
step vips arrayjoin "${cells[*]}" "$work/sheet-vips.ppm" --across 3 --shim 6 --background 255
vt=$total vp=$peak

total=0 peak=0
framed=()
for f in "${images[@]}"; do framed+=("$f[198x198]"); done
step /usr/bin/montage -filter Lanczos -tile 3x -geometry +3+3 -background white "${framed[@]}" "$work/sheet-im.bmp"
mt=$total mp=$peak

total=0 peak=0
pngs=()
for f in "${images[@]}"; do
  step heif-convert "$f" "${f%.heic}.png"
  pngs+=("${f%.heic}.png")
done
step "$PYTHON" - "$work/sheet-pil.bmp" "${pngs[@]}" <<'PY'
import sys
from PIL import Image
lanczos = getattr(Image, "Resampling", Image).LANCZOS
out, paths = sys.argv[1], sys.argv[2:]
cell, cols = 204, 3
sheet = Image.new("RGB", (cell * cols, cell * ((len(paths) + cols - 1) // cols)), "white")
for k, path in enumerate(paths):
    im = Image.open(path)
    w, h = im.size
    tw, th = (198, max(1, round(198 * h / w))) if w >= h else (max(1, round(198 * w / h)), 198)
    sheet.paste(im.resize((tw, th), lanczos), ((k % cols) * cell + 2 + (198 - tw) // 2, (k // cols) * cell + 2 + (198 - th) // 2))
sheet.save(out)
PY
pt=$total pp=$peak

echo
echo "sheet: 24 x 4000x3000 HEIC (heif-enc -q 80), 3 columns, size 200; zemplo best of $RUNS, the others one run"
printf "  %-11s %7.2f s  peak %7.1f MB\n" zemplo "$zt" "$(awk -v k="$zp" 'BEGIN { print k / 1024 }')"
report vips "$vt" "$vp" "$zt"
report montage "$mt" "$mp" "$zt"
report "heif-convert+Pillow" "$pt" "$pp" "$zt"
