#!/usr/bin/env bash
# Times `zemplo resize` (Lanczos3) against GraphicsMagick, libvips and Pillow on the same pictures,
# whole programs from file to file, best wall time of RUNS runs each, and prints each peer's time as
# a multiple of ours plus our peak memory.
#
# Usage: bench/compare.sh            (ZEMPLO=path/to/zemplo to time another build; RUNS=n, default 7;
#        BASE=path/to/another/zemplo also times that build on the sheet and reduction jobs, side by
#        side, and prints how much faster this one is; BIG=0 skips the large sheet, scale, proof
#        page and photograph sheet jobs; ONLY=pdf runs the proof pages alone, ONLY=photos the
#        photograph sheets alone)
# The large sheet's writers are timed by the zemplo_bench program (configure with
# -DZEMPLO_BUILD_BENCH=ON and build target zemplo_bench; BENCH=path to use another).
# Jobs: a 4000 x 3000 JPEG (quality 90) to 800 x 600, a 3000 x 2000 24-bit BMP to 198 x 132, and a
# sheet of 24 BMP files of 3000 x 2000 in 3 columns of 204-pixel cells (exact Lanczos3 each):
# `zemplo make` against `gm montage` and a Pillow script drawing the same grid; the same sheet of 24
# JPEG photographs of 4000 x 3000 against the Pillow script.
# Proof pages: 200 JPEG photographs on A4 PDF pages against ImageMagick's montage and vipsthumbnail,
# both with img2pdf (see pdf_job); there the peers shrink on load, as they are used for thumbnails.
# Elsewhere every program decodes the full-size pixels (no DCT scaling, no shrink-on-load) and writes the result;
# zemplo, gm and Pillow write BMP, vips writes PPM (its BMP writer goes through ImageMagick, which
# would only make vips slower).
set -euo pipefail
cd "$(dirname "$0")/.."

ZEMPLO=${ZEMPLO:-build/zemplo}
RUNS=${RUNS:-7}
PYTHON=/usr/bin/python3  # the interpreter the Debian Pillow package belongs to

if [ ! -x "$ZEMPLO" ]; then
  echo "No zemplo program at $ZEMPLO (build it, or set ZEMPLO)" >&2
  exit 1
fi

# ---- Peers --------------------------------------------------------------------------------------
packages=(libvips-tools python3-pil time imagemagick img2pdf)
[ "${ONLY:-}" = pdf ] || packages+=(graphicsmagick)
scripts/apt-install.sh "${packages[@]}"

work=$(mktemp -d "${TMPDIR:-/tmp}/zemplo-compare-XXXXXX")
trap 'rm -rf "$work"' EXIT

# ---- Pictures: smooth shapes, fine detail and grain, like photographs ---------------------------
"$PYTHON" - "$work" <<'EOF'
import sys
from PIL import Image, ImageChops

def picture(w, h):
    r = Image.linear_gradient("L").rotate(30).resize((w, h))
    g = Image.radial_gradient("L").resize((w, h))
    b = Image.effect_mandelbrot((w, h), (-2.2, -1.2, 1.0, 1.2), 64)
    grain = Image.effect_noise((w, h), 6)
    return Image.merge("RGB", [ImageChops.add(c, grain, 1.0, -128) for c in (r, g, b)])

out = sys.argv[1]
picture(4000, 3000).save(out + "/photo.jpg", quality=90)
picture(3000, 2000).save(out + "/photo.bmp")
EOF

# ---- Timing -------------------------------------------------------------------------------------
# Best wall time in seconds of RUNS runs (after one run to warm the file cache).
best_of() {
  "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; "$@"; exit 1; }
  local best="" t0 t1 t
  for ((i = 0; i < RUNS; i++)); do
    # bash's own clock: a `date` process per reading would add its start-up to every time.
    t0=${EPOCHREALTIME/[.,]/}
    "$@" >/dev/null 2>&1
    t1=${EPOCHREALTIME/[.,]/}
    t=$(((t1 - t0) * 1000))
    if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  awk -v ns="$best" 'BEGIN { printf "%.4f", ns / 1e9 }'
}

