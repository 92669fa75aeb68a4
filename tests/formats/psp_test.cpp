// Paint Shop Pro files have no writer on this machine: the files here are assembled from the format's
// published layout, block by block, in each version's own headers.
#include "formats/psp/psp_image.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

// After <cstdio>, which jpeglib.h needs.
#include <jpeglib.h>

#include "formats/jpeg/jpeg_image.h"
#include "formats/picture.h"
#include "formats/picture_rows.h"
#include "support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint64_t kMiB = uint64_t(1) << 20;

void Put(Bytes& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

enum : uint16_t { kNone = 0, kRle = 1, kLz77 = 2, kJpeg = 3 };
enum : uint16_t { kImageBitmap = 0, kMaskBitmap = 1, kCompositeBitmap = 8, kCompositeMaskBitmap = 9 };

// Paint Shop Pro's run-length code: a count over 128 repeats the next byte (count - 128) times, any
// other count is that many literal bytes.
Bytes RunLength(const Bytes& in) {
  Bytes out;
  for (size_t i = 0; i < in.size();) {
    size_t run = 1;
    while (i + run < in.size() && in[i + run] == in[i] && run < 127) ++run;
    if (run >= 3) {
      out.push_back(uint8_t(128 + run));
      out.push_back(in[i]);
      i += run;
      continue;
    }
    size_t n = 0;
    while (i + n < in.size() && n < 128 &&
           !(i + n + 2 < in.size() && in[i + n] == in[i + n + 1] && in[i + n] == in[i + n + 2]))
      ++n;
    out.push_back(uint8_t(n));
    out.insert(out.end(), in.begin() + long(i), in.begin() + long(i + n));
    i += n;
  }
  return out;
}

Bytes Zlib(const Bytes& in) {
  uLongf n = compressBound(uLong(in.size()));
  Bytes out(n);
  if (compress(out.data(), &n, in.data(), uLong(in.size())) != Z_OK) throw std::runtime_error("compress");
  out.resize(n);
  return out;
}

Bytes Pack(const Bytes& plane, int compression) {
  return compression == kRle ? RunLength(plane) : compression == kLz77 ? Zlib(plane) : plane;
}

// Blocks in the headers of one format version: 3 (Paint Shop Pro 5) gives the first chunk's length in
// the block header, 4 and later lead the chunk with its own length.
struct TPspWriter {
  int version;

  Bytes Block(uint16_t id, const Bytes& chunk, const Bytes& rest = {}) const {
    Bytes out = {'~', 'B', 'K', 0};
    Put(out, id, 2);
    if (version < 4) {
      Put(out, chunk.size(), 4);
      Put(out, chunk.size() + rest.size(), 4);
      return out + chunk + rest;
    }
    Put(out, chunk.size() + 4 + rest.size(), 4);
    Put(out, chunk.size() + 4, 4);
    return out + chunk + rest;
  }

  // A block of sub-blocks alone, without a chunk of its own.
  Bytes Bank(uint16_t id, const Bytes& blocks) const {
    Bytes out = {'~', 'B', 'K', 0};
    Put(out, id, 2);
    if (version < 4) Put(out, 0, 4);
    Put(out, blocks.size(), 4);
    return out + blocks;
  }

  Bytes File(const Bytes& blocks) const {
    const char* signature = "Paint Shop Pro Image File\n\x1a";
    Bytes out(signature, signature + 27);
    out.resize(32, 0);
    Put(out, uint64_t(version), 2);
    Put(out, 0, 2);
    return out + blocks;
  }

  Bytes Attributes(int32_t w, int32_t h, int compression, int depth, bool grey = false,
                   int layers = 1) const {
    Bytes c;
    Put(c, uint32_t(w), 4);
    Put(c, uint32_t(h), 4);
    Put(c, 0x4052000000000000, 8);  // 72.0
    Put(c, 1, 1);
    Put(c, uint64_t(compression), 2);
    Put(c, uint64_t(depth), 2);
    Put(c, 1, 2);
    Put(c, depth >= 24 ? 1u << 24 : 1u << depth, 4);
    Put(c, grey ? 1 : 0, 1);
    Put(c, 0, 4);
    Put(c, 0, 4);
    Put(c, uint64_t(layers), 2);
    if (version >= 4) Put(c, 0, 4);  // graphic contents
    return Block(0, c);
  }

  Bytes Palette(const std::vector<TColor>& colours) const {
    Bytes count, entries;
    Put(count, colours.size(), 4);
    for (TColor c : colours)
      entries = entries + Bytes{uint8_t(GetBValue(c)), uint8_t(GetGValue(c)), uint8_t(GetRValue(c)), 0};
    return Block(2, count, entries);
  }

  Bytes Channel(const Bytes& plane, int compression, uint16_t bitmapType, uint16_t channelType,
                int64_t uncompressed = -1) const {
    const Bytes data = Pack(plane, compression);
    Bytes c;
    Put(c, data.size(), 4);
    Put(c, uncompressed >= 0 ? uint64_t(uncompressed) : plane.size(), 4);
    Put(c, bitmapType, 2);
    Put(c, channelType, 2);
    return Block(5, c, data);
  }

  // A layer block: its rectangle on the canvas, opacity, visibility and channel blocks.
  Bytes Layer(int type, int left, int top, int w, int h, int opacity, bool visible, const Bytes& channels,
              int bitmaps, int channelCount) const {
    Bytes c;
    if (version < 4) {
      Bytes name = {'L', 'a', 'y', 'e', 'r'};
      name.resize(256, 0);
      c = name;
    } else {
      Put(c, 5, 2);
      c = c + Bytes{'L', 'a', 'y', 'e', 'r'};
    }
    Put(c, uint64_t(type), 1);
    for (int v : {left, top, left + w, top + h, 0, 0, w, h}) Put(c, uint32_t(v), 4);
    Put(c, uint64_t(opacity), 1);
    Put(c, 0, 1);
    Put(c, visible ? 1 : 0, 1);
    Put(c, 0, 2);
    for (int i = 0; i < 8; ++i) Put(c, 0, 4);  // mask rectangles
    Put(c, 0, 2);
    Bytes counts;
    Put(counts, uint64_t(bitmaps), 2);
    Put(counts, uint64_t(channelCount), 2);
    if (version < 4) {
      c.resize(c.size() + 43, 0);
      return Block(4, c + counts, channels);
    }
    Bytes bitmapChunk;
    Put(bitmapChunk, 8, 4);
    return Block(4, c, bitmapChunk + counts + channels);
  }

  Bytes LayerBank(const Bytes& layers) const { return Bank(3, layers); }

  Bytes CompositeAttributes(int w, int h, int depth, int compression, int type) const {
    Bytes c;
    Put(c, uint32_t(w), 4);
    Put(c, uint32_t(h), 4);
    Put(c, uint64_t(depth), 2);
    Put(c, uint64_t(compression), 2);
    Put(c, 1, 2);
    Put(c, depth >= 24 ? 1u << 24 : 1u << depth, 4);
    Put(c, uint64_t(type), 2);
    return Block(17, c);
  }

  Bytes CompositeImage(const Bytes& subBlocks, int bitmaps, int channels) const {
    Bytes c;
    Put(c, uint64_t(bitmaps), 2);
    Put(c, uint64_t(channels), 2);
    return Block(9, c, subBlocks);
  }

  Bytes JpegImage(const Bytes& jpeg) const {
    Bytes c;
    Put(c, jpeg.size(), 4);
    Put(c, jpeg.size() * 4, 4);
    Put(c, 5, 2);  // thumbnail bitmap
    return Block(18, c, jpeg);
  }

  Bytes CompositeBank(int count, const Bytes& blocks) const {
    Bytes c;
    Put(c, uint64_t(count), 4);
    return Block(16, c, blocks);
  }
};

// A source picture as planes, with a transparency mask that runs from clear to opaque.
struct TSource {
  int w, h;
  TBitmap rgb;
  Bytes red, green, blue, alpha;
  TSource(int width, int height, unsigned seed)
      : w(width), h(height), rgb(RandomBitmap(width, height, seed)) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        red.push_back(rgb.Row(y)[3 * x + 2]);
        green.push_back(rgb.Row(y)[3 * x + 1]);
        blue.push_back(rgb.Row(y)[3 * x]);
        alpha.push_back(uint8_t(x == 0 ? 0 : x == 1 ? 255 : (x * 53 + y * 29) & 255));
      }
  }
  Bytes Channels(const TPspWriter& f, int compression, bool composite, bool mask) const {
    const uint16_t image = composite ? kCompositeBitmap : kImageBitmap;
    Bytes out = f.Channel(red, compression, image, 1) + f.Channel(green, compression, image, 2) +
                f.Channel(blue, compression, image, 3);
    if (mask) out = out + f.Channel(alpha, compression, composite ? kCompositeMaskBitmap : kMaskBitmap, 0);
    return out;
  }
};

