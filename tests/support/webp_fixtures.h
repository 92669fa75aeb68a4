#pragma once
// WebP fixtures made by libwebp's own encoder and muxer, and the pixels its one-shot decoder gives.
#include <webp/decode.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "formats/picture_rows.h"
#include "formats/webp/webp_image.h"
#include "raster/raster.h"

namespace webp_fixtures {

using Bytes = std::vector<uint8_t>;

// w x h blue, green, red, alpha bytes: a noisy gradient; alpha as alphaAt(x, y) gives it.
template <class Alpha>
Bytes Bgra(int w, int h, unsigned seed, Alpha alphaAt) {
  Bytes p(size_t(w) * size_t(h) * 4);
  uint32_t s = seed * 2654435761u + 1;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      s = s * 1664525u + 1013904223u;
      uint8_t* q = &p[(size_t(y) * size_t(w) + size_t(x)) * 4];
      q[0] = uint8_t(x * 7 + (s >> 28));
      q[1] = uint8_t(y * 5 + (s >> 24 & 15));
      q[2] = uint8_t((x + y) * 3 ^ (s >> 16 & 31));
      q[3] = uint8_t(alphaAt(x, y));
    }
  return p;
}

inline Bytes Opaque(int w, int h, unsigned seed) {
  return Bgra(w, h, seed, [](int, int) { return 255; });
}

// Encodes BGRA pixels: lossless or lossy (quality 80), with or without the alpha channel.
inline Bytes Encode(const Bytes& bgra, int w, int h, bool lossless, bool alpha) {
  uint8_t* out = nullptr;
  size_t n = 0;
  if (alpha) {
    n = lossless ? WebPEncodeLosslessBGRA(bgra.data(), w, h, w * 4, &out)
                 : WebPEncodeBGRA(bgra.data(), w, h, w * 4, 80.0f, &out);
  } else {
    Bytes bgr(size_t(w) * size_t(h) * 3);
    for (size_t i = 0, j = 0; i < bgra.size(); i += 4, j += 3)
      bgr[j] = bgra[i], bgr[j + 1] = bgra[i + 1], bgr[j + 2] = bgra[i + 2];
    n = lossless ? WebPEncodeLosslessBGR(bgr.data(), w, h, w * 3, &out)
                 : WebPEncodeBGR(bgr.data(), w, h, w * 3, 80.0f, &out);
  }
  if (n == 0) throw std::runtime_error("WebP encoding failed");
  Bytes file(out, out + n);
  WebPFree(out);
  return file;
}

// How the encoder codes the plane, as cwebp's -alpha_method, -alpha_filter, -alpha_q and -exact set it.
struct Coding {
  const char* name;
  int method, filter, quality;
  bool exact;
};

// Encodes BGRA pixels lossy (quality 80), the alpha plane as c says.
inline Bytes EncodeLossy(const Bytes& bgra, int w, int h, const Coding& c) {
  WebPConfig config;
  if (!WebPConfigInit(&config)) throw std::runtime_error("WebP configuration refused");
  config.quality = 80;
  config.alpha_compression = c.method;
  config.alpha_filtering = c.filter;
  config.alpha_quality = c.quality;
  config.exact = c.exact;
  WebPPicture picture;
  WebPPictureInit(&picture);
  picture.width = w, picture.height = h, picture.use_argb = 1;
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  const bool ok = WebPPictureImportBGRA(&picture, bgra.data(), w * 4) && WebPEncode(&config, &picture);
  Bytes file(writer.mem, writer.mem + writer.size);
  WebPMemoryWriterClear(&writer);
  WebPPictureFree(&picture);
  if (!ok) throw std::runtime_error("WebP encoding failed");
  return file;
}

struct Frame {
  Bytes still;  // a WebP file of the frame alone
  int x, y;     // even offsets on the canvas
};

// An animation on a canvas of w x h: the frames as given, alpha-blended, kept whole.
inline Bytes Animation(int w, int h, const std::vector<Frame>& frames) {
  WebPMux* mux = WebPMuxNew();
  for (const Frame& f : frames) {
    WebPMuxFrameInfo info = {};
    info.bitstream = {f.still.data(), f.still.size()};
    info.x_offset = f.x;
    info.y_offset = f.y;
    info.duration = 100;
    info.id = WEBP_CHUNK_ANMF;
    info.dispose_method = WEBP_MUX_DISPOSE_NONE;
    info.blend_method = WEBP_MUX_BLEND;
    if (WebPMuxPushFrame(mux, &info, 1) != WEBP_MUX_OK) throw std::runtime_error("WebP frame refused");
  }
  WebPMuxAnimParams params = {0xFFFFFFFFu, 0};
  WebPData assembled = {nullptr, 0};
  if (WebPMuxSetAnimationParams(mux, &params) != WEBP_MUX_OK || WebPMuxSetCanvasSize(mux, w, h) != WEBP_MUX_OK ||
      WebPMuxAssemble(mux, &assembled) != WEBP_MUX_OK)
    throw std::runtime_error("WebP animation refused");
  Bytes file(assembled.bytes, assembled.bytes + assembled.size);
  WebPDataClear(&assembled);
  WebPMuxDelete(mux);
  return file;
}

// The picture BGRA pixels give on white, as the reader composites them.
inline TBitmap OnWhite(const Bytes& bgra, int w, int h) {
  TBitmap b(w, h, TPixelFormat::pf24bit);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* s = &bgra[(size_t(y) * size_t(w) + size_t(x)) * 4];
      for (int c = 0; c < 3; ++c) b.Row(y)[x * 3 + c] = uint8_t((s[c] * s[3] + 255 * (255 - s[3]) + 127) / 255);
    }
  return b;
}

