#!/usr/bin/env bash
# Peak memory and time of the one-picture commands on pictures that claim a large size.
#
# Usage: bench/memory_caps.sh     (ZEMPLO=path/to/zemplo to measure another build; LARGE=N also
#        measures valid N x N pictures in every format ImageMagick writes, default 0: none)
#
# Claims: a file of every format under 1 KiB declaring 16384 x 16384 pixels (16383 for lossy WebP,
# its largest), and the widest rows (BMP, PNM, TIFF: one row of 2^28 pixels; BMP 16777223 x 5), its
# data ending at once (HEIC: after 300 bytes of its frame's data). Each is given to
# `zemplo make` (one cell of 200) and to `zemplo resize 100 100`; the goals are a peak of at most
# 300 MB, and a refusal within 2 s where the format refuses short data (BMP's rule is to keep the rows
# it has, zero the rest; HEVC's decoder fills in what is missing, so a HEIF picture is refused by the
# memory its decoding would hold instead).
# Large: valid pictures, where the goal is a peak of at most 64 MB plus the output; so it is for the
# HEIF photographs (12 MP, as the encoders write them), always measured.
# Peak is the maximum resident set size that /usr/bin/time reports.
set -euo pipefail
cd "$(dirname "$0")/.."

ZEMPLO=${ZEMPLO:-build/zemplo}
LARGE=${LARGE:-0}
PYTHON=/usr/bin/python3  # the interpreter the Debian Pillow package belongs to

if [ ! -x "$ZEMPLO" ]; then
  echo "No zemplo program at $ZEMPLO (build it, or set ZEMPLO)" >&2
  exit 1
fi
scripts/apt-install.sh python3-pil time imagemagick libheif-examples libavif-bin

work=$(mktemp -d "${TMPDIR:-/tmp}/zemplo-caps-XXXXXX")
trap 'rm -rf "$work"' EXIT

# ---- Hand-made claims ---------------------------------------------------------------------------
"$PYTHON" - "$work" <<'EOF'
import io, struct, sys, zlib
from PIL import Image

out = sys.argv[1] + "/"
N = 16384
small = Image.effect_mandelbrot((16, 16), (-2, -1, 1, 1), 32).convert("RGB")

def save(name, data):
    assert len(data) < 1024, (name, len(data))
    open(out + name, "wb").write(data)

def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

def bmp(width, height, bits, compression, palette, pixels):
    offset = 14 + 40 + len(palette)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, compression, len(pixels), 2835, 2835,
                       len(palette) // 4, 0)
    return b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset) + info + palette + pixels

# BMP: its rows so far, the rest zero.
save("plain.bmp", bmp(N, N, 24, 0, b"", bytes(range(200))))
save("wide.bmp", bmp(16777223, 5, 24, 0, b"", bytes(120)))
save("widest.bmp", bmp(N * N, 1, 24, 0, b"", bytes(120)))
save("rle8.bmp", bmp(N, N, 8, 1, b"\0\0\0\0\xff\xff\xff\0", b"\xff\x01" * 60 + b"\x00\x00"))

# JPEG: a small picture whose frame header is made to claim the large size.
def jpeg(progressive):
    b = io.BytesIO()
    small.save(b, "JPEG", quality=90, progressive=progressive)
    data = bytearray(b.getvalue())
    sof = data.find(b"\xff\xc2" if progressive else b"\xff\xc0")
    struct.pack_into(">HH", data, sof + 5, N, N)
    return bytes(data)
save("baseline.jpg", jpeg(False))
save("progressive.jpg", jpeg(True))

# PNG: two rows of data, then the end.
rows = (b"\0" + b"\x80" * 3 * N) * 2
save("short.png", b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", N, N, 8, 2, 0, 0, 0)) +
     chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))
save("interlaced.png", b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", N, N, 8, 2, 0, 0, 1)) +
     chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))

# GIF: a 16 x 16 frame whose screen and frame are made to claim the large size.
b = io.BytesIO()
small.convert("P").save(b, "GIF")
gif = bytearray(b.getvalue())
struct.pack_into("<HH", gif, 6, N, N)
frame = gif.find(b"\x2c")
struct.pack_into("<HH", gif, frame + 5, N, N)
save("short.gif", bytes(gif))

# TIFF: one uncompressed grey strip declared whole, a hundred bytes there.
entries = [(256, 4, 1, N), (257, 4, 1, N), (258, 3, 1, 8), (259, 3, 1, 1), (262, 3, 1, 1),
           (273, 4, 1, 8 + 2 + 12 * 10 + 4), (277, 3, 1, 1), (278, 4, 1, N), (279, 4, 1, N * N),
           (284, 3, 1, 1)]
