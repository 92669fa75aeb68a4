#include "formats/tiff/tiff_image.h"

#include <sys/mman.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "formats/file_bytes.h"
#include "formats/jpeg/orientation.h"
#include "formats/picture_rows.h"
#include "formats/tiff/eps_image.h"
#include "formats/tiff/tiff_strip_stream.h"

// Images libtiff hands over as samples (grey, RGB, palette, CMYK, L*a*b*, and JPEG's YCbCr decoded to
// RGB) are converted here, whatever their depth, sample format or planar layout; the rest (YCbCr
// written by other codecs, old-style JPEG, LogLuv) go through libtiff's RGBA conversion, which knows
// their subsampling and codecs. Strips and tiles are decoded one band at a time into buffers bounded
// like the raster.

namespace {

// A strip, or a tile of every plane, decoded at once: within the raster's bound, and at most 8 bytes
// for each pixel of the largest picture accepted (so a tiny file claiming thousands of samples a pixel
// is refused before its buffer is made). libtiff's own allocations share the bound.
constexpr uint64_t kMaxBlockBytes = std::min<uint64_t>(kMaxRasterBytes, kMaxSourcePixels * 8);
// Colour samples and alpha.
constexpr int kMaxChannels = 5;

// The name libtiff is given for the file, which some of its messages start with.
constexpr char kFileName[] = "TIFF";

struct TiffSource {
  const uint8_t* data;  // the TIFF's bytes, or null when they are read from file
  uint64_t size;
  uint64_t pos;
  bool failed;  // an error was reported: message holds the first
  bool cut;     // a warning said that data the picture needs is missing
  char message[200];
  const TFileBytes* file = nullptr;
  uint64_t base = 0;  // where the TIFF starts in file
};

void KeepMessage(TiffSource* src, const char* text) {
  const size_t name = std::strlen(kFileName);
  if (std::strncmp(text, kFileName, name) == 0 && std::strncmp(text + name, ": ", 2) == 0) text += name + 2;
  std::snprintf(src->message, sizeof src->message, "%s", text);
  if (char* ignored = std::strstr(src->message, "; tag ignored")) *ignored = 0;
  src->failed = true;
}

// Keeps the first error for the exception; returning non-zero stops libtiff passing it on to its
// process-wide handlers, which print on stderr.
int OnTiffError(TIFF*, void* user, const char*, const char* fmt, va_list args) {
  TiffSource* src = static_cast<TiffSource*>(user);
  if (!src || src->failed) return 1;
  char text[sizeof src->message];
  std::vsnprintf(text, sizeof text, fmt, args);
  KeepMessage(src, text);
  return 1;
}

// libtiff and the codecs go on past the end of a cut file with a warning: a tag whose value lies
// beyond the end is dropped (a palette then turns grey), and libjpeg and the fax decoders fill the
// rows they lack. Those count as errors, so a cut file never gives half a picture.
int OnTiffWarning(TIFF*, void* user, const char*, const char* fmt, va_list args) {
  TiffSource* src = static_cast<TiffSource*>(user);
  if (!src || src->cut) return 1;
  char text[sizeof src->message];
  std::vsnprintf(text, sizeof text, fmt, args);
  if (std::strncmp(text, "IO error during reading of", 26) == 0 || std::strstr(text, "Premature EOF") ||
      std::strstr(text, "Premature end of JPEG")) {
    src->cut = true;
    if (!src->failed) KeepMessage(src, text);
  }
  return 1;
}

// Up to n of the TIFF's bytes from offset at; returns how many there were.
size_t ReadSourceAt(const TiffSource& src, uint64_t at, void* out, size_t n) {
  if (at >= src.size) return 0;
  n = size_t(std::min<uint64_t>(n, src.size - at));
  if (!src.data) return src.file->ReadAt(src.base + at, out, n);
  std::memcpy(out, src.data + at, n);
  return n;
}

tmsize_t ReadTiffBytes(thandle_t handle, void* out, tmsize_t count) {
  TiffSource* src = static_cast<TiffSource*>(handle);
  if (count <= 0) return 0;
  const size_t n = ReadSourceAt(*src, src->pos, out, size_t(count));
  src->pos += n;
  return tmsize_t(n);
}

tmsize_t WriteTiffBytes(thandle_t, void*, tmsize_t) { return 0; }

toff_t SeekTiff(thandle_t handle, toff_t offset, int whence) {
  TiffSource* src = static_cast<TiffSource*>(handle);
  uint64_t target = offset;
  if (whence == SEEK_CUR || whence == SEEK_END) {
    const uint64_t base = whence == SEEK_CUR ? src->pos : src->size;
    const int64_t delta = int64_t(offset);  // libtiff passes a step back as its two's complement
    if (delta < 0 && uint64_t(-(delta + 1)) >= base) return toff_t(-1);
    target = base + offset;
  } else if (whence != SEEK_SET) {
    return toff_t(-1);
  }
  src->pos = target;  // past the end is allowed: reads there give nothing
  return target;
}

int CloseTiff(thandle_t) { return 0; }
toff_t TiffSize(thandle_t handle) { return static_cast<TiffSource*>(handle)->size; }
int MapTiff(thandle_t, void**, toff_t*) { return 0; }
void UnmapTiff(thandle_t, void*, toff_t) {}

struct TiffDeleter {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
  void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

[[noreturn]] void RaiseTiffError(const char* reason) {
  // libtiff's words for an allocation over the limit set in the open options, or one that failed.
  if (std::strstr(reason, "Memory allocation of") || std::strstr(reason, "Out of memory"))
    throw EOutOfResources();
  if (!*reason) throw EInvalidGraphic("TIFF image is not valid");
  throw EInvalidGraphic(Format("TIFF image is not valid (%s)", reason));
}

// libtiff's first error, or the given reason when it said nothing.
[[noreturn]] void RaiseTiffError(const TiffSource& src, const char* otherwise = "") {
  RaiseTiffError(src.failed ? src.message : otherwise);
}

// After a call of libtiff that went through: a cut file is refused all the same.
void CheckNotCut(const TiffSource& src) {
  if (src.cut) RaiseTiffError(src);
}

// libtiff opened on src, its messages kept there.
struct TOpenTiff {
  std::unique_ptr<TIFFOpenOptions, TiffDeleter> options;
  std::unique_ptr<TIFF, TiffDeleter> tif;  // closed before the options go