// libwebp's one-shot decode of a still file: its BGRA pixels (alpha 255 when it has none).
inline Bytes OneShotBgra(const Bytes& file, int* w, int* h) {
  uint8_t* p = WebPDecodeBGRA(file.data(), file.size(), w, h);
  if (!p) throw std::runtime_error("WebP decoding failed");
  Bytes out(p, p + size_t(*w) * size_t(*h) * 4);
  WebPFree(p);
  return out;
}

// libwebp's one-shot decode of a still file as the reader shows it: on white when alpha is used,
// else its BGR decode.
inline TBitmap OneShot(const Bytes& file, bool alpha) {
  int w = 0, h = 0;
  if (alpha) {
    const Bytes bgra = OneShotBgra(file, &w, &h);
    return OnWhite(bgra, w, h);
  }
  uint8_t* p = WebPDecodeBGR(file.data(), file.size(), &w, &h);
  if (!p) throw std::runtime_error("WebP decoding failed");
  TBitmap b(w, h, TPixelFormat::pf24bit);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w * 3; ++x) b.Row(y)[x] = p[size_t(y) * size_t(w) * 3 + size_t(x)];
  WebPFree(p);
  return b;
}

// Least-significant-bit-first writer of hand-made streams.
class TBitWriter {
 public:
  void Put(uint32_t v, int n) {
    for (int i = 0; i < n; ++i) Bit((v >> i) & 1);
  }
  // A prefix code's code c of n bits, its first bit first.
  void Code(uint32_t c, int n) {
    for (int i = n - 1; i >= 0; --i) Bit((c >> i) & 1);
  }
  Bytes bytes;

 private:
  void Bit(uint32_t b) {
    if (used_ % 8 == 0) bytes.push_back(0);
    bytes.back() |= uint8_t(b << (used_ % 8));
    ++used_;
  }
  size_t used_ = 0;
};

constexpr uint32_t kBlack = 0xff000000u, kGreen = 0xff00ff00u;

// Pixel p (in row order) of the hand-made stripes picture: runs of 8 black, 8 green.
inline uint32_t Stripe(uint64_t p) { return (p / 8) % 2 ? kGreen : kBlack; }

// A lossless file of w x h stripes, which costs about 2 bytes a 4096 pixels: 16 literal pixels,
// then copies of 4096 from 16 back, then literals to the end.
inline Bytes Stripes(int w, int h) {
  TBitWriter b;
  b.Put(0x2f, 8), b.Put(uint32_t(w - 1), 14), b.Put(uint32_t(h - 1), 14), b.Put(0, 1), b.Put(0, 3);
  b.Put(0, 1), b.Put(0, 1), b.Put(0, 1);  // no transform, colour cache or entropy image
  // Green: literal 0 and 255 of 2 bits, length code 23 (4096 with 10 extra bits) of 1, coded by the
  // code-length code {18: 1 bit (code 0), 1: 2 bits (10), 2: 2 bits (11)}.
  b.Put(0, 1), b.Put(5 - 4, 4);
  for (uint32_t len : {0u, 1u, 0u, 2u, 2u}) b.Put(len, 3);  // in the order 17, 18, 0, 1, 2
  b.Put(0, 1);                                              // every symbol's length is coded
  auto zeros = [&](int n) {
    while (n > 0) {
      const int run = std::min(n, 138);
      b.Code(0, 1), b.Put(uint32_t(run - 11), 7);
      n -= run;
    }
  };
  b.Code(3, 2), zeros(254), b.Code(3, 2), zeros(23), b.Code(2, 2);
  for (uint32_t symbol : {0u, 0u, 255u}) b.Put(1, 1), b.Put(0, 1), b.Put(1, 1), b.Put(symbol, 8);  // red, blue, alpha
  b.Put(1, 1), b.Put(0, 1), b.Put(1, 1), b.Put(14, 8);  // distance code 14: 129 + 6 extra bits
  const uint64_t total = uint64_t(w) * uint64_t(h);
  uint64_t p = 0;
  auto literal = [&] {
    b.Code(Stripe(p) == kGreen ? 3 : 2, 2);
    ++p;
  };
  while (p < std::min<uint64_t>(16, total)) literal();
  while (total - p >= 4096) {
    b.Code(0, 1), b.Put(1023, 10), b.Put(7, 6);  // 4096 pixels from 136 - 120 = 16 back
    p += 4096;
  }
  while (p < total) literal();
  Bytes file(20 + b.bytes.size());
  std::memcpy(file.data(), "RIFF\0\0\0\0WEBPVP8L\0\0\0\0", 20);
  std::copy(b.bytes.begin(), b.bytes.end(), file.begin() + 20);
  const uint32_t chunk = uint32_t(b.bytes.size());
  if (chunk & 1) file.push_back(0);
  for (int i = 0; i < 4; ++i) file[size_t(4 + i)] = uint8_t((file.size() - 8) >> (8 * i));
  for (int i = 0; i < 4; ++i) file[size_t(16 + i)] = uint8_t(chunk >> (8 * i));
  return file;
}

// DecodeWebp's picture of file.
inline TBitmap Decode(const Bytes& file) {
  TBitmap b;
  DecodeWebp(file.data(), file.size(), b);
  return b;
}

// Every row of the reader, then Finish.
inline TBitmap AllRows(TPictureRows& rows) {
  TBitmap b(rows.Width(), rows.Height(), TPixelFormat::pf24bit);
  for (int y = 0; y < rows.Height(); ++y) rows.ReadRow(y, b.Row(y));
  rows.Finish();
  return b;
}

}  // namespace webp_fixtures