uint8_t Blend(unsigned c, unsigned a) { return uint8_t((c * a + 255 * (255 - a) + 127) / 255); }

// The source drawn at (left, top) of a white canvas of w x h, blended by mask times opacity.
TColorRows Expected(const TSource& s, int w, int h, int left, int top, bool mask, unsigned opacity = 255) {
  TColorRows rows(size_t(h), std::vector<TColor>(size_t(w), clWhite));
  for (int y = 0; y < s.h; ++y)
    for (int x = 0; x < s.w; ++x) {
      if (x + left >= w || y + top >= h) continue;
      const size_t i = size_t(y * s.w + x);
      const unsigned a = ((mask ? s.alpha[i] : 255u) * opacity + 127) / 255;
      rows[size_t(y + top)][size_t(x + left)] =
          RGBColor(Blend(s.red[i], a), Blend(s.green[i], a), Blend(s.blue[i], a));
    }
  return rows;
}

TBitmap Decode(const Bytes& file) {
  TBitmap b;
  DecodePsp(file.data(), file.size(), b);
  return b;
}

std::string ErrorOf(const Bytes& file) {
  try {
    Decode(file);
  } catch (const EInvalidGraphic& e) {
    return e.what();
  }
  return "no error";
}

// What the row reader makes of a file: its rows put together, or its error, or nothing when it leaves
// the file to DecodePsp.
struct TRowsResult {
  bool none = false;
  TBitmap picture;
  std::string error;
};