  explicit TOpenTiff(TiffSource& src) : options(TIFFOpenOptionsAlloc()) {
    if (!options) throw EOutOfResources();
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), tmsize_t(kMaxBlockBytes));
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), OnTiffError, &src);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), OnTiffWarning, &src);
    // "m": no mapping, the bytes are in memory already or read through the callbacks.
    tif.reset(TIFFClientOpenExt(kFileName, "rm", &src, ReadTiffBytes, WriteTiffBytes, SeekTiff, CloseTiff,
                                TiffSize, MapTiff, UnmapTiff, options.get()));
    if (!tif) RaiseTiffError(src, "no image directory");
    CheckNotCut(src);
  }
};

[[noreturn]] void RaiseUnsupported(const std::string& what) {
  RaiseTiffError(("unsupported " + what).c_str());
}

// ---- Samples --------------------------------------------------------------------------------------

enum class TSampleKind { Unsigned, Signed, Float };

// An IEEE binary16 value.
double HalfToDouble(uint64_t bits) {
  const int exponent = int(bits >> 10) & 31;
  const double mantissa = double(bits & 1023);
  double v;
  if (exponent == 0)
    v = std::ldexp(mantissa, -24);
  else if (exponent == 31)
    v = mantissa != 0 ? NAN : INFINITY;
  else
    v = std::ldexp(mantissa + 1024, exponent - 25);
  return (bits & 0x8000) ? -v : v;
}

// The 24-bit float of TIFF writers: sign, 7 exponent bits (bias 63), 16 mantissa bits.
double Float24ToDouble(uint64_t bits) {
  const int exponent = int(bits >> 16) & 127;
  const double mantissa = double(bits & 0xFFFF);
  double v;
  if (exponent == 0)
    v = std::ldexp(mantissa, -78);
  else if (exponent == 127)
    v = mantissa != 0 ? NAN : INFINITY;
  else
    v = std::ldexp(mantissa + 65536, exponent - 79);
  return (bits & 0x800000) ? -v : v;
}

double FloatToDouble(uint64_t bits, int bps) {
  switch (bps) {
    case 16: return HalfToDouble(bits);
    case 24: return Float24ToDouble(bits);
    case 32: {
      const uint32_t b = uint32_t(bits);
      float f;
      std::memcpy(&f, &b, 4);
      return f;
    }
    default: {
      double d;
      std::memcpy(&d, &bits, 8);
      return d;
    }
  }
}

// bps bits starting at bit position bit of a row, first bit highest: the packing of every depth that
// is not a whole number of bytes (libtiff has already undone a reversed fill order).
uint64_t BitsAt(const uint8_t* row, uint64_t bit, int bps) {
  uint64_t v = 0;
  while (bps > 0) {
    const int free = 8 - int(bit & 7);
    const int take = std::min(free, bps);
    const unsigned byte = row[bit >> 3];
    v = (v << take) | ((byte >> (free - take)) & ((1u << take) - 1));
    bit += uint64_t(take);
    bps -= take;
  }
  return v;
}

template <class Fetch>
void DecodeSamples(Fetch fetch, TSampleKind kind, int bps, size_t first, size_t step, int count,
                   double* out) {
  size_t at = first;
  switch (kind) {
    case TSampleKind::Unsigned:
      for (int i = 0; i < count; ++i, at += step) out[i] = double(fetch(at));
      break;
    case TSampleKind::Signed: {
      const uint64_t sign = uint64_t(1) << (bps - 1);
      for (int i = 0; i < count; ++i, at += step) out[i] = double(int64_t(fetch(at) ^ sign) - int64_t(sign));
      break;
    }
    case TSampleKind::Float:
      for (int i = 0; i < count; ++i, at += step) out[i] = FloatToDouble(fetch(at), bps);
      break;
  }
}

// count samples of a decoded row, the first at sample index first and then every step samples, as
// numbers: integers as they are (signed ones sign-extended), floats as their value. libtiff has put
// samples of 16, 24, 32 and 64 bits in the machine's byte order.
void UnpackSamples(const uint8_t* row, int bps, TSampleKind kind, size_t first, size_t step, int count,
                   double* out) {
  switch (bps) {
    case 8:
      DecodeSamples([row](size_t i) { return uint64_t(row[i]); }, kind, bps, first, step, count, out);
      break;
    case 16:
      DecodeSamples(
          [row](size_t i) {
            uint16_t v;
            std::memcpy(&v, row + 2 * i, 2);
            return uint64_t(v);
          },
          kind, bps, first, step, count, out);
      break;
    case 24:
      DecodeSamples(
          [row](size_t i) {
            const uint8_t* p = row + 3 * i;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            return uint64_t(p[0]) | uint64_t(p[1]) << 8 | uint64_t(p[2]) << 16;
#else
            return uint64_t(p[2]) | uint64_t(p[1]) << 8 | uint64_t(p[0]) << 16;
#endif
          },
          kind, bps, first, step, count, out);
      break;
    case 32:
      DecodeSamples(
          [row](size_t i) {
            uint32_t v;
            std::memcpy(&v, row + 4 * i, 4);
            return uint64_t(v);
          },
          kind, bps, first, step, count, out);
      break;
    case 64:
      DecodeSamples(
          [row](size_t i) {
            uint64_t v;
            std::memcpy(&v, row + 8 * i, 8);
            return v;
          },
          kind, bps, first, step, count, out);
      break;
    default:
      DecodeSamples([row, bps](size_t i) { return BitsAt(row, uint64_t(i) * uint64_t(bps), bps); }, kind, bps,
                    first, step, count, out);
      break;
  }
}

// ---- Colour ---------------------------------------------------------------------------------------

// A value of 0..1 as an 8-bit level; NaN counts as 0.
inline uint8_t ToByte(double v) {
  if (!(v > 0)) return 0;
  if (v >= 1) return 255;
  return uint8_t(v * 255 + 0.5);
}

inline double Clamp01(double v) { return v > 0 ? (v < 1 ? v : 1) : 0; }

// sRGB's transfer curve on a linear value, tabulated at 1/65535 steps (an error under 0.03 of an
// 8-bit level).
const std::vector<float>& SrgbCurve() {
  static const std::vector<float> curve = [] {
    std::vector<float> c(65536);
    for (size_t i = 0; i < c.size(); ++i) {
      const double l = double(i) / 65535;
      c[i] = float(l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1 / 2.4) - 0.055);
    }
    return c;
  }();
  return curve;
}