ifd = struct.pack("<H", len(entries))
for tag, kind, count, value in entries:
    ifd += struct.pack("<HHI", tag, kind, count) + (struct.pack("<HH", value, 0) if kind == 3 else struct.pack("<I", value))
save("short.tif", b"II*\0" + struct.pack("<I", 8) + ifd + b"\0\0\0\0" + bytes(100))

# Targa: uncompressed and run-length, top-down 24-bit.
def tga(kind, pixels):
    return struct.pack("<BBBHHBHHHHBB", 0, 0, kind, 0, 0, 0, 0, 0, N, N, 24, 0x20) + pixels
save("plain.tga", tga(2, bytes(300)))
save("rle.tga", tga(10, b"\xff\x10\x20\x30" * 50))

# PCX: 8 bits, three planes, run-length rows.
pcx = struct.pack("<BBBBHHHHHH", 10, 5, 1, 8, 0, 0, N - 1, N - 1, 72, 72) + bytes(48) + \
      struct.pack("<BBHH", 0, 3, N, 1) + bytes(58)
save("short.pcx", pcx + b"\xff\x80" * 100)

# SGI: verbatim, three channels.
sgi = struct.pack(">HBBHHHHII", 474, 0, 1, 3, N, N, 3, 0, 255) + bytes(4) + b"claim".ljust(80, b"\0") + \
      struct.pack(">I", 0)
save("short.sgi", sgi.ljust(512, b"\0") + bytes(100))

# PNM: binary colour.
save("short.ppm", b"P6\n16384 16384\n255\n" + bytes(300))
# One row of 2^28 pixels, the widest picture within the limit: binary colour PNM, and a TIFF grey strip.
save("wide.ppm", b"P6\n268435456 1\n255\n" + bytes(300))
wide = [(256, 4, 1, N * N), (257, 4, 1, 1), (258, 3, 1, 8), (259, 3, 1, 1), (262, 3, 1, 1),
        (273, 4, 1, 8 + 2 + 12 * 9 + 4), (277, 3, 1, 1), (278, 4, 1, 1), (279, 4, 1, N * N)]
ifd = struct.pack("<H", len(wide))
for tag, kind, count, value in wide:
    ifd += struct.pack("<HHI", tag, kind, count) + (struct.pack("<HH", value, 0) if kind == 3 else struct.pack("<I", value))
save("wide.tif", b"II*\0" + struct.pack("<I", 8) + ifd + b"\0\0\0\0" + bytes(100))

# Photoshop: raw RGB.
psd = b"8BPS" + struct.pack(">H6xHIIHH", 1, 3, N, N, 8, 3) + struct.pack(">III", 0, 0, 0) + struct.pack(">H", 0)
save("short.psd", psd + bytes(300))

# WebP: small pictures whose headers are made to claim the large size (lossless: 14-bit sizes less
# one; lossy: a key frame's 14-bit sizes), the sizes of the VP8X chunk, if any, alike.
def webp(lossless):
    b = io.BytesIO()
    small.save(b, "WEBP", lossless=lossless, quality=90)
    data = bytearray(b.getvalue())
    at = data.find(b"VP8L")
    if lossless:
        bits = struct.unpack_from("<I", data, at + 9)[0]
        struct.pack_into("<I", data, at + 9, (bits & ~((1 << 28) - 1)) | (N - 1) | ((N - 1) << 14))
    else:
        at = data.find(b"\x9d\x01\x2a")
        struct.pack_into("<HH", data, at + 3, N - 1, N - 1)
    return bytes(data)
save("lossless.webp", webp(True))
save("lossy.webp", webp(False))

# HEIC: a flat picture of the large size as heif-enc writes it (one HEVC frame, whose parameter sets
# carry the size), its coded data then cut to 300 bytes, the item's extent and NAL unit length made to
# agree with the cut so that the file is read and decoded, not refused by its boxes.
Image.new("RGB", (N, N), (128, 128, 128)).save(out + "flat.png", compress_level=1)
EOF
heif-enc -q 10 -p preset=ultrafast "$work/flat.png" -o "$work/flat.heic" >/dev/null 2>&1
rm -f "$work/flat.png"
"$PYTHON" - "$work" <<'EOF'
import sys
out = sys.argv[1] + "/"
d = bytearray(open(out + "flat.heic", "rb").read())
i = d.find(b"iloc")
version, sizes, more = d[i + 4], d[i + 8], d[i + 9]
offset_size, length_size, base_size = sizes >> 4, sizes & 15, more >> 4
assert version == 0 and d[i + 10:i + 12] == b"\0\1", "one item, iloc version 0"
p = i + 12 + 2 + 2
base = int.from_bytes(d[p:p + base_size], "big")
p += base_size
assert d[p:p + 2] == b"\0\1", "one extent"
p += 2
offset = int.from_bytes(d[p:p + offset_size], "big")
keep = 300
d[p + offset_size:p + offset_size + length_size] = keep.to_bytes(length_size, "big")
start = base + offset
d[start:start + 4] = (keep - 4).to_bytes(4, "big")
claim = bytes(d[:start + keep])
assert len(claim) < 1024, len(claim)
open(out + "cut.heic", "wb").write(claim)
EOF
rm -f "$work/flat.heic"