TRowsResult ReadRows(const Bytes& file, const TempDir& dir) {
  const std::string path = dir.file("p.psp");  // written over: the cuts of a file are many
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(file.data()),
                                                                 std::streamsize(file.size()));
  TRowsResult r;
  try {
    std::unique_ptr<TPictureRows> rows = OpenPictureRows(path, TRowsRequest());
    r.none = !rows;
    if (!rows) return r;
    r.picture.Allocate(rows->Width(), rows->Height(), TPixelFormat::pf24bit);
    for (int y = 0; y < rows->Height(); ++y) rows->ReadRow(y, r.picture.Row(y));
    rows->Finish();
  } catch (const EInvalidGraphic& e) {
    r.error = e.what();
  }
  return r;
}

// Packs indexes of the given bits each into rows padded to 4 bytes.
Bytes PackedRows(const Bytes& indexes, int w, int h, int bits) {
  const size_t stride = (size_t(w) * size_t(bits) + 31) / 32 * 4;
  Bytes out(stride * size_t(h), 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const size_t bit = size_t(x) * size_t(bits);
      out[size_t(y) * stride + bit / 8] |= uint8_t(indexes[size_t(y * w + x)] << (8 - bits - int(bit % 8)));
    }
  return out;
}

const TSource& Source() {
  static const TSource s(13, 7, 4);
  return s;
}

}  // namespace