// L*a*b* relative to a white point, to sRGB: XYZ under that white, adapted to D65 by the Bradford
// transform, then sRGB's primaries and curve.
struct TLabToSrgb {
  double white[3];      // XYZ of the file's white, Y = 1
  double matrix[3][3];  // XYZ under that white to linear sRGB
  const float* curve;

  TLabToSrgb(double x, double y) : curve(SrgbCurve().data()) {
    if (!(x > 0 && y > 0 && x + y < 1)) {  // absent or absurd: the D50 of Adobe's TIFF notes
      x = 0.3457;
      y = 0.3585;
    }
    white[0] = x / y;
    white[1] = 1;
    white[2] = (1 - x - y) / y;
    static const double kBradford[3][3] = {
        {0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}};
    static const double kBradfordInverse[3][3] = {{0.9869929, -0.1470543, 0.1599627},
                                                  {0.4323053, 0.5183603, 0.0492912},
                                                  {-0.0085287, 0.0400428, 0.9684867}};
    static const double kD65[3] = {0.3127 / 0.3290, 1, (1 - 0.3127 - 0.3290) / 0.3290};
    static const double kXyzToSrgb[3][3] = {{3.2404542, -1.5371385, -0.4985314},
                                            {-0.9692660, 1.8760108, 0.0415560},
                                            {0.0556434, -0.2040259, 1.0572252}};
    double from[3], to[3];
    for (int i = 0; i < 3; ++i) {
      from[i] = to[i] = 0;
      for (int j = 0; j < 3; ++j) {
        from[i] += kBradford[i][j] * white[j];
        to[i] += kBradford[i][j] * kD65[j];
      }
    }
    double adapt[3][3];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        adapt[i][j] = 0;
        for (int k = 0; k < 3; ++k)
          adapt[i][j] += kBradfordInverse[i][k] * (to[k] / from[k]) * kBradford[k][j];
      }
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        matrix[i][j] = 0;
        for (int k = 0; k < 3; ++k) matrix[i][j] += kXyzToSrgb[i][k] * adapt[k][j];
      }
  }

  static double Finv(double t) {
    constexpr double kDelta = 6.0 / 29;
    return t > kDelta ? t * t * t : 3 * kDelta * kDelta * (t - 4.0 / 29);
  }

  // rgb: sRGB values, 0..1.
  void Convert(double L, double a, double b, double* rgb) const {
    const double fy = (L + 16) / 116;
    const double xyz[3] = {white[0] * Finv(fy + a / 500), Finv(fy), white[2] * Finv(fy - b / 200)};
    for (int i = 0; i < 3; ++i) {
      const double linear = matrix[i][0] * xyz[0] + matrix[i][1] * xyz[1] + matrix[i][2] * xyz[2];
      rgb[i] = curve[size_t(Clamp01(linear) * 65535 + 0.5)];
    }
  }
};

// ---- The sample path ------------------------------------------------------------------------------

enum class TColourModel { MinIsBlack, MinIsWhite, Rgb, Palette, Cmyk, CieLab, IccLab };

struct TLayout {
  uint32_t width = 0;
  uint32_t height = 0;
  int bps = 0;
  int spp = 0;
  bool separate = false;
  TSampleKind kind = TSampleKind::Unsigned;
  TColourModel model = TColourModel::Rgb;
  int colours = 0;   // colour samples: the first ones of a pixel
  int channels = 0;  // the colours, and the alpha (sample number colours) when there is one
  bool associated = false;
  // Colour samples and alpha as 0..1: (value + offset) * scale.
  double offset = 0;
  double scale = 1;
  // Palette, each entry's components as 0..1.
  std::vector<double> palette;  // r, g, b per entry
  std::unique_ptr<TLabToSrgb> lab;
};

// Colours of count pixels whose channels are unpacked in v, put on white into BGR.
void ColourPixels(const TLayout& l, double* const* v, int count, uint8_t* out) {
  const bool hasAlpha = l.channels > l.colours;
  const double* alpha = hasAlpha ? v[l.colours] : nullptr;
  auto finish = [&](int i, double r, double g, double b) {
    if (alpha) {
      const double a = Clamp01((alpha[i] + l.offset) * l.scale);
      const double behind = 1 - a;
      if (l.associated) {
        r = Clamp01(r) + behind;
        g = Clamp01(g) + behind;
        b = Clamp01(b) + behind;
      } else {
        r = Clamp01(r) * a + behind;
        g = Clamp01(g) * a + behind;
        b = Clamp01(b) * a + behind;
      }
    }
    out[3 * i] = ToByte(b);
    out[3 * i + 1] = ToByte(g);
    out[3 * i + 2] = ToByte(r);
  };
  const double offset = l.offset, scale = l.scale;
  switch (l.model) {
    case TColourModel::MinIsBlack:
      for (int i = 0; i < count; ++i) {
        const double g = (v[0][i] + offset) * scale;
        finish(i, g, g, g);
      }
      break;
    case TColourModel::MinIsWhite:
      for (int i = 0; i < count; ++i) {
        const double g = 1 - (v[0][i] + offset) * scale;
        finish(i, g, g, g);
      }
      break;
    case TColourModel::Rgb:
      for (int i = 0; i < count; ++i)
        finish(i, (v[0][i] + offset) * scale, (v[1][i] + offset) * scale, (v[2][i] + offset) * scale);
      break;
    case TColourModel::Cmyk:
      for (int i = 0; i < count; ++i) {
        const double k = 1 - Clamp01((v[3][i] + offset) * scale);
        finish(i, (1 - Clamp01((v[0][i] + offset) * scale)) * k,
               (1 - Clamp01((v[1][i] + offset) * scale)) * k, (1 - Clamp01((v[2][i] + offset) * scale)) * k);
      }
      break;
    case TColourModel::Palette: {
      const size_t last = l.palette.size() / 3 - 1;
      for (int i = 0; i < count; ++i) {
        const size_t index = std::min(size_t(v[0][i]), last);  // unsigned samples: never negative
        const double* e = &l.palette[3 * index];
        finish(i, e[0], e[1], e[2]);
      }
      break;
    }
    case TColourModel::CieLab:
    case TColourModel::IccLab: {
      // Integer L* runs over the unsigned range to 100. CIE a* and b* are signed, in units of
      // 2^(bps-8); ICC's are offset by 128 units. Floats are the values themselves.
      double lScale = 1, abScale = 1, abOffset = 0;
      double modulus = 0;  // CIE a* and b* held as unsigned, for the sign
      if (l.kind != TSampleKind::Float) {
        const double full = std::ldexp(1.0, l.bps);
        lScale = 100 / (full - 1);
        abScale = std::ldexp(1.0, 8 - l.bps);
        if (l.model == TColourModel::IccLab) {
          if (l.bps == 16) lScale = 100.0 / 65280;  // ICC's 16-bit L*: 0xFF00 is 100
          abOffset = -128;
        } else {
          modulus = full;
        }
      }
      double rgb[3];
      for (int i = 0; i < count; ++i) {
        double a = v[1][i], b = v[2][i];
        if (modulus != 0) {
          if (a >= modulus / 2) a -= modulus;
          if (b >= modulus / 2) b -= modulus;
        }
        l.lab->Convert(v[0][i] * lScale, a * abScale + abOffset, b * abScale + abOffset, rgb);
        finish(i, rgb[0], rgb[1], rgb[2]);
      }
      break;
    }
  }
}

