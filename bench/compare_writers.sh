#!/usr/bin/env bash
# Times Zemplo's BMP, PNG, JPEG and GIF writers against other tools on the same 16080 x 8040 sheet picture:
#   BMP  cp of the BMP file, then sync of the copy (our time includes the same flush to disk)
#   PNG  vips pngsave --compression 8 --filter sub
#   JPEG cjpeg -quality 90
#   GIF  Pillow quantize(256 colours, fast octree), then Floyd-Steinberg onto that palette, then save
# Usage: bench/compare_writers.sh [build folder]   (default: build; the benchmarks are switched on in
# that build and built when missing)
# SHEET_BMP=path times the writers on that BMP (bench/compare.sh passes a sheet of photographs made
# by `zemplo make`) instead of the painted one.
# Ratios are the other tool's time over ours: above 1 means we are faster. Peak memory is the whole
# process's resident maximum; every process holds the decoded picture (about 370 MiB) as well.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
bench="$build/bench/zemplo_bench"
if [ ! -x "$bench" ]; then
  cmake -S . -B "$build" -DZEMPLO_BUILD_BENCH=ON >/dev/null
  cmake --build "$build" --target zemplo_bench -j "$(nproc)"
fi

scripts/apt-install.sh libvips-tools libjpeg-turbo-progs python3-pil time

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TMPDIR="$work"