# Width x height of a picture file, as Pillow reads it.
size_of() { "$PYTHON" -c 'import sys; from PIL import Image; print("%dx%d" % Image.open(sys.argv[1]).size)' "$1"; }

# vips sizes its result as round(scale * input), so the plain ratio gives the exact target.
scale() { awk -v t="$1" -v s="$2" 'BEGIN { printf "%.17g", t / s }'; }

pillow() {
  "$PYTHON" -c '
import sys
from PIL import Image
lanczos = getattr(Image, "Resampling", Image).LANCZOS
Image.open(sys.argv[1]).resize((int(sys.argv[3]), int(sys.argv[4])), lanczos).save(sys.argv[2])
' "$@"
}

peak_of() {
  { /usr/bin/time -v "$@" >/dev/null; } 2>&1 | awk -F: '/Maximum resident set size/ { printf "%.1f", $2 / 1024 }'
}

# CPU seconds (user + system) of one run: steadier than wall time when other work shares the cores.
cpu_of() {
  /usr/bin/time -f "%U %S" -o "$work/cpu" "$@" >/dev/null 2>&1
  awk '{ printf "%.2f", $1 + $2 }' "$work/cpu"
}

run_job() {
  local name=$1 input=$2 sw=$3 sh=$4 tw=$5 th=$6
  local hs vs
  hs=$(scale "$tw" "$sw")
  vs=$(scale "$th" "$sh")
  local -a names=(zemplo gm vips pillow)
  local -a outs=("$work/z.bmp" "$work/gm.bmp" "$work/vips.ppm" "$work/pil.bmp")
  local -a times
  times[0]=$(best_of "$ZEMPLO" resize "$tw" "$th" "$input" "${outs[0]}")
  times[1]=$(best_of gm convert "$input" -filter Lanczos -resize "${tw}x${th}!" "${outs[1]}")
  times[2]=$(best_of vips resize "$input" "${outs[2]}" "$hs" --vscale "$vs" --kernel lanczos3 --gap 0)
  times[3]=$(best_of pillow "$input" "${outs[3]}" "$tw" "$th")
  for k in 0 1 2 3; do
    local got
    got=$(size_of "${outs[$k]}")
    if [ "$got" != "${tw}x${th}" ]; then
      echo "${names[$k]} made $got instead of ${tw}x${th}" >&2
      exit 1
    fi
  done
  local peak
  peak=$( { /usr/bin/time -v "$ZEMPLO" resize "$tw" "$th" "$input" "${outs[0]}" >/dev/null; } 2>&1 |
    awk -F: '/Maximum resident set size/ { printf "%.1f", $2 / 1024 }')
  local zc vc
  zc=$(cpu_of "$ZEMPLO" resize "$tw" "$th" "$input" "${outs[0]}")
  vc=$(cpu_of vips resize "$input" "${outs[2]}" "$hs" --vscale "$vs" --kernel lanczos3 --gap 0)
  echo
  echo "$name: ${sw}x${sh} to ${tw}x${th}, best of $RUNS"
  printf "  %-8s %8s s  (cpu %s s; vips cpu %s s)\n" zemplo "${times[0]}" "$zc" "$vc"
  local fastest=""
  for k in 1 2 3; do
    printf "  %-8s %8s s  %6.2fx zemplo's time\n" "${names[$k]}" "${times[$k]}" \
      "$(awk -v p="${times[$k]}" -v z="${times[0]}" 'BEGIN { print p / z }')"
    if [ -z "$fastest" ] || awk -v a="${times[$k]}" -v b="$fastest" 'BEGIN { exit !(a < b) }'; then
      fastest=${times[$k]}
    fi
  done
  printf "  fastest peer / zemplo: %.2f   zemplo peak memory: %s MB\n" \
    "$(awk -v p="$fastest" -v z="${times[0]}" 'BEGIN { print p / z }')" "$peak"
  if [ -n "${BASE:-}" ]; then
    local b
    b=$(best_of "$BASE" resize "$tw" "$th" "$input" "$work/base.bmp")
    cmp -s "$work/base.bmp" "${outs[0]}" || { echo "BASE made a different picture" >&2; exit 1; }
    printf "  BASE     %8s s  %6.2fx zemplo's time (same output)\n" "$b" \
      "$(awk -v p="$b" -v z="${times[0]}" 'BEGIN { print p / z }')"
  fi
}