// 8-bit unsigned contiguous grey or RGB, with or without alpha: the common case, straight.
bool IsPlain8(const TLayout& l) {
  return l.bps == 8 && l.kind == TSampleKind::Unsigned && !l.separate && !l.associated &&
         (l.model == TColourModel::MinIsBlack || l.model == TColourModel::MinIsWhite ||
          l.model == TColourModel::Rgb);
}

void ConvertPlain8Row(const TLayout& l, const uint8_t* s, int count, uint8_t* out) {
  const int spp = l.spp;
  const bool hasAlpha = l.channels > l.colours;
  const bool grey = l.model != TColourModel::Rgb;
  const uint8_t flip = l.model == TColourModel::MinIsWhite ? 255 : 0;
  for (int i = 0; i < count; ++i, s += spp, out += 3) {
    uint8_t r = s[0] ^ flip, g = r, b = r;
    if (!grey) {
      g = s[1];
      b = s[2];
    }
    if (hasAlpha) {
      const int a = s[l.colours], keep = 255 * (255 - a) + 127;
      r = uint8_t((r * a + keep) / 255);
      g = uint8_t((g * a + keep) / 255);
      b = uint8_t((b * a + keep) / 255);
    }
    out[0] = b;
    out[1] = g;
    out[2] = r;
  }
}

// One row of a decoded block: planes[c] holds channel c's row (all the same row when contiguous).
void ConvertRow(const TLayout& l, const uint8_t* const* planes, int count, uint8_t* out) {
  if (IsPlain8(l)) {
    ConvertPlain8Row(l, planes[0], count, out);
    return;
  }
  constexpr int kChunk = 256;
  double values[kMaxChannels][kChunk];
  double* v[kMaxChannels];
  for (int c = 0; c < kMaxChannels; ++c) v[c] = values[c];
  // Lab and palette samples are read as unsigned whatever the file's sample format says of them.
  const TSampleKind kind =
      (l.model == TColourModel::Palette ||
       ((l.model == TColourModel::CieLab || l.model == TColourModel::IccLab) && l.kind != TSampleKind::Float))
          ? TSampleKind::Unsigned
          : l.kind;
  for (int done = 0; done < count; done += kChunk) {
    const int n = std::min(kChunk, count - done);
    for (int c = 0; c < l.channels; ++c) {
      const size_t step = l.separate ? 1 : size_t(l.spp);
      const size_t first = size_t(done) * step + (l.separate ? 0 : size_t(c));
      UnpackSamples(planes[c], l.bps, c < l.colours ? kind : l.kind, first, step, n, v[c]);
    }
    ColourPixels(l, v, n, out + size_t(done) * 3);
  }
}

// A zeroed buffer for one decoded block. A large one is fresh mapped memory each time, so the part a
// decoder never writes (the rows a cut-off strip lacks) costs no memory.
class TBlockBuffer {
 public:
  TBlockBuffer() = default;
  TBlockBuffer(const TBlockBuffer&) = delete;
  TBlockBuffer& operator=(const TBlockBuffer&) = delete;
  ~TBlockBuffer() { Unmap(); }
  void Reserve(size_t bytes) {
    bytes_ = bytes;
    if (bytes < kMapFrom) small_.resize(bytes);
  }
  // The buffer with its first bytes zero.
  uint8_t* Fresh(size_t bytes) {
    if (bytes_ < kMapFrom) {
      std::fill(small_.begin(), small_.begin() + ptrdiff_t(bytes), 0);
      return small_.data();
    }
    Unmap();
    void* p = ::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw EOutOfResources();
    mapped_ = static_cast<uint8_t*>(p);
    return mapped_;
  }
  const uint8_t* Data() const { return bytes_ < kMapFrom ? small_.data() : mapped_; }
  size_t Bytes() const { return bytes_; }

 private:
  static constexpr size_t kMapFrom = size_t(4) << 20;
  void Unmap() {
    if (mapped_) ::munmap(mapped_, bytes_);
    mapped_ = nullptr;
  }
  size_t bytes_ = 0;
  std::vector<uint8_t> small_;
  uint8_t* mapped_ = nullptr;
};

// True when a strip or tile the file lists is empty or runs past the end of its data, which libtiff
// refuses when it comes to it.
bool DataMissing(TIFF* tif, const TiffSource& src) {
  const uint32_t blocks = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  for (uint32_t i = 0; i < blocks; ++i) {
    const uint64_t offset = TIFFGetStrileOffset(tif, i), bytes = TIFFGetStrileByteCount(tif, i);
    if (bytes == 0 || offset > src.size || bytes > src.size - offset) return true;
  }
  return false;
}

// Strips larger than this are read a row at a time by the row reader where they can be.
constexpr uint64_t kRowByRowFrom = uint64_t(4) << 20;

// Compressions whose strips libtiff decodes row by row, giving the rows it decodes from the whole
// strip (JPEG only as RGB, which the sample path asks for). Not PackBits: read by rows, a run past a
// row's end is cut off there. A single plain strip libtiff cuts up itself.
bool DecodesRows(TIFF* tif) {
  uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  switch (compression) {
    case COMPRESSION_LZW:
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
    case COMPRESSION_JPEG:
    case COMPRESSION_ZSTD:
    case COMPRESSION_LZMA:
      return true;
    default:
      return false;
  }
}