TEST(Psp, CompositeOrOnlyLayerInEachVersion) {
  TempDir dir;
  const TSource& s = Source();
  const TPspWriter v3{3}, v4{4}, v5{5};
  // Paletted pictures: 16 colours, indexes from the source's red channel.
  std::vector<TColor> palette;
  for (int i = 0; i < 16; ++i) palette.push_back(RGBColor(i * 16, 255 - i * 9, (i * 77) & 255));
  Bytes indexes4, indexes1;
  TColorRows paletted4(size_t(s.h)), paletted1(size_t(s.h)), grey(size_t(s.h));
  for (int y = 0; y < s.h; ++y)
    for (int x = 0; x < s.w; ++x) {
      const uint8_t r = s.red[size_t(y * s.w + x)];
      indexes4.push_back(r >> 4);
      indexes1.push_back(r >> 7);
      paletted4[size_t(y)].push_back(palette[r >> 4]);
      paletted1[size_t(y)].push_back(palette[r >> 7]);
      grey[size_t(y)].push_back(RGBColor(r, r, r));
    }
  const Bytes thumbnail = [] {
    TBitmap small = RandomBitmap(4, 2, 1);
    std::vector<uint8_t> px;
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 4; ++x)
        px.insert(px.end(), {small.Row(y)[3 * x + 2], small.Row(y)[3 * x + 1], small.Row(y)[3 * x]});
    return EncodeTestJpeg(4, 2, JCS_RGB, 3, px);
  }();
  const Bytes bigJpeg = [&] {
    std::vector<uint8_t> px;
    for (int y = 0; y < s.h; ++y)
      for (int x = 0; x < s.w; ++x) {
        const size_t i = size_t(y * s.w + x);
        px.insert(px.end(), {s.red[i], s.green[i], s.blue[i]});
      }
    return EncodeTestJpeg(s.w, s.h, JCS_RGB, 3, px);
  }();
  TBitmap jpegPicture;
  DecodeJpeg(bigJpeg.data(), bigJpeg.size(), jpegPicture);
  const TColorRows twoLayers = Expected(s, s.w, s.h, 0, 0, false);

  struct Case {
    const char* name;
    Bytes file;
    TColorRows expected;
  } cases[] = {
      {"PSP 7: composite after a JPEG thumbnail, LZ77, with its transparency",
       v5.File(v5.Attributes(s.w, s.h, kLz77, 24) +
               v5.CompositeBank(2, v5.CompositeAttributes(4, 2, 24, kJpeg, 1) +
                                       v5.CompositeAttributes(s.w, s.h, 24, kLz77, 0) +
                                       v5.JpegImage(thumbnail) +
                                       v5.CompositeImage(s.Channels(v5, kLz77, true, true), 2, 4)) +
               v5.LayerBank(v5.Layer(1, 0, 0, 2, 2, 255, true, {}, 1, 3) +
                            v5.Layer(1, 0, 0, 2, 2, 255, true, {}, 1, 3))),
       Expected(s, s.w, s.h, 0, 0, true)},
      {"PSP 6: composite run-length, the layers ignored",
       v4.File(v4.Attributes(s.w, s.h, kNone, 24, false, 2) +
               v4.LayerBank(v4.Layer(1, 0, 0, 1, 1, 255, true, {}, 1, 3)) +
               v4.CompositeBank(1, v4.CompositeAttributes(s.w, s.h, 24, kRle, 0) +
                                       v4.CompositeImage(s.Channels(v4, kRle, true, false), 1, 3))),
       twoLayers},
      {"PSP 6: 4-bit composite with its own palette, rows padded",
       v4.File(v4.Attributes(s.w, s.h, kNone, 4) + v4.Palette({clBlack}) +
               v4.CompositeBank(1, v4.CompositeAttributes(s.w, s.h, 4, kRle, 0) +
                                       v4.CompositeImage(
                                           v4.Palette(palette) + v4.Channel(PackedRows(indexes4, s.w, s.h, 4),
                                                                            kRle, kCompositeBitmap, 0),
                                           1, 1))),
       paletted4},
      {"PSP 7: JPEG composite",
       v5.File(v5.Attributes(s.w, s.h, kLz77, 24) +
               v5.CompositeBank(1, v5.CompositeAttributes(s.w, s.h, 24, kJpeg, 0) + v5.JpegImage(bigJpeg))),
       ColorRows(jpegPicture)},
      {"PSP 5: the only layer, placed smaller than the canvas, with transparency and half opacity",
       v3.File(
           v3.Attributes(s.w + 5, s.h + 3, kNone, 24) +
           v3.LayerBank(v3.Layer(0, 3, 2, s.w, s.h, 128, true, s.Channels(v3, kNone, false, true), 2, 4))),
       Expected(s, s.w + 5, s.h + 3, 3, 2, true, 128)},
      {"PSP 5: the only layer, LZ77, reaching past the canvas",
       v3.File(
           v3.Attributes(s.w - 4, s.h - 2, kLz77, 24) +
           v3.LayerBank(v3.Layer(0, 0, 0, s.w, s.h, 255, true, s.Channels(v3, kLz77, false, false), 1, 3))),
       Expected(s, s.w - 4, s.h - 2, 0, 0, false)},
      {"PSP 6: the only layer, 8-bit grey, run-length",
       v4.File(v4.Attributes(s.w, s.h, kRle, 8, true) +
               v4.LayerBank(
                   v4.Layer(1, 0, 0, s.w, s.h, 255, true, v4.Channel(s.red, kRle, kImageBitmap, 0), 1, 1))),
       grey},
      {"PSP 7: the only layer, 1-bit paletted, LZ77",
       v5.File(v5.Attributes(s.w, s.h, kLz77, 1) + v5.Palette(palette) +
               v5.LayerBank(v5.Layer(1, 0, 0, s.w, s.h, 255, true,
                                     v5.Channel(PackedRows(indexes1, s.w, s.h, 1), kLz77, kImageBitmap, 0), 1,
                                     1))),
       paletted1},
      {"PSP 7: the only layer hidden",
       v5.File(
           v5.Attributes(s.w, s.h, kNone, 24) +
           v5.LayerBank(v5.Layer(1, 0, 0, s.w, s.h, 255, false, s.Channels(v5, kNone, false, false), 1, 3))),
       TColorRows(size_t(s.h), std::vector<TColor>(size_t(s.w), clWhite))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TBitmap got = Decode(c.file);
    EXPECT_EQ(got.PixelFormat(), TPixelFormat::pf24bit);
    EXPECT_EQ(ColorRows(got), c.expected);
    // Read by rows the same, but for a JPEG composite, which is left to the whole picture.
    const TRowsResult rows = ReadRows(c.file, dir);
    EXPECT_EQ(rows.none, std::string(c.name).find("JPEG composite") != std::string::npos);
    if (!rows.none) {
      EXPECT_EQ(FirstDifference(rows.picture, got), "");
    }
  }
}