# ---- Proof pages: 200 photographs on A4 pages at 300 dpi ------------------------------------------
# `zemplo make -o proofs.pdf --columns 4` (561-pixel cells, 5 rows a page: 10 pages) against
# ImageMagick's montage (the same grid of 557-pixel pictures, each read at half size by the JPEG
# decoder and reduced as it is read, which keeps 200 photographs within the memory Debian's policy
# allows; the pages written as JPEG, quality 90, and wrapped by img2pdf, as Debian's policy forbids
# ImageMagick to write PDF) and against vipsthumbnail (557-pixel cells, quality 90, shrunk on load)
# joined into the same pages by vips arrayjoin and wrapped by img2pdf. One run each; a pipeline's
# time is the sum of its commands and its peak memory the largest of theirs.
# Twenty different photograph-like pictures of w x h (ellipses scaled with the width), written as
# DIR/PREFIXnn.EXT; a JPEG at quality 90. Different pictures, so that no row of a sheet repeats itself
# within zlib's 32 KB window (which would flatter the PNG writer).
twenty_pictures() {  # DIR W H PREFIX EXT
  "$PYTHON" - "$@" <<'EOF2'
import sys
from PIL import Image, ImageChops, ImageDraw
out, w, h, prefix, ext = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5]
scale = w // 1500
for k in range(20):
    r = Image.linear_gradient("L").rotate(17 * k).resize((w, h))
    g = Image.radial_gradient("L").resize((w, h)).rotate(180 * (k % 2))
    x0 = -2.2 + 0.05 * k
    b = Image.effect_mandelbrot((w, h), (x0, -1.2, x0 + 3.0, 1.2), 48 + k)
    grain = Image.effect_noise((w, h), 5 + k % 4)
    im = Image.merge("RGB", [ImageChops.add(c, grain, 1.0, -128) for c in (r, g, b)])
    d = ImageDraw.Draw(im)
    for s in range(6):
        x, y = (97 * (k + 1) * (s + 3)) % w, (61 * (k + 2) * (s + 5)) % h
        d.ellipse((x, y, x + scale * (200 + 30 * s), y + scale * (150 + 20 * s)),
                  fill=(40 * s % 256, 200 - 25 * s, 13 * k % 256))
    name = "%s/%s%02d.%s" % (out, prefix, k, ext)
    if ext == "jpg":
        im.save(name, quality=90)
    else:
        im.save(name)
EOF2
}