// A picture read a band of rows at a time (a strip, or a row of tiles), each row converted to BGR
// on white as it is asked for.
class TBands {
 public:
  virtual ~TBands() = default;
  // Rows a band holds (the last one may hold fewer).
  virtual uint32_t BandHeight() const = 0;
  virtual uint64_t HeldBytes() const = 0;
  // Decodes the band of rows from y0, a multiple of BandHeight().
  virtual void ReadBand(uint32_t y0) = 0;
  // Row y of the band last read, converted into out (the image's width in BGR).
  virtual void ConvertBandRow(uint32_t y, uint8_t* out) const = 0;
};

// The sample path's strips, or tiles, read a band of rows at a time: a strip, or a row of tiles, of
// every plane, kept decoded and converted a row at a time.
class TBlocks : public TBands {
 public:
  // byRows: large strips may be read a row at a time (not for a whole picture, which is made only
  // once its first band is read: a row would be too little to tell a cut-short claim).
  TBlocks(TIFF* tif, const TiffSource& src, const TLayout& l, bool byRows) : tif_(tif), src_(src), l_(l) {
    tiled_ = TIFFIsTiled(tif) != 0;
    uint64_t blockWidth = l.width;
    columns_ = 1;
    if (tiled_) {
      TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth_);
      TIFFGetField(tif, TIFFTAG_TILELENGTH, &band_);
      if (tileWidth_ == 0 || band_ == 0) RaiseTiffError("zero tile size");
      blockWidth = tileWidth_;
      columns_ = size_t((uint64_t(l.width) - 1) / tileWidth_ + 1);
    } else {
      TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &band_);
      if (band_ == 0 || band_ > l.height) band_ = l.height;
      stripsPerPlane_ = (l.height - 1) / band_ + 1;
      tileWidth_ = l.width;
    }
    rowBytes_ = (blockWidth * uint64_t(l.separate ? 1 : l.spp) * uint64_t(l.bps) + 7) / 8;
    planes_ = l.separate ? size_t(l.channels) : 1;
    // Large strips are read a row at a time where their codec decodes rows, so that the decoded
    // strip is never held: LZW and Deflate from their coded bytes as they are read, others by
    // libtiff, which holds the strip's coded bytes. Each plane has its own libtiff reader, as one taken
    // to another plane's strip would decode that from its first row again.
    if (byRows && !tiled_ && band_ > 1 && rowBytes_ * band_ * planes_ > kRowByRowFrom && DecodesRows(tif)) {
      byRows_ = true;
      stripRows_ = band_;
      band_ = 1;
      streams_ = StreamsStrips(tif, l);
      for (size_t p = 0; p < planes_; ++p) {
        uint64_t largest = 0;
        for (uint32_t s = 0; s < stripsPerPlane_ && !streams_; ++s)
          largest = std::max<uint64_t>(largest, TIFFGetStrileByteCount(tif, uint32_t(p) * stripsPerPlane_ + s));
        codedBytes_ += streams_ ? TStripStream::kHeldBytes : largest;
      }
      planeStrips_.resize(planes_);
      for (size_t p = 1; p < planes_; ++p) {
        TiffSource& own = *planeSources_.emplace_back(std::make_unique<TiffSource>(src));
        own.pos = 0, own.failed = false, own.cut = false;
        planeReaders_.push_back(std::make_unique<TOpenTiff>(own));
      }
    }
    // Refused over the reader's bound before anything is made.
    if (rowBytes_ > kMaxBlockBytes || band_ > kMaxBlockBytes || rowBytes_ * band_ > kMaxBlockBytes / planes_)
      throw EOutOfResources();
    buffers_ = std::vector<TBlockBuffer>(planes_ * columns_);
    for (TBlockBuffer& b : buffers_) b.Reserve(size_t(rowBytes_ * band_));
  }

  uint32_t BandHeight() const override { return band_; }
  uint64_t HeldBytes() const override { return buffers_.size() * buffers_[0].Bytes() + codedBytes_; }

  // Its blocks left to right, each plane in turn, as the file is laid out.
  void ReadBand(uint32_t y0) override {
    y0_ = y0;
    const uint32_t rows = std::min(band_, l_.height - y0);
    for (size_t x = 0; x < columns_; ++x) {
      for (size_t p = 0; p < planes_; ++p) {
        TBlockBuffer& buffer = buffers_[p * columns_ + x];
        if (byRows_) {
          ReadRow(p, y0, buffer.Fresh(size_t(rowBytes_)));
          continue;
        } else if (!tiled_) {
          const uint32_t strip = l_.separate ? uint32_t(p) * stripsPerPlane_ + y0 / band_ : y0 / band_;
          const tmsize_t bytes = tmsize_t(rowBytes_ * rows);  // a short last strip leaves the rest
          if (TIFFReadEncodedStrip(tif_, strip, buffer.Fresh(size_t(bytes)), bytes) < 0) RaiseTiffError(src_);
        } else {
          const tmsize_t bytes = tmsize_t(rowBytes_ * band_);
          const uint32_t tile = TIFFComputeTile(tif_, uint32_t(x * tileWidth_), y0, 0, uint16_t(p));
          if (TIFFReadEncodedTile(tif_, tile, buffer.Fresh(size_t(bytes)), bytes) < 0) RaiseTiffError(src_);
        }
        CheckNotCut(src_);
      }
    }
  }

  void ConvertBandRow(uint32_t y, uint8_t* out) const override {
    const uint8_t* planes[kMaxChannels];
    const uint64_t at = uint64_t(y - y0_) * rowBytes_;
    for (size_t x = 0; x < columns_; ++x) {
      for (int c = 0; c < l_.channels; ++c)
        planes[c] = buffers_[(l_.separate ? size_t(c) : 0) * columns_ + x].Data() + at;
      const uint64_t x0 = uint64_t(x) * tileWidth_;
      ConvertRow(l_, planes, int(std::min<uint64_t>(tileWidth_, l_.width - x0)), out + x0 * 3);
    }
  }

 private:
  // Whether the strips' coded bytes are decoded here as they are read (LZW and Deflate), with the
  // differences of samples of differenceBits undone.
  bool StreamsStrips(TIFF* tif, const TLayout& l) {
    uint16_t compression = COMPRESSION_NONE, predictor = PREDICTOR_NONE, fillOrder = FILLORDER_MSB2LSB;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &predictor);
    TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fillOrder);
    if (compression == COMPRESSION_LZW)
      codec_ = TStripStream::TCodec::Lzw;
    else if (compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE)
      codec_ = TStripStream::TCodec::Deflate;
    else
      return false;
    // Bits reversed, or samples libtiff turns to the machine's byte order, are left to it.
    if (fillOrder != FILLORDER_MSB2LSB || (TIFFIsByteSwapped(tif) && l.bps > 8)) return false;
    if (predictor == PREDICTOR_NONE) return true;
    if (predictor != PREDICTOR_HORIZONTAL || (l.bps != 8 && l.bps != 16 && l.bps != 32)) return false;
    differenceBits_ = l.bps;
    return rowBytes_ % (uint64_t(l.bps / 8) * uint64_t(l.separate ? 1 : l.spp)) == 0;
  }

  // Row y of plane p by rows: from the strip's coded bytes as they are read where that decodes as
  // libtiff would, else (and for the rest of the strip once that stops) by libtiff.
  void ReadRow(size_t p, uint32_t y, uint8_t* out) {
    TPlaneStrip& ps = planeStrips_[p];
    const uint32_t strip = uint32_t(p) * stripsPerPlane_ + y / stripRows_;
    if (strip != ps.strip || y != ps.next) {
      ps.strip = strip;
      ps.stream.reset();
      const uint64_t offset = TIFFGetStrileOffset(tif_, strip), bytes = TIFFGetStrileByteCount(tif_, strip);
      // A strip that runs past the file's end is libtiff's to refuse; one of a single row libtiff
      // decodes whole, with libdeflate.
      const uint32_t first = y - y % stripRows_, rows = std::min(stripRows_, l_.height - first);
      if (streams_ && y == first && rows > 1 && bytes > 0 && offset <= src_.size && bytes <= src_.size - offset) {
        const TiffSource* src = &src_;
        auto read = [src](uint64_t at, uint8_t* to, size_t n) { return ReadSourceAt(*src, at, to, n); };
        ps.stream = std::make_unique<TStripStream>(codec_, read, offset, bytes, size_t(rowBytes_), differenceBits_,
                                                   l_.separate ? 1 : l_.spp);
      }
    }
    ps.next = y + 1;
    TIFF* reader = p ? planeReaders_[p - 1]->tif.get() : tif_;
    const TiffSource& source = p ? *planeSources_[p - 1] : src_;
    uint32_t from = y;
    if (ps.stream) {
      if (ps.stream->NextRow(out)) return;
      // libtiff decodes a strip's rows only in turn: from the strip's first.
      ps.stream.reset();
      from = y - y % stripRows_;
    }
    for (uint32_t r = from; r <= y; ++r) {
      if (TIFFReadScanline(reader, out, r, uint16_t(p)) < 0) RaiseTiffError(source);
      CheckNotCut(source);
    }
  }

  TIFF* tif_;
  const TiffSource& src_;
  const TLayout& l_;
  bool tiled_ = false;
  bool byRows_ = false;     // strips read a row at a time
  uint64_t codedBytes_ = 0;  // by rows, what the strips' readers hold: the streams', or libtiff's copies
  // By rows, the readers of the planes after the first, on their own copies of the source.
  std::vector<std::unique_ptr<TiffSource>> planeSources_;
  std::vector<std::unique_ptr<TOpenTiff>> planeReaders_;
  bool streams_ = false;
  TStripStream::TCodec codec_ = TStripStream::TCodec::Lzw;
  int differenceBits_ = 0;
  uint32_t stripRows_ = 0;  // by rows, the rows a strip holds
  struct TPlaneStrip {
    uint32_t strip = UINT32_MAX;  // the strip being read, and its next row
    uint32_t next = 0;
    std::unique_ptr<TStripStream> stream;  // null: libtiff reads it
  };
  std::vector<TPlaneStrip> planeStrips_;
  uint32_t band_ = 0;  // rows per strip (1 by rows), or the tile height
  uint32_t stripsPerPlane_ = 0;
  uint32_t tileWidth_ = 0;  // the image's width for strips
  size_t columns_ = 1;      // blocks across: 1 for strips
  size_t planes_ = 1;       // planes read
  uint64_t rowBytes_ = 0;   // of a block's row in one plane
  uint32_t y0_ = 0;         // the band last read
  std::vector<TBlockBuffer> buffers_;  // plane by plane, each of blocks left to right
};

