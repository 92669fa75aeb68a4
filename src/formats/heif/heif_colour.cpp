/*
 * Prepares and applies the conversion of samples in two steps. MakeHeifColour gets the red and
 * blue luma weights from KrKb, by table or worked out from the primaries, and turns them into four
 * chroma multipliers. HeifToBgr takes these with one pixel's samples and follows one of three
 * paths: matrix 0 takes the planes as green, blue and red, matrix 8 uses integer sums, and the
 * others use the multipliers.
 */
#include "formats/heif/heif_colour.h"

namespace {

struct TKrKb {
  float kr = 0, kb = 0;
};

// The chromaticities of the primaries: green, blue, red, white (x, y each); all 0 where unknown.
struct TPrimaries {
  float gx = 0, gy = 0, bx = 0, by = 0, rx = 0, ry = 0, wx = 0, wy = 0;
};

TPrimaries Primaries(int code) {
  switch (code) {
    case 1: return {0.300f, 0.600f, 0.150f, 0.060f, 0.640f, 0.330f, 0.3127f, 0.3290f};
    case 4: return {0.21f, 0.71f, 0.14f, 0.08f, 0.67f, 0.33f, 0.310f, 0.316f};
    case 5: return {0.29f, 0.60f, 0.15f, 0.06f, 0.64f, 0.33f, 0.3127f, 0.3290f};
    case 6:
    case 7: return {0.310f, 0.595f, 0.155f, 0.070f, 0.630f, 0.340f, 0.3127f, 0.3290f};
    case 8: return {0.243f, 0.692f, 0.145f, 0.049f, 0.681f, 0.319f, 0.310f, 0.316f};
    case 9: return {0.170f, 0.797f, 0.131f, 0.046f, 0.708f, 0.292f, 0.3127f, 0.3290f};
    case 10: return {0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.333333f, 0.33333f};
    case 11: return {0.265f, 0.690f, 0.150f, 0.060f, 0.680f, 0.320f, 0.314f, 0.351f};
    case 12: return {0.265f, 0.690f, 0.150f, 0.060f, 0.680f, 0.320f, 0.3127f, 0.3290f};
    case 22: return {0.295f, 0.605f, 0.155f, 0.077f, 0.630f, 0.340f, 0.3127f, 0.3290f};
    default: return {};
  }
}

// The luma weights of red and blue; both 0 for a matrix without them (libheif then uses BT.601's).
TKrKb KrKb(int matrix, int primaries) {
  if (matrix == 12 || matrix == 13) {
    // Derived from the primaries (the chromaticity-derived matrices), term for term as libheif does.
    const TPrimaries p = Primaries(primaries);
    const float zr = 1 - (p.rx + p.ry), zg = 1 - (p.gx + p.gy), zb = 1 - (p.bx + p.by), zw = 1 - (p.wx + p.wy);
    const float denom = p.wy * (p.rx * (p.gy * zb - p.by * zg) + p.gx * (p.by * zr - p.ry * zb) +
                                p.bx * (p.ry * zg - p.gy * zr));
    // Primaries that are not in the table are all 0, which makes denom exactly 0. Stopping here
    // avoids the division and makes MakeHeifColour fall back to its fixed coefficients.
    if (denom == 0.0f) return {};
    TKrKb k;
    k.kr = (p.ry * (p.wx * (p.gy * zb - p.by * zg) + p.wy * (p.bx * zg - p.gx * zb) +
                    zw * (p.gx * p.by - p.bx * p.gy))) /
           denom;
    k.kb = (p.by * (p.wx * (p.ry * zg - p.gy * zr) + p.wy * (p.gx * zr - p.rx * zg) +
                    zw * (p.rx * p.gy - p.gx * p.ry))) /
           denom;
    return k;
  }
  switch (matrix) {
    case 1: return {0.2126f, 0.0722f};
    case 4: return {0.30f, 0.11f};
    case 5:
    case 6: return {0.299f, 0.114f};
    case 7: return {0.212f, 0.087f};
    case 9:
    case 10: return {0.2627f, 0.0593f};
    default: return {};
  }
}

inline int ClipU8(int x) { return x < 0 ? 0 : x > 255 ? 255 : x; }

// Adding a half and then truncating rounds positive values to the nearest: 254.5 gives 255.
// Negative results end at 0.
inline int ClipFloat(float f, int top) {
  const long x = long(f + 0.5f);
  return x < 0 ? 0 : x > top ? top : int(x);
}

}  // namespace

THeifColour MakeHeifColour(int matrix, int primaries, bool fullRange, int bits) {
  THeifColour c;
  c.matrix = matrix, c.fullRange = fullRange, c.bits = bits;
  const TKrKb k = KrKb(matrix, primaries);
  // For matrix 1 (weights 0.2126 and 0.0722) this gives rCr 1.5748, gCb about -0.1873, gCr about
  // -0.4681 and bCb 1.8556.
  if (k.kb != 0 || k.kr != 0) {
    c.rCr = 2 * (-k.kr + 1);
    c.gCb = 2 * k.kb * (-k.kb + 1) / (k.kb + k.kr - 1);
    c.gCr = 2 * k.kr * (-k.kr + 1) / (k.kb + k.kr - 1);
    c.bCb = 2 * (-k.kb + 1);
  } else {
    c.rCr = 1.402f, c.gCb = -0.344136f, c.gCr = -0.714136f, c.bCb = 1.772f;
  }
  return c;
}

void HeifToBgr(const THeifColour& c, int y, int cb, int cr, uint8_t* bgr) {
  // At 8 bits these are 128, 255 and 16; at 10 bits 512, 1023 and 64. The shifts need bits to be
  // at least 8.
  const int half = 1 << (c.bits - 1), top = (1 << c.bits) - 1, offset = 16 << (c.bits - 8);
  const unsigned mask = c.bits > 8 ? 0xFFFF : 0xFF;  // the width of libheif's samples
  int r, g, b;
  if (c.matrix == 0) {
    if (c.fullRange) {
      r = cr, g = y, b = cb;
    } else {
      r = int((((cr * 219 + 128) >> 8) + offset) & mask);
      g = int((((y * 219 + 128) >> 8) + offset) & mask);
      b = int((((cb * 219 + 128) >> 8) + offset) & mask);
    }
  } else if (c.matrix == 8) {
    // YCgCo, clipped to 8 bits whatever the depth.
    cb -= half, cr -= half;
    r = ClipU8(y - cb + cr), g = ClipU8(y + cb), b = ClipU8(y - cb - cr);
  } else {
    float fy = float(y), fcb = float(cb - half), fcr = float(cr - half);
    if (!c.fullRange) {
      // Stretches limited range to full: at 8 bits luma 235 gives 219 * 1.1689, about 255.99, and
      // chroma 112 above the middle gives about 128.
      fy = (fy - float(offset)) * 1.1689f;
      fcb = fcb * 1.1429f;
      fcr = fcr * 1.1429f;
    }
    r = ClipFloat(fy + c.rCr * fcr, top);
    g = ClipFloat(fy + c.gCb * fcb + c.gCr * fcr, top);
    b = ClipFloat(fy + c.bCb * fcb, top);
  }
  // Cuts rather than rounds: at 10 bits 1023 becomes 255 and 3 becomes 0.
  const int shift = c.bits - 8;
  bgr[0] = uint8_t(b >> shift), bgr[1] = uint8_t(g >> shift), bgr[2] = uint8_t(r >> shift);
}