pdf_job() {
  local dir="$work/pdf"
  mkdir -p "$dir/cells" "$dir/pages"
  twenty_pictures "$dir" 3000 2000 photo jpg
  # 200 names, so that vipsthumbnail's cells do not overwrite each other.
  local -a photos=()
  local k
  for ((k = 0; k < 200; k++)); do
    ln -sf "photo$(printf %02d $((k % 20))).jpg" "$dir/p$(printf %03d $k).jpg"
    photos+=("$dir/p$(printf %03d $k).jpg")
  done
  # Seconds and peak kilobytes of one command, added to the pipeline's totals.
  local total peak
  step() {
    local secs kb
    /usr/bin/time -f "%e %M" -o "$work/step" "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
    read -r secs kb <"$work/step"
    total=$(awk -v a="$total" -v b="$secs" 'BEGIN { print a + b }')
    peak=$(awk -v a="$peak" -v b="$kb" 'BEGIN { print (b > a ? b : a) }')
  }
  cat "$dir"/photo*.jpg >/dev/null  # the file cache warm for the first program as for the others
  local -a names=(zemplo montage vips) times peaks sizes
  total=0 peak=0
  step "$ZEMPLO" make --page A4 --dpi 300 --columns 4 --no-number --quiet -o "$dir/zemplo.pdf" "${photos[@]}"
  times[0]=$total peaks[0]=$peak sizes[0]=$(stat -c %s "$dir/zemplo.pdf")

  total=0 peak=0
  local -a reduced=()
  for k in "${photos[@]}"; do reduced+=("$k[557x557]"); done
  step /usr/bin/montage -define jpeg:size=1114x1114 "${reduced[@]}" -tile 4x5 -geometry 557x557+2+2 -background white \
    -quality 90 "$dir/pages/im-%02d.jpg"
  step img2pdf --pagesize A4 -o "$dir/montage.pdf" "$dir"/pages/im-*.jpg
  times[1]=$total peaks[1]=$peak sizes[1]=$(stat -c %s "$dir/montage.pdf")

  total=0 peak=0
  step vipsthumbnail --size 557x557 -o "$dir/cells/%s.jpg[Q=90]" "${photos[@]}"
  local page
  for ((page = 0; page < 10; page++)); do
    local -a cells=()
    for ((k = page * 20; k < page * 20 + 20; k++)); do cells+=("$dir/cells/p$(printf %03d $k).jpg"); done
    step vips arrayjoin "${cells[*]}" "$dir/pages/vips-$(printf %02d $page).jpg[Q=90]" --across 4 --shim 4 \
      --halign centre --valign centre --background 255
  done
  step img2pdf --pagesize A4 -o "$dir/vips.pdf" "$dir"/pages/vips-*.jpg
  times[2]=$total peaks[2]=$peak sizes[2]=$(stat -c %s "$dir/vips.pdf")

  echo
  echo "proof pages: 200 photographs of 3000x2000 (JPEG) on A4 at 300 dpi, 4 columns, 10 pages, one run each"
  local fastest=""
  for k in 0 1 2; do
    printf "  %-8s %7.2f s  peak %7.1f MB  file %6.1f MB" "${names[$k]}" "${times[$k]}" \
      "$(awk -v k="${peaks[$k]}" 'BEGIN { print k / 1024 }')" "$(awk -v b="${sizes[$k]}" 'BEGIN { print b / 1e6 }')"
    if [ "$k" -gt 0 ]; then
      printf "  %6.2fx zemplo's time" "$(awk -v p="${times[$k]}" -v z="${times[0]}" 'BEGIN { print p / z }')"
      if [ -z "$fastest" ] || awk -v a="${times[$k]}" -v b="$fastest" 'BEGIN { exit !(a < b) }'; then
        fastest=${times[$k]}
      fi
    fi
    echo
  done
  printf "  fastest peer / zemplo: %.2f (goal: 3)   pages: zemplo %s, montage %s, vips %s\n" \
    "$(awk -v p="$fastest" -v z="${times[0]}" 'BEGIN { print p / z }')" \
    "$(grep -ac '/Type /Page$' "$dir/zemplo.pdf" || true)" "$(ls "$dir"/pages/im-*.jpg | wc -l)" \
    "$(ls "$dir"/pages/vips-*.jpg | wc -l)"
}