// The whole picture, a band at a time. The image is made once the first band is read, so a file whose
// data is missing or broken from the start fails before the memory its size claims is taken; a file
// some of whose blocks are missing is first decoded without converting, so that it fails where its
// data ends without the picture being made.
void ReadBands(TIFF* tif, const TiffSource& src, TBands& bands, uint32_t width, uint32_t height, TBitmap& image) {
  if (DataMissing(tif, src)) {
    for (uint32_t y = 0; y < height; y += bands.BandHeight()) bands.ReadBand(y);
    // The blocks missing were never needed (planes beyond the alpha): read as usual.
  }
  for (uint32_t y = 0; y < height; y += bands.BandHeight()) {
    bands.ReadBand(y);
    if (image.Empty()) image.Allocate(int(width), int(height), TPixelFormat::pf24bit);
    for (uint32_t r = y; r < std::min(height, y + bands.BandHeight()); ++r) bands.ConvertBandRow(r, image.Row(int(r)));
  }
}

// The layout of the sample path for an image of one of its colour models; throws for what it cannot
// convert.
void DescribeSamples(TIFF* tif, TColourModel model, TLayout& l) {
  uint16_t bps = 1, spp = 1, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT;
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
  l.model = model;
  l.bps = bps;
  l.spp = spp;
  l.separate = planar == PLANARCONFIG_SEPARATE;
  switch (format) {
    case SAMPLEFORMAT_UINT:
    case SAMPLEFORMAT_VOID:
      l.kind = TSampleKind::Unsigned;
      if (bps < 1 || bps > 32) RaiseUnsupported(Format("%d-bit samples", int(bps)));
      break;
    case SAMPLEFORMAT_INT:
      l.kind = TSampleKind::Signed;
      if (bps < 2 || bps > 32) RaiseUnsupported(Format("%d-bit signed samples", int(bps)));
      break;
    case SAMPLEFORMAT_IEEEFP:
      l.kind = TSampleKind::Float;
      if (bps != 16 && bps != 24 && bps != 32 && bps != 64)
        RaiseUnsupported(Format("%d-bit floating-point samples", int(bps)));
      break;
    default: RaiseUnsupported(Format("sample format %d", int(format)));
  }

  switch (model) {
    case TColourModel::MinIsBlack:
    case TColourModel::MinIsWhite: l.colours = 1; break;
    case TColourModel::Palette: {
      l.colours = 1;
      uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
      if (l.kind != TSampleKind::Unsigned || bps > 16) RaiseUnsupported("palette sample format");
      if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b) || !r || !g || !b)
        RaiseTiffError("palette image without a colour map");
      const size_t entries = size_t(1) << bps;
      // Old writers stored 8-bit components: a map with no value over 255 is taken as one.
      bool eightBit = true;
      for (size_t i = 0; i < entries && eightBit; ++i) eightBit = r[i] < 256 && g[i] < 256 && b[i] < 256;
      const double scale = eightBit ? 1.0 / 255 : 1.0 / 65535;
      l.palette.resize(entries * 3);
      for (size_t i = 0; i < entries; ++i) {
        l.palette[3 * i] = r[i] * scale;
        l.palette[3 * i + 1] = g[i] * scale;
        l.palette[3 * i + 2] = b[i] * scale;
      }
      break;
    }
    case TColourModel::Rgb: l.colours = 3; break;
    case TColourModel::Cmyk: {
      uint16_t inks = INKSET_CMYK;
      TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inks);
      if (inks != INKSET_CMYK) RaiseUnsupported("inks other than CMYK");
      l.colours = 4;
      break;
    }
    case TColourModel::CieLab:
    case TColourModel::IccLab: {
      l.colours = 3;
      if (l.kind == TSampleKind::Float ? bps < 32 : (bps != 8 && bps != 16))
        RaiseUnsupported(Format("%d-bit L*a*b* samples", int(bps)));
      float* white = nullptr;
      double x = 0, y = 0;
      if (TIFFGetField(tif, TIFFTAG_WHITEPOINT, &white) && white) {
        x = white[0];
        y = white[1];
      }
      l.lab = std::make_unique<TLabToSrgb>(x, y);
      break;
    }
  }
  if (spp < l.colours) RaiseTiffError(Format("%d samples a pixel are too few", int(spp)).c_str());
  l.channels = l.colours;
  if (spp > l.colours) {
    // An extra sample marked unspecified, or one the file does not describe, is taken as alpha, as
    // the writers that leave it so mean it.
    uint16_t extras = 0;
    uint16_t* types = nullptr;
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extras, &types);
    l.channels = l.colours + 1;
    l.associated = extras > 0 && types && types[0] == EXTRASAMPLE_ASSOCALPHA &&
                   (model == TColourModel::Rgb || model == TColourModel::MinIsBlack ||
                    model == TColourModel::MinIsWhite);
  }

  if (l.kind == TSampleKind::Float) {
    double low = 0, high = 1, v = 0;
    if (TIFFGetField(tif, TIFFTAG_SMINSAMPLEVALUE, &v)) low = v;
    if (TIFFGetField(tif, TIFFTAG_SMAXSAMPLEVALUE, &v)) high = v;
    if (!(high > low) || !std::isfinite(high - low)) {
      low = 0;
      high = 1;
    }
    l.offset = -low;
    l.scale = 1 / (high - low);
  } else {
    const double full = std::ldexp(1.0, bps);
    l.offset = l.kind == TSampleKind::Signed ? full / 2 : 0;
    l.scale = 1 / (full - 1);
  }
}