# Our writer's time as Google Benchmark reports it (the picture is built before the clock starts).
ours() {  # filter -> "seconds file_MB cpu_seconds peak_MiB"
  sync  # earlier files still being flushed would be charged to this writer
  /usr/bin/time -f "%M" -o "$work/mem" "$bench" --benchmark_filter="$1" \
    --benchmark_out="$work/out.json" --benchmark_out_format=json >/dev/null 2>&1
  local secs
  secs=$(/usr/bin/python3 -c 'import json,sys
b=json.load(open(sys.argv[1]))["benchmarks"][0]
scale={"s":1,"ms":1e-3,"us":1e-6,"ns":1e-9}[b["time_unit"]]
print("%.2f %.1f %.2f" % (b["real_time"]*scale, b.get("file_MB", 0), b.get("all_threads_cpu_s", 0)))' "$work/out.json")
  echo "$secs $(( $(cat "$work/mem") / 1024 ))"
}

# Another tool's wall time, reading the picture from the PPM file included.
theirs() {  # command... -> "seconds cpu_seconds peak_MiB"
  sync
  /usr/bin/time -f "%e %U %S %M" -o "$work/t" "$@" >/dev/null 2>&1
  read -r secs user sys kb <"$work/t"
  echo "$secs $(/usr/bin/python3 -c "print('%.2f' % ($user + $sys))") $(( kb / 1024 ))"
}

if [ -n "${SHEET_BMP:-}" ]; then
  export ZEMPLO_BENCH_SHEET_BMP="$SHEET_BMP"
fi
echo "Making the sheet picture..."
ZEMPLO_BENCH_SHEET_PPM="$work/sheet.ppm" "$bench" --benchmark_filter='^BM_SaveJpeg' >/dev/null 2>&1
[ -s "$work/sheet.ppm" ] || { echo "the benchmark did not write the picture" >&2; exit 1; }

# Pillow's quantize() ignores its dither argument unless it is given a palette, so the dithered
# reduction is its octree palette followed by a Floyd-Steinberg remap onto it.
cat >"$work/pillow.py" <<'PY'
import sys, time
from PIL import Image
Image.MAX_IMAGE_PIXELS = None
img = Image.open(sys.argv[1]); img.load()
t0 = time.perf_counter()
q = img.quantize(colors=256, method=Image.Quantize.FASTOCTREE, dither=Image.Dither.FLOYDSTEINBERG)
t1 = time.perf_counter()
d = img.quantize(palette=q, dither=Image.Dither.FLOYDSTEINBERG)
t2 = time.perf_counter()
d.save(sys.argv[2])
t3 = time.perf_counter()
print("%.2f %.2f %.2f" % (t1 - t0, t2 - t0, t3 - t0))
PY

row() {  # label ours_secs ours_cpu ours_mem peer_label peer_secs peer_cpu peer_mem
  printf "%-5s ours %6.2f s (cpu %6.2f s) %4d MiB | %-34s %6.2f s (cpu %6.2f s) %5d MiB | ratio %5.2f (cpu %5.2f)\n" \
    "$1" "$2" "$3" "$4" "$5" "$6" "$7" "$8" \
    "$(/usr/bin/python3 -c "print($6 / $2)")" "$(/usr/bin/python3 -c "print($7 / max($3, 0.01))")"
}

read -r bmp_s bmp_f bmp_c bmp_m < <(ours '^BM_SaveBmp')
if [ -n "${SHEET_BMP:-}" ]; then src_bmp=$SHEET_BMP; else src_bmp="$work/sheet-src.bmp"; /usr/bin/python3 -c '
import sys
from PIL import Image
Image.MAX_IMAGE_PIXELS = None
Image.open(sys.argv[1]).save(sys.argv[2])' "$work/sheet.ppm" "$src_bmp"; fi
cat "$src_bmp" >/dev/null  # warm, as our writer finds its picture in memory
read -r cp_s cp_c cp_m < <(theirs sh -c 'cp "$1" "$2" && sync "$2"' sh "$src_bmp" "$work/cp.bmp")
rm -f "$work/cp.bmp"
row BMP "$bmp_s" "$bmp_c" "$bmp_m" "cp + sync of the same file" "$cp_s" "$cp_c" "$cp_m"

read -r png_s png_f png_c png_m < <(ours '^BM_SavePng/2/')
read -r vips_s vips_c vips_m < <(theirs vips pngsave "$work/sheet.ppm" "$work/vips.png" --compression 8 --filter sub)
row PNG "$png_s" "$png_c" "$png_m" "vips pngsave -compression 8 -filter sub" "$vips_s" "$vips_c" "$vips_m"

read -r jpg_s jpg_f jpg_c jpg_m < <(ours '^BM_SaveJpeg/')
read -r cj_s cj_c cj_m < <(theirs cjpeg -quality 90 -outfile "$work/cjpeg.jpg" "$work/sheet.ppm")
row JPEG "$jpg_s" "$jpg_c" "$jpg_m" "cjpeg -quality 90" "$cj_s" "$cj_c" "$cj_m"

read -r gif_s gif_f gif_c gif_m < <(ours '^BM_SaveGif/threads:2/transparent:0/')
/usr/bin/time -f "%U %S %M" -o "$work/pm" /usr/bin/python3 -W ignore "$work/pillow.py" "$work/sheet.ppm" "$work/pil.gif" >"$work/pt"
read -r pq_s pfs_s pall_s <"$work/pt"
read -r pu ps pk <"$work/pm"
pil_c=$(/usr/bin/python3 -c "print('%.2f' % ($pu + $ps))")
# Pillow's process CPU covers every step, so only the last row shows a CPU figure for it.
row GIF "$gif_s" "$gif_c" "$gif_m" "Pillow fast octree, no dithering" "$pq_s" 0 $(( pk / 1024 ))
row GIF "$gif_s" "$gif_c" "$gif_m" "Pillow fast octree + FS remap" "$pfs_s" 0 $(( pk / 1024 ))
row GIF "$gif_s" "$gif_c" "$gif_m" "Pillow octree + FS + GIF save" "$pall_s" "$pil_c" $(( pk / 1024 ))
sizes=$(for f in vips.png cjpeg.jpg pil.gif; do
  printf "%s %.1f  " "$f" "$(/usr/bin/python3 -c "print($(stat -c %s "$work/$f") / 1e6)")"; done)
echo "File sizes (MB): ours BMP $bmp_f, PNG $png_f, JPEG $jpg_f, GIF $gif_f; theirs $sizes"