# ---- Valid large pictures -----------------------------------------------------------------------
if [ "$LARGE" -gt 0 ]; then
  mkdir -p "$work/large"
  /usr/bin/convert -size "${LARGE}x${LARGE}" plasma:fractal -seed 7 "$work/large/base.ppm" 2>/dev/null ||
    /usr/bin/convert -size "${LARGE}x${LARGE}" gradient:navy-orange "$work/large/base.ppm"
  for f in base.bmp base.jpg progressive.jpg base.png interlaced.png base.gif strips.tif tiles.tif onestrip.tif \
           planes.tif base.tga base.pcx base.sgi base.psd base.webp; do
    case $f in
      onestrip.tif) opts=(-compress lzw -define "tiff:rows-per-strip=$LARGE") ;;
      planes.tif) opts=(-compress lzw -interlace plane -define "tiff:rows-per-strip=$LARGE") ;;
      progressive.jpg) opts=(-interlace Plane -quality 90) ;;
      base.jpg) opts=(-quality 90) ;;
      interlaced.png) opts=(-interlace PNG) ;;
      tiles.tif) opts=(-define tiff:tile-geometry=256x256) ;;
      *) opts=() ;;
    esac
    /usr/bin/convert "$work/large/base.ppm" "${opts[@]}" "$work/large/$f" 2>/dev/null || echo "ImageMagick cannot write $f" >&2
  done
fi

# ---- HEIF photographs ---------------------------------------------------------------------------
# 4000 x 3000 as heif-enc and avifenc write them by default (one coded frame): HEIC, AVIF 4:2:0, AVIF
# 4:4:4 with an alpha frame, all of 8 bits, and a 10-bit HEIC (heif-enc's depth for a 16-bit PNG).
# Read from their codecs' planes; the codec holds its whole frame as it decodes it.
mkdir -p "$work/photo"
/usr/bin/convert -size 4000x3000 plasma:fractal -seed 11 -depth 16 "$work/photo/deep.png" 2>/dev/null
/usr/bin/convert "$work/photo/deep.png" -depth 8 "$work/photo/base.png"
/usr/bin/convert "$work/photo/base.png" \( -size 4000x3000 gradient:white-black \) -alpha off \
  -compose CopyOpacity -composite -depth 8 "$work/photo/rgba.png"
heif-enc -q 80 "$work/photo/base.png" -o "$work/photo/photo.heic" >/dev/null
heif-enc -q 80 "$work/photo/deep.png" -o "$work/photo/photo10.heic" >/dev/null
avifenc -s 8 -y 420 "$work/photo/base.png" "$work/photo/photo420.avif" >/dev/null
avifenc -s 8 "$work/photo/rgba.png" "$work/photo/alpha444.avif" >/dev/null
rm -f "$work/photo/"*.png

# ---- Measuring ----------------------------------------------------------------------------------
printf '%-26s %7s  %-7s %5s %8s %9s  %s\n' picture bytes command exit seconds "peak MB" "message"
measure() {  # label, file, command (make or resize)
  local label=$1 file=$2 command=$3
  local err="$work/err" t="$work/time" args
  if [ "$command" = make ]; then
    args=(make --no-number --columns 1 --size 200 -o "$work/out.bmp" "$file")
  else
    args=(resize 100 100 "$file" "$work/out.bmp")
  fi
  set +e
  /usr/bin/time -o "$t" -f "%e %M" "$ZEMPLO" "${args[@]}" >/dev/null 2>"$err"
  local code=$?
  set -e
  local seconds kb
  read -r seconds kb < <(tail -n 1 "$t")
  printf '%-26s %7s  %-7s %5s %8s %9.1f  %s\n' "$label" "$(stat -c %s "$file")" "$command" "$code" "$seconds" \
    "$(awk -v k="$kb" 'BEGIN { print k / 1024 }')" "$(head -c 70 "$err" | tr '\n' ' ' | sed "s|$work/||g")"
}

for f in "$work"/*.*; do
  for command in make resize; do measure "$(basename "$f")" "$f" "$command"; done
done
for f in "$work"/photo/*; do
  for command in make resize; do measure "12 MP $(basename "$f")" "$f" "$command"; done
done
if [ "$LARGE" -gt 0 ]; then
  for f in "$work"/large/*; do
    for command in make resize; do measure "${LARGE}^2 $(basename "$f")" "$f" "$command"; done
  done
fi