// ---- libtiff's RGBA path ----------------------------------------------------------------------------

// libtiff's RGBA conversion a strip, or a row of tiles, at a time (a band), as the sample path reads
// its blocks: only a band's pixels are held, however large the picture.
class TRgbaBands : public TBands {
 public:
  TRgbaBands(TIFF* tif, const TiffSource& src, uint32_t width, uint32_t height) : src_(src), width_(width) {
    char message[1024] = "";
    if (!TIFFRGBAImageOK(tif, message)) RaiseTiffError(message);
    if (!TIFFRGBAImageBegin(&img_, tif, 0, message)) RaiseTiffError(src.failed ? src.message : message);
    begun_ = true;
    // The rows as stored: the orientation is applied afterwards, the same way for every path.
    img_.orientation = ORIENTATION_TOPLEFT;
    img_.req_orientation = ORIENTATION_TOPLEFT;
    if (TIFFIsTiled(tif)) {
      TIFFGetField(tif, TIFFTAG_TILELENGTH, &band_);
    } else {
      TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &band_);
    }
    // A band starts where a strip or tile does, so each is decoded once (and subsampled chroma is
    // never cut in the middle).
    if (band_ == 0 || band_ > height) band_ = height;
    if (uint64_t(width) * band_ * 4 > kMaxRasterBytes) throw EOutOfResources();
    abgr_.resize(size_t(width) * band_);
  }
  ~TRgbaBands() {
    if (begun_) TIFFRGBAImageEnd(&img_);
  }
  TRgbaBands(const TRgbaBands&) = delete;
  TRgbaBands& operator=(const TRgbaBands&) = delete;

  uint32_t BandHeight() const override { return band_; }
  uint64_t HeldBytes() const override { return uint64_t(abgr_.size()) * 4; }

  void ReadBand(uint32_t y0) override {
    y0_ = y0;
    img_.row_offset = int(y0);
    img_.col_offset = 0;
    const uint32_t rows = std::min(band_, img_.height - y0);
    if (!TIFFRGBAImageGet(&img_, abgr_.data(), width_, rows)) RaiseTiffError(src_);
    CheckNotCut(src_);
  }

  // Premultiplied: white shows through by what the alpha leaves.
  void ConvertBandRow(uint32_t y, uint8_t* d) const override {
    const uint32_t* s = abgr_.data() + size_t(y - y0_) * width_;
    for (uint32_t x = 0; x < width_; ++x, d += 3) {
      const unsigned behind = 255 - TIFFGetA(s[x]);
      d[0] = uint8_t(std::min(255u, TIFFGetB(s[x]) + behind));
      d[1] = uint8_t(std::min(255u, TIFFGetG(s[x]) + behind));
      d[2] = uint8_t(std::min(255u, TIFFGetR(s[x]) + behind));
    }
  }

 private:
  const TiffSource& src_;
  uint32_t width_;
  TIFFRGBAImage img_{};
  bool begun_ = false;
  uint32_t band_ = 0;
  uint32_t y0_ = 0;
  std::vector<uint32_t> abgr_;
};

// How the first image is read: its size, orientation, and the sample path's layout when it takes it.
struct TImagePlan {
  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t orientation = ORIENTATION_TOPLEFT;
  bool samples = true;  // else libtiff's RGBA path
  TLayout layout;
};