# ---- Photograph sheets: every program shrinks on load ----------------------------------------------
# 24 JPEG photographs of 4000 x 3000 (quality 90) in 3 columns of 204-pixel cells, saved as JPEG:
# `zemplo make` (each photograph decoded at the DCT scale its cell allows, then exact Lanczos3)
# against a Pillow script (thumbnail, which decodes in draft mode, then LANCZOS) and vipsthumbnail
# (shrink on load) joined by vips arrayjoin. Then 1,000 of them (hard links to the twenty) at size
# 100: pictures a second and peak memory. One run each; a pipeline's time is the sum of its
# commands, its peak the largest of theirs.
cat >"$work/thumbs.py" <<'EOF2'
import sys
from PIL import Image
lanczos = getattr(Image, "Resampling", Image).LANCZOS
out, box, paths = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
cell, cols = box + 6, 3 if len(paths) <= 24 else 20
rows = (len(paths) + cols - 1) // cols
sheet = Image.new("RGB", (cell * cols, cell * rows), "white")
for k, path in enumerate(paths):
    im = Image.open(path)
    im.thumbnail((box, box), lanczos)
    x = (k % cols) * cell + (cell - im.size[0]) // 2
    y = (k // cols) * cell + (cell - im.size[1]) // 2
    sheet.paste(im, (x, y))
sheet.save(out, quality=90)
EOF2

photo_sheets_job() {
  local dir="$work/photos"
  mkdir -p "$dir/cells"
  twenty_pictures "$dir" 4000 3000 photo jpg
  local k
  local -a photos=()
  for ((k = 0; k < 1000; k++)); do
    ln -f "$dir/photo$(printf %02d $((k % 20))).jpg" "$dir/p$(printf %04d $k).jpg"
    photos+=("$dir/p$(printf %04d $k).jpg")
  done
  cat "$dir"/photo*.jpg >/dev/null
  local total peak cpu
  step() {
    local secs kb user sys t0 t1
    # The wall time by bash's clock, in microseconds: time's own is in hundredths, 5% of a 0.2 s job.
    t0=${EPOCHREALTIME/[.,]/}
    /usr/bin/time -f "%e %M %U %S" -o "$work/step" "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
    t1=${EPOCHREALTIME/[.,]/}
    read -r secs kb user sys <"$work/step"
    secs=$(awk -v us="$((t1 - t0))" 'BEGIN { printf "%.4f", us / 1e6 }')
    total=$(awk -v a="$total" -v b="$secs" 'BEGIN { print a + b }')
    cpu=$(awk -v a="$cpu" -v u="$user" -v s="$sys" 'BEGIN { print a + u + s }')
    peak=$(awk -v a="$peak" -v b="$kb" 'BEGIN { print (b > a ? b : a) }')
  }
  # One job for the three programs: COUNT photographs, cells of SIZE (SIZE - 2 for the picture).
  local -a names=(zemplo pillow vips) times cpus peaks
  photo_job() {
    local count=$1 size=$2 across=$3 box=$(($2 - 2))
    local -a these=("${photos[@]:0:$count}")
    rm -f "$dir"/cells/*
    total=0 peak=0 cpu=0
    step "$ZEMPLO" make --no-number --quiet --columns "$across" --size "$size" -o "$dir/zemplo.jpg" "${these[@]}"
    times[0]=$total cpus[0]=$cpu peaks[0]=$peak
    total=0 peak=0 cpu=0
    step "$PYTHON" "$work/thumbs.py" "$dir/pillow.jpg" "$box" "${these[@]}"
    times[1]=$total cpus[1]=$cpu peaks[1]=$peak
    total=0 peak=0 cpu=0
    step vipsthumbnail -s "$box" -o "$dir/cells/%s.v" "${these[@]}"
    local -a cells=()
    for k in "${these[@]}"; do cells+=("$dir/cells/$(basename "$k" .jpg).v"); done
    step vips arrayjoin "${cells[*]}" "$dir/vips.jpg" --across "$across" --shim 6 --background 255
    times[2]=$total cpus[2]=$cpu peaks[2]=$peak
  }
  # The short sheet is run RUNS times, the three programs in turn, and each one's best run is kept:
  # one run of a fifth of a second says more about the machine's neighbours than about the program.
  local -a best_times=() best_cpus=() best_peaks=()
  local r
  for ((r = 0; r < RUNS; r++)); do
    photo_job 24 200 3
    for k in 0 1 2; do
      if [ -z "${best_times[$k]:-}" ] || awk -v a="${times[$k]}" -v b="${best_times[$k]}" 'BEGIN { exit !(a < b) }'; then
        best_times[$k]=${times[$k]} best_cpus[$k]=${cpus[$k]}
      fi
      best_peaks[$k]=$(awk -v a="${best_peaks[$k]:-0}" -v b="${peaks[$k]}" 'BEGIN { print (b > a ? b : a) }')
    done
  done
  echo
  echo "photograph sheet: 24 JPEG of 4000x3000 (q90), 3 columns, size 200, saved as JPEG, best of $RUNS (cpu of that run, highest peak)"
  for k in 0 1 2; do
    printf "  %-8s %7.3f s  cpu %6.2f s  peak %7.1f MB" "${names[$k]}" "${best_times[$k]}" "${best_cpus[$k]}" \
      "$(awk -v k="${best_peaks[$k]}" 'BEGIN { print k / 1024 }')"
    [ "$k" -gt 0 ] && printf "  %6.2fx zemplo's time, %6.2fx its cpu" \
      "$(awk -v p="${best_times[$k]}" -v z="${best_times[0]}" 'BEGIN { print p / z }')" \
      "$(awk -v p="${best_cpus[$k]}" -v z="${best_cpus[0]}" 'BEGIN { print p / (z > 0 ? z : 0.01) }')"
    echo
  done
  echo "  (goal: zemplo 4x faster than both, peak under 64 MB plus the sheet of $((204 * 3 * 204 * 8 * 3 / 1048576)) MB)"

  photo_job 1000 100 20
  echo
  echo "1,000 JPEG photographs of 4000x3000 (20 distinct), 20 columns, size 100, one run each"
  for k in 0 1 2; do
    printf "  %-8s %7.2f s  %6.1f pictures/s  cpu %7.2f s  peak %7.1f MB\n" "${names[$k]}" "${times[$k]}" \
      "$(awk -v t="${times[$k]}" 'BEGIN { print 1000 / t }')" "${cpus[$k]}" \
      "$(awk -v k="${peaks[$k]}" 'BEGIN { print k / 1024 }')"
  done
}

# ONLY=pdf runs the proof pages alone; ONLY=photos the photograph sheets alone.
if [ "${ONLY:-}" = pdf ]; then
  pdf_job
  exit 0
fi
if [ "${ONLY:-}" = photos ]; then
  photo_sheets_job
  exit 0
fi

echo "zemplo: $ZEMPLO   machine: $(nproc) cores"
run_job "JPEG" "$work/photo.jpg" 4000 3000 800 600
run_job "BMP" "$work/photo.bmp" 3000 2000 198 132

# ---- The sheet ------------------------------------------------------------------------------------
cat >"$work/sheet.py" <<'EOF'
import sys
from PIL import Image
lanczos = getattr(Image, "Resampling", Image).LANCZOS
out, paths = sys.argv[1], sys.argv[2:]
cell, cols = 204, 3
rows = (len(paths) + cols - 1) // cols
sheet = Image.new("RGB", (cell * cols, cell * rows), "white")
for k, path in enumerate(paths):
    im = Image.open(path)
    w, h = im.size
    # The long side spans 198 pixels, the short side keeps the proportion.
    tw, th = (198, max(1, round(198 * h / w))) if w >= h else (max(1, round(198 * w / h)), 198)
    x = (k % cols) * cell + 2 + (198 - tw) // 2
    y = (k // cols) * cell + 2 + (198 - th) // 2
    sheet.paste(im.resize((tw, th), lanczos), (x, y))
sheet.save(out)
EOF


sheet_job() {
  local -a images=()
  for i in $(seq -w 1 24); do
    cp "$work/photo.bmp" "$work/img$i.bmp"
    images+=("$work/img$i.bmp")
  done
  local -a names=(zemplo gm pillow)
  local -a zemplo_cmd=("$ZEMPLO" make --no-number -o "$work/sheet-z.bmp" "${images[@]}")
  local -a gm_cmd=(gm montage -filter Lanczos -tile 3x -geometry 198x198+3+3 -background white "${images[@]}"
    "$work/sheet-gm.bmp")
  local -a pil_cmd=("$PYTHON" "$work/sheet.py" "$work/sheet-pil.bmp" "${images[@]}")
  local -a times peaks
  times[0]=$(best_of "${zemplo_cmd[@]}")
  times[1]=$(best_of "${gm_cmd[@]}")
  times[2]=$(best_of "${pil_cmd[@]}")
  peaks[0]=$(peak_of "${zemplo_cmd[@]}")
  peaks[1]=$(peak_of "${gm_cmd[@]}")
  peaks[2]=$(peak_of "${pil_cmd[@]}")
  local -a cpus
  cpus[0]=$(cpu_of "${zemplo_cmd[@]}")
  cpus[1]=$(cpu_of "${gm_cmd[@]}")
  cpus[2]=$(cpu_of "${pil_cmd[@]}")
  echo
  echo "sheet: 24 x 3000x2000 BMP, 3 columns, size 200, best of $RUNS"
  printf "  %-8s %8s s  peak %7s MB  cpu %6s s\n" zemplo "${times[0]}" "${peaks[0]}" "${cpus[0]}"
  for k in 1 2; do
    printf "  %-8s %8s s  peak %7s MB  cpu %6s s  %6.2fx zemplo's time, %6.2fx its cpu\n" "${names[$k]}" \
      "${times[$k]}" "${peaks[$k]}" "${cpus[$k]}" \
      "$(awk -v p="${times[$k]}" -v z="${times[0]}" 'BEGIN { print p / z }')" \
      "$(awk -v p="${cpus[$k]}" -v z="${cpus[0]}" 'BEGIN { print p / (z > 0 ? z : 0.01) }')"
  done
  if [ -n "${BASE:-}" ]; then
    local -a base_cmd=("$BASE" make --no-number -o "$work/sheet-base.bmp" "${images[@]}")
    local b bp
    b=$(best_of "${base_cmd[@]}")
    bp=$(peak_of "${base_cmd[@]}")
    cmp -s "$work/sheet-base.bmp" "$work/sheet-z.bmp" || { echo "BASE made a different sheet" >&2; exit 1; }
    printf "  %-8s %8s s  peak %7s MB  %6.2fx zemplo's time (same sheet)\n" BASE "$b" "$bp" \
      "$(awk -v p="$b" -v z="${times[0]}" 'BEGIN { print p / z }')"
  fi
}

sheet_job

# The same sheet from 24 JPEG photographs of 4000 x 3000, against the same Pillow script: both decode
# every photograph at full scale (make --exact: no DCT scaling; no draft mode), so both results stay
# exact.
jpeg_sheet_job() {
  local -a images=()
  for i in $(seq -w 1 24); do
    cp "$work/photo.jpg" "$work/photo$i.jpg"
    images+=("$work/photo$i.jpg")
  done
  local -a zemplo_cmd=("$ZEMPLO" make --no-number --exact -o "$work/jsheet-z.bmp" "${images[@]}")
  local -a pil_cmd=("$PYTHON" "$work/sheet.py" "$work/jsheet-pil.bmp" "${images[@]}")
  local tz tp pz pp
  tz=$(best_of "${zemplo_cmd[@]}")
  tp=$(best_of "${pil_cmd[@]}")
  pz=$(peak_of "${zemplo_cmd[@]}")
  pp=$(peak_of "${pil_cmd[@]}")
  echo
  echo "sheet: 24 x 4000x3000 JPEG, 3 columns, size 200, best of $RUNS"
  printf "  %-8s %8s s  peak %7s MB\n" zemplo "$tz" "$pz"
  printf "  %-8s %8s s  peak %7s MB  %6.2fx zemplo's time (goal: 4)\n" pillow "$tp" "$pp" \
    "$(awk -v p="$tp" -v z="$tz" 'BEGIN { print p / z }')"
}

jpeg_sheet_job

# ---- Start-up -------------------------------------------------------------------------------------
# What the program costs before it reads a file: --version, and a sheet of one tiny picture without
# text (no fonts needed), against djpeg decoding the whole 12 MP JPEG.
startup_job() {
  "$PYTHON" -c 'from PIL import Image; Image.new("RGB", (4, 3), "gray").save("'"$work"'/tiny.bmp")'
  local v m d f
  f=$(best_of /bin/true)
  v=$(best_of "$ZEMPLO" --version)
  m=$(best_of "$ZEMPLO" make --no-number -o "$work/tiny-sheet.bmp" "$work/tiny.bmp")
  d=$(best_of djpeg -outfile "$work/djpeg.ppm" "$work/photo.jpg")
  echo
  echo "start-up, best of $RUNS (goal: --version under 10 ms)"
  printf "  /bin/true (starting any process) %7.1f ms\n" "$(awk -v t="$f" 'BEGIN { print t * 1000 }')"
  printf "  zemplo --version                 %7.1f ms\n" "$(awk -v t="$v" 'BEGIN { print t * 1000 }')"
  printf "  zemplo make (1 tiny BMP, no text) %6.1f ms\n" "$(awk -v t="$m" 'BEGIN { print t * 1000 }')"
  printf "  djpeg of the 4000x3000 JPEG       %6.1f ms\n" "$(awk -v t="$d" 'BEGIN { print t * 1000 }')"
}
startup_job

[ "${BIG:-1}" = 0 ] && exit 0

# ---- Large sheets: 200 cells saved in four formats, and 1,000 cells -----------------------------
twenty_pictures "$work" 1500 1000 big bmp

big_list() {  # count -> the cell pictures, cycling through the twenty
  local n=$1 k
  for ((k = 0; k < n; k++)); do printf '%s/big%02d.bmp\n' "$work" $((k % 20)); done
}

mapfile -t big200 < <(big_list 200)
echo
echo "large sheet: 200 x 1500x1000 BMP, 20 columns, size 800 (16080 x 8040), one run each"
for ext in bmp png jpg gif; do
  t=$( { /usr/bin/time -f "%e %M" "$ZEMPLO" make --no-number --columns 20 --size 800 -o "$work/big.$ext" \
    "${big200[@]}" >/dev/null; } 2>&1 | tail -1)
  read -r secs kb <<<"$t"
  printf "  zemplo make -o sheet.%-4s %7.2f s  peak %7.1f MB  file %7.1f MB\n" "$ext" "$secs" \
    "$(awk -v k="$kb" 'BEGIN { print k / 1024 }')" "$(awk -v b="$(stat -c %s "$work/big.$ext")" 'BEGIN { print b / 1e6 }')"
done
sheet_mb=$(awk -v b="$(stat -c %s "$work/big.bmp")" 'BEGIN { printf "%.1f", b / 1048576 }')
echo "  (the sheet itself: $sheet_mb MiB; the BMP goal is a peak of the sheet + 64 MB)"

BENCH=${BENCH:-$(dirname "$ZEMPLO")/bench/zemplo_bench}
if [ -x "$BENCH" ]; then
  echo
  echo "the writers alone on that sheet (bench/compare_writers.sh):"
  SHEET_BMP="$work/big.bmp" bench/compare_writers.sh "$(dirname "$BENCH")/.."
else
  echo "  (no $BENCH: configure with -DZEMPLO_BUILD_BENCH=ON and build zemplo_bench to time the writers)"
fi

# Scale: memory flat in the number of pictures, time linear.
echo
echo "scale: sheets of 100 and 1,000 pictures of 1500x1000, 20 columns, size 100, one run each"
for n in 100 1000; do
  mapfile -t many < <(big_list "$n")
  t=$( { /usr/bin/time -f "%e %M" "$ZEMPLO" make --no-number --columns 20 --size 100 -o "$work/many.bmp" \
    "${many[@]}" >/dev/null; } 2>&1 | tail -1)
  read -r secs kb <<<"$t"
  printf "  %5d pictures %7.2f s  %7.1f pictures/s  peak %6.1f MB\n" "$n" "$secs" \
    "$(awk -v n="$n" -v s="$secs" 'BEGIN { print n / s }')" "$(awk -v k="$kb" 'BEGIN { print k / 1024 }')"
done

pdf_job
photo_sheets_job
ZEMPLO="$ZEMPLO" bench/heic_case.sh