TEST(Psp, LoadsByItsExtensionsThroughTheRegistry) {
  const TSource& s = Source();
  const TPspWriter v4{4};
  const Bytes file = v4.File(
      v4.Attributes(s.w, s.h, kNone, 24) +
      v4.LayerBank(v4.Layer(1, 0, 0, s.w, s.h, 255, true, s.Channels(v4, kNone, false, false), 1, 3)));
  TempDir dir;
  for (const char* name : {"a.psp", "b.PspImage", "c.tub"}) {
    SCOPED_TRACE(name);
    Spit(dir.file(name), std::string(file.begin(), file.end()));
    EXPECT_TRUE(SamePixels(LoadPictureBitmap(dir.file(name)), s.rgb));
  }
}

TEST(Psp, FilesWithoutAPictureOrWithBrokenBlocksAreRefused) {
  TempDir dir;
  const TSource& s = Source();
  const TPspWriter v4{4}, v5{5};
  const Bytes head = v5.Attributes(s.w, s.h, kNone, 24);
  const Bytes rgb = s.Channels(v5, kNone, false, false);
  auto layer = [&](const Bytes& channels, int type = 1) {
    return v5.Layer(type, 0, 0, s.w, s.h, 255, true, channels, 1, 3);
  };
  auto oneLayer = [&](const Bytes& channels) { return v5.File(head + v5.LayerBank(layer(channels))); };
  const Bytes good = oneLayer(rgb);
  ASSERT_EQ(ColorRows(Decode(good)), ColorRows(s.rgb));
  auto cut = [](Bytes b, size_t n) {
    b.resize(b.size() - n);
    return b;
  };
  auto patched = [](Bytes b, size_t at, uint8_t value) {
    b[at] = value;
    return b;
  };
  const Bytes red = v5.Channel(s.red, kNone, kImageBitmap, 1),
              green = v5.Channel(s.green, kNone, kImageBitmap, 2);
  const Bytes shortBlue = v5.Channel(Bytes(s.blue.begin(), s.blue.end() - 1), kNone, kImageBitmap, 3);
  // Run-length data that makes more than the plane, and data that stops short of it.
  const Bytes overrun =
      v5.Channel(Bytes(s.w * s.h - 1, 7) + Bytes{9, 9, 9, 9}, kRle, kImageBitmap, 3, s.w * s.h);
  const Bytes endsEarly =
      v5.Channel(Bytes(s.blue.begin(), s.blue.end() - 5), kRle, kImageBitmap, 3, s.w * s.h);
  auto rle = [&](const Bytes& blue) {
    return v5.File(v5.Attributes(s.w, s.h, kRle, 24) +
                   v5.LayerBank(layer(v5.Channel(s.red, kRle, kImageBitmap, 1) +
                                      v5.Channel(s.green, kRle, kImageBitmap, 2) + blue)));
  };
  auto lz77 = [&](const Bytes& blueCompressed) {
    Bytes c;
    Put(c, blueCompressed.size(), 4);
    Put(c, s.blue.size(), 4);
    Put(c, kImageBitmap, 2);
    Put(c, 3, 2);
    return v5.File(
        v5.Attributes(s.w, s.h, kLz77, 24) +
        v5.LayerBank(layer(v5.Channel(s.red, kLz77, kImageBitmap, 1) +
                           v5.Channel(s.green, kLz77, kImageBitmap, 2) + v5.Block(5, c, blueCompressed))));
  };
  const Bytes zlib = Zlib(s.blue);
  Bytes longer = s.blue;
  longer.push_back(1);

  struct Case {
    const char* name;
    Bytes file;
    std::string error;
  } cases[] = {
      {"two layers and no composite", v5.File(head + v5.LayerBank(layer(rgb) + layer(rgb))),
       "PSP image has no composite image"},
      {"no layers and no composite", v5.File(head), "PSP image has no composite image"},
      {"a thumbnail only",
       v5.File(head + v5.CompositeBank(1, v5.CompositeAttributes(s.w, s.h, 24, kNone, 1) +
                                              v5.CompositeImage(s.Channels(v5, kNone, true, false), 1, 3))),
       "PSP image has no composite image"},
      {"the only layer a vector layer", v5.File(head + v5.LayerBank(layer(rgb, 3))),
       "PSP image has no composite image"},
      {"another signature", patched(good, 5, 'X'), "no Paint Shop Pro signature"},
      {"format version 2", patched(good, 32, 2), "unsupported version"},
      {"a palette before the attributes", v5.File(v5.Palette({clRed}) + head),
       "general image attributes missing"},
      {"attributes twice", v5.File(head + head), "general image attributes repeated"},
      {"attributes chunk too short", v4.File(v4.Block(0, Bytes(30, 0))), "chunk too short"},
      {"zero width", v5.File(v5.Attributes(0, 5, kNone, 24)), "image size"},
      {"16 bits a sample", v5.File(v5.Attributes(s.w, s.h, kNone, 16) + v5.LayerBank(layer(rgb))),
       "unsupported bit depth"},
      {"JPEG layers", v5.File(v5.Attributes(s.w, s.h, kJpeg, 24)), "unsupported compression"},
      {"a block past the end", cut(good, 1), "block past its end"},
      {"bytes after the last block", good + Bytes{1, 2, 3}, "block header"},
      {"a channel missing", oneLayer(red + green), "colour channel missing"},
      {"a channel shorter than its rows", oneLayer(red + green + shortBlue), "channel data too short"},
      {"run-length data overrunning its channel", rle(overrun), "run-length data overruns its channel"},
      {"run-length data ending early", rle(endsEarly), "channel data ends early"},
      {"LZ77 data making more than the channel", lz77(Zlib(longer)),
       "compressed channel larger than its picture"},
      {"LZ77 data cut short", lz77(Bytes(zlib.begin(), zlib.begin() + long(zlib.size() / 2))),
       "channel data ends early"},
      {"LZ77 data that is not zlib", lz77(Bytes(zlib.size(), 0x55)), "compressed channel data"},
      {"paletted without a palette",
       v5.File(v5.Attributes(s.w, s.h, kNone, 8) +
               v5.LayerBank(layer(v5.Channel(s.red, kNone, kImageBitmap, 0)))),
       "palette missing"},
      {"an index past the palette",
       v5.File(v5.Attributes(s.w, s.h, kNone, 8) + v5.Palette({clRed, clBlue}) +
               v5.LayerBank(layer(v5.Channel(s.red, kNone, kImageBitmap, 0)))),
       "palette index"},
      {"a palette of 257 colours", v5.File(head + v5.Palette(std::vector<TColor>(257))),
       "palette of more than 256 colours"},
      {"a composite JPEG that is not one",
       v5.File(head + v5.CompositeBank(
                          1, v5.CompositeAttributes(s.w, s.h, 24, kJpeg, 0) + v5.JpegImage(Bytes(40, 0xFF)))),
       "composite JPEG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string expected =
        c.error.rfind("PSP image has", 0) == 0 ? c.error : "PSP image is not valid (" + c.error + ")";
    EXPECT_EQ(ErrorOf(c.file), expected);
    const TRowsResult rows = ReadRows(c.file, dir);
    if (!rows.none) {
      EXPECT_EQ(rows.error, expected);
    }
  }
  // Fixing the overrunning channel's data shows it was the only fault.
  ASSERT_EQ(ErrorOf(rle(v5.Channel(s.blue, kRle, kImageBitmap, 3))), "no error");
  // A refusal leaves the raster it was given as it was.
  TBitmap kept = RandomBitmap(5, 4, 9);
  const TBitmap before = kept;
  const Bytes broken = rle(overrun);
  EXPECT_THROW(DecodePsp(broken.data(), broken.size(), kept), EInvalidGraphic);
  EXPECT_TRUE(SamePixels(kept, before));
}

TEST(Psp, EveryCutOfAFileIsRefused) {
  TempDir dir;
  const TSource& s = Source();
  const TPspWriter v3{3}, v5{5};
  const Bytes files[] = {
      v5.File(v5.Attributes(s.w, s.h, kRle, 24) +
              v5.CompositeBank(1, v5.CompositeAttributes(s.w, s.h, 24, kRle, 0) +
                                      v5.CompositeImage(s.Channels(v5, kRle, true, true), 2, 4))),
      v3.File(v3.Attributes(s.w, s.h, kLz77, 24) +
              v3.LayerBank(v3.Layer(0, 0, 0, s.w, s.h, 255, true, s.Channels(v3, kLz77, false, true), 2, 4))),
  };
  for (const Bytes& whole : files) {
    ASSERT_EQ(ErrorOf(whole), "no error");
    for (size_t n = 0; n < whole.size(); ++n) {
      const Bytes cut(whole.begin(), whole.begin() + long(n));
      const std::string error = ErrorOf(cut);
      ASSERT_EQ(error.rfind("PSP image ", 0), 0u) << n << ": " << error;
      ASSERT_EQ(ReadRows(cut, dir).error, error) << n;
    }
  }
}

TEST(Psp, DeclaredSizesAreRefusedOrFailBeforeAllocating) {
  if (!AddressLimitsWork()) GTEST_SKIP() << "address-space limits do not work under the sanitizer";
  TempDir dir;
  const TPspWriter v5{5};
  const Bytes tiny = Zlib(Bytes(64, 0));
  Bytes shortRuns;
  for (uint64_t i = 0; i < (uint64_t(16384) * 16384 + 126) / 127 + 10; ++i) shortRuns.insert(shortRuns.end(), {1, 7});
  auto claim = [&](int32_t w, int32_t h, int32_t layerW, int32_t layerH, int compression,
                   const Bytes& plane) {
    Bytes channels;
    for (uint16_t c = 1; c <= 3; ++c) {
      Bytes chunk;
      Put(chunk, plane.size(), 4);
      Put(chunk, uint64_t(layerW) * uint64_t(layerH), 4);
      Put(chunk, kImageBitmap, 2);
      Put(chunk, c, 2);
      channels = channels + v5.Block(5, chunk, plane);
    }
    return v5.File(v5.Attributes(w, h, compression, 24) +
                   v5.LayerBank(v5.Layer(1, 0, 0, layerW, layerH, 255, true, channels, 1, 3)));
  };
  struct Case {
    const char* name;
    Bytes file;
    ChildEnd::Kind kind;
    const char* detail;
  } cases[] = {
      {"a canvas of 30000 x 30000", claim(30000, 30000, 2, 2, kNone, Bytes(4, 0)), ChildEnd::OutOfResources,
       "Out of system resources"},
      {"a layer of 30000 x 30000", claim(2, 2, 30000, 30000, kNone, Bytes(4, 0)), ChildEnd::OutOfResources,
       "Out of system resources"},
      // Under the pixel limit, but 70 bytes of zlib cannot make 256 MB channels: refused before the canvas.
      {"16000 x 16000 from a few bytes", claim(16000, 16000, 16000, 16000, kLz77, tiny), ChildEnd::OtherError,
       "PSP image is not valid (channel data too short)"},
      // Enough bytes for the longest runs, but they are one-byte literals: refused before the canvas.
      {"16384 x 16384 from short runs", claim(16384, 16384, 16384, 16384, kRle, shortRuns), ChildEnd::OtherError,
       "PSP image is not valid (channel data ends early)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChildEnd end = RunInChild([&] { Decode(c.file); }, 64 * kMiB);
    EXPECT_EQ(end.kind, c.kind) << end.Describe();
    EXPECT_EQ(end.detail, c.detail);
    end = RunInChild(
        [&] {
          const TRowsResult rows = ReadRows(c.file, dir);
          if (!rows.error.empty()) throw EInvalidGraphic(rows.error);
        },
        64 * kMiB);
    EXPECT_EQ(end.kind, c.kind) << end.Describe();
    EXPECT_EQ(end.detail, c.detail);
  }
}