void PlanFirstImage(TIFF* tif, const TiffSource& src, TImagePlan& plan) {
  uint32_t width = 0, height = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  if (width == 0 || height == 0) RaiseTiffError("the image is empty");
  if (width > uint32_t(INT32_MAX) || height > uint32_t(INT32_MAX)) throw EOutOfResources();
  CheckSourceSize(width, height);
  plan.width = width;
  plan.height = height;

  uint16_t compression = COMPRESSION_NONE, photometric = 0, planar = PLANARCONFIG_CONTIG, spp = 1;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric))
    photometric = spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;

  bool samples = true;
  TColourModel model = TColourModel::Rgb;
  switch (photometric) {
    case PHOTOMETRIC_MINISBLACK: model = TColourModel::MinIsBlack; break;
    case PHOTOMETRIC_MINISWHITE: model = TColourModel::MinIsWhite; break;
    case PHOTOMETRIC_RGB: model = TColourModel::Rgb; break;
    case PHOTOMETRIC_PALETTE: model = TColourModel::Palette; break;
    case PHOTOMETRIC_SEPARATED: model = TColourModel::Cmyk; break;
    case PHOTOMETRIC_CIELAB: model = TColourModel::CieLab; break;
    case PHOTOMETRIC_ICCLAB: model = TColourModel::IccLab; break;
    case PHOTOMETRIC_YCBCR:
      // libjpeg turns the JPEG codec's YCbCr into RGB itself, upsampling included.
      if (compression == COMPRESSION_JPEG && planar == PLANARCONFIG_CONTIG) {
        if (!TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB)) RaiseTiffError(src);
      } else {
        samples = false;
      }
      break;
    default: samples = false; break;
  }
  // Old-style JPEG's data only libtiff's RGBA path puts together.
  if (compression == COMPRESSION_OJPEG) samples = false;
  plan.samples = samples;
  if (samples) {
    plan.layout.width = width;
    plan.layout.height = height;
    DescribeSamples(tif, model, plan.layout);
  }
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &plan.orientation);
}

void ReadFirstImage(TIFF* tif, const TiffSource& src, TBitmap& image) {
  TImagePlan plan;
  PlanFirstImage(tif, src, plan);
  TBitmap picture;
  if (plan.samples) {
    TBlocks blocks(tif, src, plan.layout, false);
    ReadBands(tif, src, blocks, plan.width, plan.height, picture);
  } else {
    TRgbaBands bands(tif, src, plan.width, plan.height);
    ReadBands(tif, src, bands, plan.width, plan.height, picture);
  }
  ApplyOrientation(picture, plan.orientation);  // TIFF's eight values are those EXIF took over
  image.Swap(picture);
}

// The rows read from the file a strip, or a row of tiles, at a time, converted as DecodeTiff converts
// them, before the orientation, which is left to the caller.
class TTiffRows : public TSequentialRows {
 public:
  static std::unique_ptr<TPictureRows> Open(const std::string& path, bool eps) try {
    auto file = std::make_unique<TFileBytes>(path);
    uint64_t offset = 0, length = file->Size();
    if (eps) {
      uint8_t head[kEpsHeaderSize];
      const size_t got = file->ReadAt(0, head, sizeof head);
      FindEpsPreview(head, got, file->Size(), &offset, &length);
    }
    auto src = std::make_unique<TiffSource>(TiffSource{nullptr, length, 0, false, false, {}, file.get(), offset});
    auto open = std::make_unique<TOpenTiff>(*src);
    auto plan = std::make_unique<TImagePlan>();
    PlanFirstImage(open->tif.get(), *src, *plan);
    std::unique_ptr<TTiffRows> rows(new TTiffRows(std::move(file), std::move(src), std::move(open), std::move(plan)));
    return rows;
  } catch (const std::bad_alloc&) {
    throw EOutOfResources();
  }

  uint64_t HeldBytes() const override { return bands_->HeldBytes(); }
  int Orientation() const override {
    const int o = plan_->orientation;
    return o >= kOrientNormal && o <= kOrientRotate270 ? o : kOrientNormal;
  }
  void Finish() override {
    // The bands no row was asked from: the whole picture's reader reads them too.
    for (uint32_t y = next_; y < plan_->height; y = next_) Band(y);
  }

 protected:
  void DecodeRow(int y, uint8_t* out) override {
    if (uint32_t(y) >= next_) Band(uint32_t(y));
    bands_->ConvertBandRow(uint32_t(y), out);
  }

 private:
  TTiffRows(std::unique_ptr<TFileBytes> file, std::unique_ptr<TiffSource> src, std::unique_ptr<TOpenTiff> open,
            std::unique_ptr<TImagePlan> plan)
      : TSequentialRows(int(plan->width), int(plan->height)),
        file_(std::move(file)),
        src_(std::move(src)),
        open_(std::move(open)),
        plan_(std::move(plan)) {
    TIFF* tif = open_->tif.get();
    if (plan_->samples)
      bands_ = std::make_unique<TBlocks>(tif, *src_, plan_->layout, true);
    else
      bands_ = std::make_unique<TRgbaBands>(tif, *src_, plan_->width, plan_->height);
  }

  // Reads the band holding row y.
  void Band(uint32_t y) try {
    const uint32_t first = y - y % bands_->BandHeight();
    bands_->ReadBand(first);
    next_ = std::min(plan_->height, first + bands_->BandHeight());
  } catch (const std::bad_alloc&) {
    throw EOutOfResources();
  }

  std::unique_ptr<TFileBytes> file_;
  std::unique_ptr<TiffSource> src_;
  std::unique_ptr<TOpenTiff> open_;
  std::unique_ptr<TImagePlan> plan_;
  std::unique_ptr<TBands> bands_;  // the sample path's blocks, or libtiff's RGBA conversion
  uint32_t next_ = 0;  // the first row of the band to read next
};

}  // namespace

void DecodeTiff(const uint8_t* data, size_t size, TBitmap& out) {
  TiffSource src{data, size, 0, false, false, {}};
  TBitmap image;
  try {
    TOpenTiff open(src);
    ReadFirstImage(open.tif.get(), src, image);
  } catch (const std::bad_alloc&) {
    throw EOutOfResources();
  }
  out.Swap(image);
  out.Changed();
}

std::unique_ptr<TPictureRows> OpenTiffRows(const std::string& path) { return TTiffRows::Open(path, false); }

std::unique_ptr<TPictureRows> OpenEpsRows(const std::string& path) { return TTiffRows::Open(path, true); }
