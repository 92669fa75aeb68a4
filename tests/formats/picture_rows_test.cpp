// The row readers of the formats that stream: each gives the picture its whole-picture reader gives,
// and a file claiming a large picture whose data stops early fails where it stops, on both paths,
// without the picture being made.
#include <gtest/gtest.h>
#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/fileio.h"
#include "formats/jpeg/orientation.h"
#include "formats/picture.h"
#include "formats/picture_rows.h"
#include "formats/source_picture.h"
#include "formats/tiff/tiff_strip_stream.h"
#include "raster/resample_impl.h"
#include "support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint64_t kMiB = uint64_t(1) << 20;

void WriteFile(const std::string& path, const Bytes& bytes) { WriteFileAtomic(path, bytes); }

// ---- TIFF files written by libtiff ---------------------------------------------------------------

struct TTiffShape {
  uint32_t width = 37, height = 29;
  uint16_t bps = 8, spp = 3, photometric = PHOTOMETRIC_RGB, planar = PLANARCONFIG_CONTIG;
  uint16_t compression = COMPRESSION_NONE, orientation = ORIENTATION_TOPLEFT;
  uint32_t rowsPerStrip = 3;  // 0: tiles of tile x tile
  uint32_t tile = 16;
  bool alpha = false;
  int writtenBlocks = -1;  // of the first plane; -1: all
};

// A picture of the shape with samples from a fixed pattern; blocks past writtenBlocks are left out.
void WriteTiff(const std::string& path, const TTiffShape& s) {
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
  std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFOpen(path.c_str(), "w"), [](TIFF* t) { TIFFClose(t); });
  ASSERT_TRUE(tif);
  TIFF* t = tif.get();
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, s.width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, s.height);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, s.bps);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, s.spp);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, s.photometric);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, s.planar);
  TIFFSetField(t, TIFFTAG_COMPRESSION, s.compression);
  TIFFSetField(t, TIFFTAG_ORIENTATION, s.orientation);
  // YCbCr sampled as the other models are, so the blocks written are whole.
  if (s.photometric == PHOTOMETRIC_YCBCR) TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, 1, 1);
  if (s.alpha) {
    const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
  }
  const bool separate = s.planar == PLANARCONFIG_SEPARATE;
  const uint32_t blockWidth = s.rowsPerStrip ? s.width : s.tile;
  const uint32_t blockRows = s.rowsPerStrip ? s.rowsPerStrip : s.tile;
  if (s.rowsPerStrip)
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, s.rowsPerStrip);
  else {
    TIFFSetField(t, TIFFTAG_TILEWIDTH, s.tile);
    TIFFSetField(t, TIFFTAG_TILELENGTH, s.tile);
  }
  const uint32_t planes = separate ? s.spp : 1;
  const uint32_t blocks = s.rowsPerStrip ? TIFFNumberOfStrips(t) / planes : TIFFNumberOfTiles(t) / planes;
  const size_t rowBytes = (size_t(blockWidth) * (separate ? 1 : s.spp) * s.bps + 7) / 8;
  Bytes block(rowBytes * blockRows);
  for (uint32_t p = 0; p < planes; ++p)
    for (uint32_t b = 0; b < blocks; ++b) {
      if (s.writtenBlocks >= 0 && b >= uint32_t(s.writtenBlocks)) break;
      for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t((i * 7 + b * 31 + p * 101) ^ (i >> 5));
      const uint32_t n = p * blocks + b;
      if (s.rowsPerStrip)
        TIFFWriteEncodedStrip(t, n, block.data(), tmsize_t(block.size()));
      else
        TIFFWriteEncodedTile(t, n, block.data(), tmsize_t(block.size()));
    }
}

// The rows the reader for path gives, put together, finished, and turned as it says.
TBitmap ReadAllRows(const std::string& path) {
  std::unique_ptr<TPictureRows> rows = OpenPictureRows(path, TRowsRequest());
  if (!rows) throw std::runtime_error("no row reader");
  TBitmap b;
  b.Allocate(rows->Width(), rows->Height(), TPixelFormat::pf24bit);
  for (int y = 0; y < rows->Height(); ++y) rows->ReadRow(y, b.Row(y));
  rows->Finish();
  ApplyOrientation(b, rows->Orientation());
  return b;
}

// Reads every row of path's reader and returns the error, "" when there was none.
std::string RowsError(const std::string& path) {
  try {
    std::unique_ptr<TPictureRows> rows = OpenPictureRows(path, TRowsRequest());
    if (!rows) return "no row reader";
    std::vector<uint8_t> row(size_t(rows->Width()) * 3);
    for (int y = 0; y < rows->Height(); ++y) rows->ReadRow(y, row.data());
    rows->Finish();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace

TEST(PictureRows, TiffLayoutsGiveTheWholePicturesPixels) {
  TempDir dir;
  struct Case {
    const char* name;
    TTiffShape shape;
  };
  std::vector<Case> cases;
  cases.push_back({"RGB strips", {}});
  {
    TTiffShape s;
    s.compression = COMPRESSION_LZW;
    s.rowsPerStrip = 1;
    s.alpha = true;
    s.spp = 4;
    cases.push_back({"LZW RGBA, a strip a row", s});
  }
  {
    TTiffShape s;
    s.rowsPerStrip = 0;
    s.bps = 16;
    cases.push_back({"16-bit RGB tiles", s});
  }
  {
    TTiffShape s;
    s.planar = PLANARCONFIG_SEPARATE;
    s.rowsPerStrip = 5;
    s.compression = COMPRESSION_ADOBE_DEFLATE;
    cases.push_back({"RGB in separate planes", s});
  }
  {
    TTiffShape s;
    s.planar = PLANARCONFIG_SEPARATE;
    s.rowsPerStrip = 0;
    s.spp = 1;
    s.bps = 1;
    s.photometric = PHOTOMETRIC_MINISWHITE;
    cases.push_back({"bilevel tiles", s});
  }
  {
    TTiffShape s;
    s.spp = 1;
    s.bps = 16;
    s.photometric = PHOTOMETRIC_MINISBLACK;
    s.orientation = ORIENTATION_LEFTBOT;
    s.rowsPerStrip = 29;
    cases.push_back({"16-bit grey turned, one strip", s});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(std::string(c.name) + ".tif");
    WriteTiff(path, c.shape);
    const TBitmap whole = LoadSourcePicture(path, true);
    ASSERT_EQ(whole.Width(), int(c.shape.orientation >= 5 ? c.shape.height : c.shape.width));
    const TBitmap rows = ReadAllRows(path);
    EXPECT_EQ(FirstDifference(rows, whole), "");
  }
}

namespace {

struct TStripCodec {
  const char* name;
  uint16_t compression, predictor, spp;
  bool separate = false;  // planes
  uint16_t bps = 8;
  bool streamed = false;  // decoded here as its coded bytes are read
};

std::unique_ptr<TIFF, void (*)(TIFF*)> OpenTiff(const std::string& path, const char* mode) {
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
  return {TIFFOpen(path.c_str(), mode), [](TIFF* t) { if (t) TIFFClose(t); }};
}

// Samples (RGB as YCbCr for JPEG) in strips of rowsPerStrip, written from interleaved rows row by row.
void WriteStrips(const std::string& path, uint32_t width, uint32_t height, const TStripCodec& c,
                 uint32_t rowsPerStrip, const std::function<void(uint32_t, uint8_t*)>& row) {
  auto tif = OpenTiff(path, "w");
  ASSERT_TRUE(tif);
  TIFF* t = tif.get();
  const bool jpeg = c.compression == COMPRESSION_JPEG;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, c.bps);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, c.spp);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, c.separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, c.spp == 1 ? PHOTOMETRIC_MINISBLACK : jpeg ? PHOTOMETRIC_YCBCR : PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_COMPRESSION, c.compression);
  if (c.predictor != PREDICTOR_NONE) TIFFSetField(t, TIFFTAG_PREDICTOR, c.predictor);
  if (jpeg) TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
  const size_t sample = c.bps / 8;
  Bytes line(size_t(width) * c.spp * sample), plane(size_t(width) * sample);
  for (uint16_t p = 0; p < (c.separate ? c.spp : 1); ++p)
    for (uint32_t y = 0; y < height; ++y) {
      row(y, line.data());
      if (c.separate)
        for (uint32_t x = 0; x < width; ++x) std::memcpy(&plane[x * sample], &line[(size_t(x) * c.spp + p) * sample], sample);
      ASSERT_EQ(TIFFWriteScanline(t, c.separate ? plane.data() : line.data(), y, p), 1);
    }
}

// libtiff's first error reading path's rows in turn, "" when there was none.
std::string LibtiffRowsError(const std::string& path) {
  static std::string first;
  first.clear();
  TIFFSetErrorHandler([](const char*, const char* fmt, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, args);
    if (first.empty()) first = text;
  });
  TIFFSetWarningHandler(nullptr);
  if (TIFF* tif = TIFFOpen(path.c_str(), "r")) {
    uint32_t height = 0;
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    Bytes row(size_t(TIFFScanlineSize64(tif)));
    for (uint32_t y = 0; y < height && TIFFReadScanline(tif, row.data(), y, 0) >= 0;) ++y;
    TIFFClose(tif);
  }
  TIFFSetErrorHandler(nullptr);
  return first;
}

}  // namespace

// A strip far larger than a row is read a row at a time: the rows are the ones libtiff decodes from
// the whole strip. LZW and Deflate strips are decoded as their coded bytes are read, holding a row
// and a block; others by libtiff, which holds the strip's coded bytes; neither holds the strip decoded.
TEST(PictureRows, LargeStripsAreReadRowByRowAsLibtiffDecodesThemWhole) {
  TempDir dir;
  const TStripCodec codecs[] = {
      {"LZW, differences", COMPRESSION_LZW, PREDICTOR_HORIZONTAL, 3, false, 8, true},
      {"LZW, 16 bits", COMPRESSION_LZW, PREDICTOR_NONE, 3, false, 16, true},
      {"Deflate, differences of 16 bits", COMPRESSION_ADOBE_DEFLATE, PREDICTOR_HORIZONTAL, 3, false, 16, true},
      {"Deflate grey", COMPRESSION_ADOBE_DEFLATE, PREDICTOR_NONE, 1, false, 8, true},
      {"LZW in planes", COMPRESSION_LZW, PREDICTOR_HORIZONTAL, 3, true, 8, true},
      {"JPEG YCbCr", COMPRESSION_JPEG, PREDICTOR_NONE, 3},
      {"Zstandard", COMPRESSION_ZSTD, PREDICTOR_NONE, 3},
      {"LZMA", COMPRESSION_LZMA, PREDICTOR_NONE, 3},
  };
  for (const TStripCodec& c : codecs) {
    SCOPED_TRACE(c.name);
    // Over 4 MiB decoded: smooth gradients with noise in the low bits, as a photograph's.
    const uint32_t width = c.spp == 1 ? 2400 : 1280, height = c.spp == 1 ? 2000 : 1200;
    const size_t rowBytes = size_t(width) * c.spp * c.bps / 8;
    const uint64_t stripBytes = uint64_t(rowBytes) * height;
    const std::string path = dir.file(std::string(c.name) + ".tif");
    WriteStrips(path, width, height, c, height, [&](uint32_t y, uint8_t* out) {
      for (uint32_t i = 0; i < rowBytes; ++i) {
        uint32_t h = i * 2654435761u ^ y * 2246822519u;
        h = (h ^ (h >> 15)) * 2246822519u;
        // (Noise only where it shows that the coded bytes are not held: it is slow to compress.)
        const uint32_t x = i / (c.spp * c.bps / 8), noise = c.streamed ? (h ^ (h >> 13)) >> 27 : 0;
        out[i] = uint8_t((x + 2 * y) / 13 + (i % c.spp) * 40 + noise);
      }
    });
    // libtiff's own decoding of the whole strips, interleaved, written plain in small strips.
    Bytes strip(stripBytes);
    {
      auto tif = OpenTiff(path, "r");
      ASSERT_TRUE(tif);
      if (c.compression == COMPRESSION_JPEG) TIFFSetField(tif.get(), TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
      const size_t planes = c.separate ? c.spp : 1, sample = c.bps / 8;
      Bytes decoded(stripBytes / planes);
      for (size_t p = 0; p < planes; ++p) {
        ASSERT_EQ(TIFFReadEncodedStrip(tif.get(), uint32_t(p), decoded.data(), tmsize_t(decoded.size())),
                  tmsize_t(decoded.size()));
        for (size_t i = 0; i < decoded.size(); i += sample)
          std::memcpy(&strip[c.separate ? i * planes + p * sample : i], &decoded[i], sample);
        if (!c.streamed) continue;
        // The stream alone gives every row of libtiff's.
        const Bytes file = ReadWholeFile(path);
        const size_t planeRow = decoded.size() / height;
        TStripStream stream(
            c.compression == COMPRESSION_LZW ? TStripStream::TCodec::Lzw : TStripStream::TCodec::Deflate,
            [&](uint64_t at, uint8_t* out, size_t n) {
              n = std::min<size_t>(n, file.size() - size_t(at));
              std::memcpy(out, file.data() + at, n);
              return n;
            },
            TIFFGetStrileOffset(tif.get(), uint32_t(p)), TIFFGetStrileByteCount(tif.get(), uint32_t(p)), planeRow,
            c.predictor == PREDICTOR_HORIZONTAL ? c.bps : 0, c.separate ? 1 : c.spp);
        Bytes row(planeRow);
        for (uint32_t y = 0; y < height; ++y) {
          ASSERT_TRUE(stream.NextRow(row.data())) << y;
          ASSERT_TRUE(std::equal(row.begin(), row.end(), decoded.begin() + ptrdiff_t(y * planeRow))) << y;
        }
      }
    }
    TStripCodec plain{"plain", COMPRESSION_NONE, PREDICTOR_NONE, c.spp};
    plain.bps = c.bps;
    const std::string plainPath = dir.file(std::string(c.name) + " plain.tif");
    WriteStrips(plainPath, width, height, plain, 16,
                [&](uint32_t y, uint8_t* out) { std::memcpy(out, strip.data() + size_t(y) * rowBytes, rowBytes); });
    const TBitmap expected = LoadSourcePicture(plainPath, true);

    EXPECT_EQ(FirstDifference(LoadSourcePicture(path, true), expected), "");
    EXPECT_EQ(FirstDifference(ReadAllRows(path), expected), "");
    std::unique_ptr<TPictureRows> rows = OpenPictureRows(path, TRowsRequest());
    ASSERT_TRUE(rows);
    const uint64_t file = ReadWholeFile(path).size();
    if (c.streamed) {
      ASSERT_GT(file, uint64_t(1) << 20);
      EXPECT_LT(rows->HeldBytes(), file / 4);
    } else {
      EXPECT_LE(rows->HeldBytes(), file + rowBytes);
    }
  }

  // Damaged strips decoded as their bytes are read give libtiff's own reason, where libtiff gives it.
  {
    const TStripCodec lzw{"LZW", COMPRESSION_LZW, PREDICTOR_NONE, 1};
    const TStripCodec deflate{"Deflate", COMPRESSION_ADOBE_DEFLATE, PREDICTOR_NONE, 1};
    for (const TStripCodec& c : {lzw, deflate}) {
      SCOPED_TRACE(c.name);
      const std::string path = dir.file(std::string("damaged ") + c.name + ".tif");
      WriteStrips(path, 2400, 2000, c, 2000, [](uint32_t y, uint8_t* out) {
        for (uint32_t x = 0; x < 2400; ++x) out[x] = uint8_t((x * 2654435761u ^ y * 40503u) >> 27);
      });
      Bytes file = ReadWholeFile(path);
      uint64_t offset = 0;
      {
        auto tif = OpenTiff(path, "r");
        offset = TIFFGetStrileOffset(tif.get(), 0);
      }
      for (size_t i = 0; i < 64; ++i) file[offset + (file.size() - offset) / 2 + i] = 0xFF;
      WriteFile(path, file);
      const std::string reason = LibtiffRowsError(path);
      ASSERT_NE(reason, "");
      EXPECT_NE(RowsError(path).find(reason), std::string::npos) << RowsError(path) << " / " << reason;
    }
  }

  // A grey claim of 16384 x 16384 in one Deflate strip whose data holds 20 rows: read by rows it fails
  // at the next, in little memory; the whole picture (read by strips) fails before it is made.
  const uint32_t side = 16384;
  const std::string claim = dir.file("claim.tif");
  Bytes zeros(size_t(side) * 20), coded(compressBound(uLong(zeros.size())));
  uLongf codedSize = uLongf(coded.size());
  ASSERT_EQ(compress2(coded.data(), &codedSize, zeros.data(), uLong(zeros.size()), 9), Z_OK);
  {
    auto tif = OpenTiff(claim, "w");
    ASSERT_TRUE(tif);
    TIFF* t = tif.get();
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, side);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, side);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, side);
    ASSERT_EQ(TIFFWriteRawStrip(t, 0, coded.data(), tmsize_t(codedSize)), tmsize_t(codedSize));
  }
  ASSERT_LT(ReadWholeFile(claim).size(), 2048u);
  const std::string byRows = RowsError(claim);
  EXPECT_NE(byRows.find("scanline 20 "), std::string::npos) << byRows;
  std::string whole;
  try {
    LoadPictureBitmap(claim);
  } catch (const std::exception& e) {
    whole = e.what();
  }
  EXPECT_NE(whole, "");
  EXPECT_NE(whole, "Out of system resources");
  if (AddressLimitsWork()) {
    // Room for the strip's buffer (268 MB, mapped, touched as far as it is decoded), not for the
    // picture's 805 MB.
    ChildEnd end = RunInChild([&] { LoadPictureBitmap(claim); }, 512 * kMiB);
    EXPECT_EQ(end.kind, ChildEnd::OtherError) << end.Describe();
    EXPECT_EQ(end.detail, whole);
    end = RunInChild([&] { throw std::runtime_error(RowsError(claim)); }, 64 * kMiB);
    EXPECT_EQ(end.detail, byRows);
  }
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A raw portable map's header and rows of a fixed pattern.
Bytes RawPnm(const std::string& header, size_t bytes) {
  Bytes b = Text(header);
  for (size_t i = 0; i < bytes; ++i) b.push_back(uint8_t(i * 13 + (i >> 7)));
  return b;
}

// A Targa header of type, depth and descriptor, then pixels (or packets) as given.
Bytes Tga(int type, int width, int height, int bits, uint8_t descriptor, const Bytes& pixels, const Bytes& map = {}) {
  const int entries = int(map.size() / 3);
  Bytes b = {0, uint8_t(entries ? 1 : 0), uint8_t(type), 0, 0, uint8_t(entries), uint8_t(entries >> 8),
             uint8_t(entries ? 24 : 0), 0, 0, 0, 0, uint8_t(width), uint8_t(width >> 8), uint8_t(height),
             uint8_t(height >> 8), uint8_t(bits), descriptor};
  b.insert(b.end(), map.begin(), map.end());
  b.insert(b.end(), pixels.begin(), pixels.end());
  return b;
}

// Run-length packets over 24-bit pixels: runs of 1 to 128 and literal packets, some crossing rows.
Bytes TgaPackets(int pixels) {
  Bytes b;
  for (int done = 0, k = 0; done < pixels; ++k) {
    const int n = std::min(pixels - done, 1 + (k * 37) % 128);
    if (k % 2) {
      b.push_back(uint8_t(0x80 | (n - 1)));
      b.insert(b.end(), {uint8_t(k * 40), uint8_t(k * 7), uint8_t(255 - k)});
    } else {
      b.push_back(uint8_t(n - 1));
      for (int i = 0; i < 3 * n; ++i) b.push_back(uint8_t(i * 11 + k));
    }
    done += n;
  }
  return b;
}

void PutBe(Bytes& b, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}
void PutLe(Bytes& b, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void Append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

// Samples of channel c's row y that hold runs of five and change from row to row.
uint8_t Sample(int x, int y, int c) { return uint8_t(x / 5 * 37 + y * 11 + c * 71); }

// PackBits: repeats of 2 to 128 and literal stretches of up to 128.
Bytes PackBits(const Bytes& row) {
  Bytes b;
  for (size_t i = 0; i < row.size();) {
    size_t r = 1;
    while (i + r < row.size() && r < 128 && row[i + r] == row[i]) ++r;
    if (r >= 2) {
      b.insert(b.end(), {uint8_t(257 - r), row[i]});
      i += r;
      continue;
    }
    size_t n = 1;
    while (i + n < row.size() && n < 128 && !(i + n + 1 < row.size() && row[i + n] == row[i + n + 1])) ++n;
    b.push_back(uint8_t(n - 1));
    b.insert(b.end(), row.begin() + long(i), row.begin() + long(i + n));
    i += n;
  }
  return b;
}

// A Photoshop file of the mode and depth: channels of Sample rows, raw or PackBits; with alpha, the
// layer section says the first extra channel is the composite's transparency.
Bytes Psd(int mode, int depth, int channels, int width, int height, bool rle, bool alpha = false) {
  Bytes b = Text("8BPS");
  PutBe(b, 1, 2);
  PutBe(b, 0, 6);
  PutBe(b, uint64_t(channels), 2);
  PutBe(b, uint64_t(height), 4);
  PutBe(b, uint64_t(width), 4);
  PutBe(b, uint64_t(depth), 2);
  PutBe(b, uint64_t(mode), 2);
  PutBe(b, mode == 2 ? 768 : 0, 4);
  for (int i = 0; mode == 2 && i < 768; ++i) b.push_back(uint8_t(i * 7));
  PutBe(b, 0, 4);  // image resources
  PutBe(b, alpha ? 6 : 0, 4);
  if (alpha) PutBe(b, 2, 4), PutBe(b, 0xFFFF, 2);  // a layer info of one negative count
  PutBe(b, rle ? 1 : 0, 2);
  const size_t rowBytes = (size_t(width) * size_t(depth) + 7) / 8;
  std::vector<Bytes> rows;
  for (int c = 0; c < channels; ++c)
    for (int y = 0; y < height; ++y) {
      Bytes row(rowBytes);
      for (size_t x = 0; x < rowBytes; ++x) row[x] = Sample(int(x), y, c);
      rows.push_back(rle ? PackBits(row) : row);
    }
  for (const Bytes& row : rows)
    if (rle) PutBe(b, row.size(), 2);
  for (const Bytes& row : rows) Append(b, row);
  return b;
}

// An SGI image of 1 or 2 bytes a sample. Run-length rows are stored last row first, the rows of
// the first channel's lower half share one stored row, and every fourth row closes early.
Bytes Sgi(int bytes, int channels, int width, int height, bool rle) {
  Bytes b;
  PutBe(b, 474, 2);
  b.push_back(rle ? 1 : 0);
  b.push_back(uint8_t(bytes));
  PutBe(b, 3, 2);
  PutBe(b, uint64_t(width), 2);
  PutBe(b, uint64_t(height), 2);
  PutBe(b, uint64_t(channels), 2);
  b.resize(512);
  const size_t rows = size_t(height) * size_t(channels);
  auto sample = [&](int x, int y, int c) { return bytes == 1 ? Sample(x, y, c) : Sample(x, y, c) * 257u + x; };
  if (!rle) {
    for (int c = 0; c < channels; ++c)
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) PutBe(b, sample(x, y, c), bytes);
    return b;
  }
  std::vector<Bytes> data(rows);
  for (int c = 0; c < channels; ++c)
    for (int y = 0; y < height; ++y) {
      Bytes& d = data[size_t(c) * size_t(height) + size_t(y)];
      const int end = y % 4 == 3 ? width / 2 : width;
      for (int x = 0; x < end;) {
        int n = 1;
        while (x + n < end && n < 127 && sample(x + n, y, c) == sample(x, y, c)) ++n;
        if (n > 1) {
          PutBe(d, uint64_t(n), bytes), PutBe(d, sample(x, y, c), bytes);
        } else {
          n = std::min(end - x, 3);
          PutBe(d, uint64_t(0x80 | n), bytes);
          for (int i = 0; i < n; ++i) PutBe(d, sample(x + i, y, c), bytes);
        }
        x += n;
      }
      PutBe(d, 0, bytes);
    }
  std::vector<uint32_t> offsets(rows), lengths(rows);
  uint64_t at = 512 + 8 * rows;
  for (size_t i = rows; i-- > 0;) {
    const bool shared = i < size_t(height) / 2 && i > 0;
    offsets[i] = uint32_t(at), lengths[i] = uint32_t(data[shared ? 0 : i].size());
    if (!shared) at += data[i].size();
  }
  for (uint32_t o : offsets) PutBe(b, o, 4);
  for (uint32_t l : lengths) PutBe(b, l, 4);
  for (size_t i = rows; i-- > 0;)
    if (!(i < size_t(height) / 2 && i > 0)) Append(b, data[i]);
  return b;
}

// A PCX file of its bits and planes, its lines of lineBytes bytes a plane run-length encoded as one
// stream (runs cross planes and lines) or raw; 8 bits in one plane close with a palette.
Bytes Pcx(int bits, int planes, int width, int height, bool rle, int lineBytes) {
  Bytes b = {0x0A, 5, uint8_t(rle ? 1 : 0), uint8_t(bits)};
  PutLe(b, 0, 2), PutLe(b, 0, 2), PutLe(b, uint64_t(width - 1), 2), PutLe(b, uint64_t(height - 1), 2);
  PutLe(b, 72, 2), PutLe(b, 72, 2);
  for (int i = 0; i < 48; ++i) b.push_back(uint8_t(i * 29));
  b.push_back(0);
  b.push_back(uint8_t(planes));
  PutLe(b, uint64_t(lineBytes), 2);
  b.resize(128);
  Bytes stream;
  for (int y = 0; y < height; ++y)
    for (int p = 0; p < planes; ++p)
      for (int x = 0; x < lineBytes; ++x) stream.push_back(Sample(x / 3, y / 2, p));
  if (!rle) {
    Append(b, stream);
  } else {
    for (size_t i = 0; i < stream.size();) {
      size_t n = 1;
      while (i + n < stream.size() && n < 63 && stream[i + n] == stream[i]) ++n;
      if (n > 1 || stream[i] >= 0xC0) b.push_back(uint8_t(0xC0 | n));
      b.push_back(stream[i]);
      i += n;
    }
  }
  if (bits == 8 && planes == 1) {
    b.push_back(0x0C);
    for (int i = 0; i < 768; ++i) b.push_back(uint8_t(255 - i));
  }
  return b;
}

// An RLA picture: colours (1 or 3) and mattes channels of bytes-byte samples, each line's passes
// made of repeats and literal stretches.
Bytes Rla(int colours, int mattes, int bytes, int width, int height) {
  Bytes b(740);
  auto put16 = [&b](size_t at, int v) { b[at] = uint8_t(v >> 8), b[at + 1] = uint8_t(v); };
  put16(8, 0), put16(10, width - 1), put16(12, 0), put16(14, height - 1);
  put16(18, 0), put16(20, colours), put16(22, mattes);
  put16(658, 8 * bytes), put16(660, 0), put16(662, 8 * bytes);
  const size_t table = b.size();
  b.resize(table + 4 * size_t(height));
  for (int line = 0; line < height; ++line) {  // the bottom line first
    const uint32_t at = uint32_t(b.size());
    for (int i = 0; i < 4; ++i) b[table + 4 * size_t(line) + size_t(i)] = uint8_t(at >> (24 - 8 * i));
    for (int c = 0; c < colours + (mattes ? 1 : 0); ++c) {
      Bytes rec;
      for (int pass = 0; pass < bytes; ++pass)
        for (int x = 0; x < width;) {
          const int n = std::min(width - x, 1 + (x + line) % 7);
          if (n % 2) {
            rec.push_back(uint8_t(n - 1)), rec.push_back(Sample(x, line, c + pass));
          } else {
            rec.push_back(uint8_t(256 - n));
            for (int i = 0; i < n; ++i) rec.push_back(Sample(x + i, line, c) ^ uint8_t(pass));
          }
          x += n;
        }
      PutBe(b, rec.size(), 2);
      Append(b, rec);
    }
  }
  return b;
}

// Animator pictures of 8-bit indexes: the original's header and 6-bit palette, or Animator Pro's header
// and blocks (a palette block when palette is set, then the pixels).
Bytes Cel(bool pro, int width, int height, bool palette = true) {
  Bytes b;
  if (!pro) {
    PutLe(b, 0x9119, 2), PutLe(b, uint64_t(width), 2), PutLe(b, uint64_t(height), 2);
    b.resize(10);
    b.insert(b.end(), {8, 0});
    b.resize(32);
    for (int i = 0; i < 768; ++i) b.push_back(uint8_t(i % 70));
  } else {
    b.resize(4);
    PutLe(b, 0x9500, 2), PutLe(b, uint64_t(width), 2), PutLe(b, uint64_t(height), 2);
    b.resize(18);
    b.push_back(8);
    b.resize(64);
    if (palette) {
      PutLe(b, 6 + 2 + 768, 4), PutLe(b, 0, 2), PutLe(b, 0, 2);
      for (int i = 0; i < 768; ++i) b.push_back(uint8_t(i * 5));
    }
    PutLe(b, 6 + uint64_t(width) * uint64_t(height), 4), PutLe(b, 1, 2);
  }
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) b.push_back(Sample(x, y, 0));
  return b;
}

// A CUT picture of indexes below levels in repeats and literal packets, some past the width, a line
// ending early; the last line without its end byte.
Bytes Cut(int width, int height, int levels) {
  Bytes b;
  PutLe(b, uint64_t(width), 2), PutLe(b, uint64_t(height), 2), PutLe(b, 0, 2);
  for (int y = 0; y < height; ++y) {
    PutLe(b, 0, 2);
    const int end = y == 2 ? width / 2 : width + 3;
    for (int x = 0; x < end;) {
      const int n = std::min(end - x, 1 + (x + y) % 9);
      if (n % 2) {
        b.insert(b.end(), {uint8_t(0x80 | n), uint8_t(Sample(x, y, 0) % levels)});
      } else {
        b.push_back(uint8_t(n));
        for (int i = 0; i < n; ++i) b.push_back(uint8_t(Sample(x + i, y, 1) % levels));
      }
      x += n;
    }
    if (y < height - 1) b.push_back(0);
  }
  return b;
}

TEST(PictureRows, OtherFormatsGiveTheWholePicturesPixels) {
  TempDir dir;
  struct Case {
    const char* name;
    Bytes file;
  } cases[] = {
      {"binary.ppm", RawPnm("P6\n# made here\n13 7\n255\n", 13 * 7 * 3)},
      {"16-bit.pgm", RawPnm("P5 9 4 1000\n", 9 * 4 * 2)},
      {"bits.pbm", RawPnm("P4\n11 3\n", 2 * 3)},
      {"alpha.pam", RawPnm("P7\nWIDTH 5\nHEIGHT 3\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", 5 * 3 * 4)},
      {"ascii.ppm", Text("P3\n3 2 # size\n9\n1 2 3 4 5 6 7 8 9\n0 0 0 9 9 9 12 3 3\n")},
      {"ascii.pbm", Text("P1 5 2 10110\n0 1 0 0 1")},
      {"run-length bottom-up.tga", Tga(10, 61, 23, 24, 0, TgaPackets(61 * 23))},
      {"run-length top-down, right to left.tga", Tga(10, 61, 23, 24, 0x30, TgaPackets(61 * 23))},
      {"raw bottom-up.tga", Tga(2, 17, 9, 24, 0, RawPnm("", 17 * 9 * 3))},
      {"mapped top-down.tga", Tga(1, 17, 9, 8, 0x20, RawPnm("", 17 * 9), RawPnm("", 3 * 200))},
      {"32-bit grey.tga", Tga(3, 7, 5, 16, 0x08, RawPnm("", 7 * 5 * 2))},
      {"raw RGB.psd", Psd(3, 8, 3, 23, 7, false)},
      {"PackBits RGB and an unused channel.psd", Psd(3, 8, 4, 300, 9, true)},
      {"PackBits 16-bit grey and alpha.psd", Psd(1, 16, 2, 70, 5, true, true)},
      {"raw CMYK and alpha.psd", Psd(4, 8, 5, 13, 6, false, true)},
      {"PackBits indexed.psd", Psd(2, 8, 1, 40, 5, true)},
      {"bitmap.psd", Psd(0, 1, 1, 21, 4, false)},
      {"verbatim RGB.sgi", Sgi(1, 3, 19, 7, false)},
      {"verbatim 16-bit grey and alpha.sgi", Sgi(2, 2, 9, 4, false)},
      {"run-length RGBA.rgba", Sgi(1, 4, 300, 9, true)},
      {"run-length 16-bit RGB.rgb", Sgi(2, 3, 40, 8, true)},
      {"run-length 8-bit with palette.pcx", Pcx(8, 1, 29, 11, true, 30)},
      {"run-length 24-bit.pcx", Pcx(8, 3, 200, 9, true, 200)},
      {"raw 32-bit.pcx", Pcx(8, 4, 7, 5, false, 8)},
      {"black and white.pcx", Pcx(1, 1, 21, 6, true, 4)},
      {"four planes.pcx", Pcx(1, 4, 13, 5, true, 2)},
      {"4 bits.pcc", Pcx(4, 1, 9, 4, true, 6)},
      {"RGB and matte.rla", Rla(3, 1, 1, 33, 9)},
      {"16-bit grey.rpf", Rla(1, 0, 2, 300, 5)},
      {"animator.cel", Cel(false, 31, 9)},
      {"animator pro.pic", Cel(true, 17, 5)},
      {"animator pro without a palette.cel", Cel(true, 9, 4, false)},
      {"grey.cut", Cut(23, 7, 256)},
      {"black and white.cut", Cut(23, 7, 2)},
      {"with a palette.cut", Cut(19, 5, 7)},
  };
  {
    // The palette beside the last: four colours, so the higher indexes take the first.
    Bytes pal = {'A', 'H'};
    pal.resize(12);
    PutLe(pal, 3, 2);
    for (int c = 0; c < 3; ++c) PutLe(pal, 255, 2);
    pal.resize(40);
    for (int i = 0; i < 12; ++i) PutLe(pal, uint64_t(i * 40 + 5), 2);
    WriteFile(dir.file("with a palette.pal"), pal);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(c.name);
    WriteFile(path, c.file);
    const TBitmap whole = LoadSourcePicture(path, true);
    EXPECT_EQ(FirstDifference(ReadAllRows(path), whole), "");
  }
}

// libtiff's own conversion of the whole picture, put on white as the reader puts it.
TBitmap LibtiffRgba(const std::string& path) {
  std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFOpen(path.c_str(), "r"), [](TIFF* t) { TIFFClose(t); });
  if (!tif) throw std::runtime_error("libtiff cannot open " + path);
  uint32_t w = 0, h = 0;
  TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h);
  std::vector<uint32_t> abgr(size_t(w) * h);
  if (!TIFFReadRGBAImageOriented(tif.get(), w, h, abgr.data(), ORIENTATION_TOPLEFT, 0))
    throw std::runtime_error("libtiff cannot convert " + path);
  TBitmap b;
  b.Allocate(int(w), int(h), TPixelFormat::pf24bit);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const uint32_t p = abgr[size_t(y) * w + x], behind = 255 - TIFFGetA(p);
      uint8_t* d = b.Row(int(y)) + size_t(x) * 3;
      d[0] = uint8_t(std::min(255u, TIFFGetB(p) + behind));
      d[1] = uint8_t(std::min(255u, TIFFGetG(p) + behind));
      d[2] = uint8_t(std::min(255u, TIFFGetR(p) + behind));
    }
  return b;
}

// Pictures only libtiff's RGBA conversion reads are converted by it a strip, or a row of tiles, at a
// time: the rows of its conversion of the whole picture, one band held.
TEST(PictureRows, TiffThroughLibtiffsRgbaConversionIsReadABandAtATime) {
  TempDir dir;
  struct Case {
    std::string name;
    uint32_t band;  // rows held
  };
  TTiffShape s;
  s.photometric = PHOTOMETRIC_YCBCR;
  s.width = 40;
  s.height = 203;
  s.rowsPerStrip = 8;
  WriteTiff(dir.file("strips.tif"), s);
  s.compression = COMPRESSION_LZW;
  s.rowsPerStrip = 0;
  s.tile = 16;
  WriteTiff(dir.file("tiles.tif"), s);
  Spit(dir.file("ycbcr-2x2.tif"), Slurp(TestData("formats/tiff/ycbcr-2x2.tif")));
  uint32_t fixtureRows = 0;
  {
    std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFOpen(dir.file("ycbcr-2x2.tif").c_str(), "r"),
                                               [](TIFF* t) { TIFFClose(t); });
    ASSERT_TRUE(tif);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_ROWSPERSTRIP, &fixtureRows);
    uint32_t height = 0;
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
    fixtureRows = std::min(fixtureRows, height);
  }
  for (const Case& c : {Case{"strips.tif", 8}, Case{"tiles.tif", 16}, Case{"ycbcr-2x2.tif", fixtureRows}}) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(c.name);
    std::unique_ptr<TPictureRows> rows = OpenPictureRows(path, TRowsRequest());
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->HeldBytes(), uint64_t(rows->Width()) * c.band * 4);
    const TBitmap got = ReadAllRows(path);
    EXPECT_EQ(FirstDifference(got, LibtiffRgba(path)), "");
    EXPECT_EQ(FirstDifference(got, LoadSourcePicture(path, true)), "");
  }
}

// Files claiming 16384 x 16384 pixels whose data stops after a few rows.
TEST(PictureRows, CutShortClaimsFailWhereTheirDataEndsWithoutThePicture) {
  TempDir dir;
  struct Case {
    std::string name;
    std::function<void(const std::string&)> write;
  };
  std::vector<Case> cases;
  cases.push_back({"deflate.tif", [](const std::string& p) {
                     TTiffShape s;
                     s.width = s.height = 16384;
                     s.spp = 1;
                     s.photometric = PHOTOMETRIC_MINISBLACK;
                     s.compression = COMPRESSION_ADOBE_DEFLATE;
                     s.rowsPerStrip = 16;
                     s.writtenBlocks = 2;
                     WriteTiff(p, s);
                   }});
  cases.push_back({"tiles.tif", [](const std::string& p) {
                     TTiffShape s;
                     s.width = s.height = 16384;
                     s.compression = COMPRESSION_LZW;
                     s.rowsPerStrip = 0;
                     s.tile = 64;
                     s.writtenBlocks = 300;  // more than a row of tiles
                     WriteTiff(p, s);
                   }});
  cases.push_back({"ycbcr.tif", [](const std::string& p) {  // through libtiff's RGBA conversion
                     TTiffShape s;
                     s.width = s.height = 16384;
                     s.photometric = PHOTOMETRIC_YCBCR;
                     s.compression = COMPRESSION_ADOBE_DEFLATE;
                     s.rowsPerStrip = 16;
                     s.writtenBlocks = 2;
                     WriteTiff(p, s);
                   }});
  auto bytes = [](Bytes file) { return [file](const std::string& p) { WriteFile(p, file); }; };
  // Plain samples take two bytes each, raw ones their size: the check before the picture is made.
  cases.push_back({"binary.ppm", bytes(RawPnm("P6 16384 16384 255\n", 300))});
  cases.push_back({"ascii.pgm", bytes(Text("P2 16384 16384 255\n1 2 3 4 5 6"))});
  cases.push_back({"raw.tga", bytes(Tga(2, 16384, 16384, 24, 0, RawPnm("", 900)))});
  {
    // Enough packets for the least the size needs, but not for its pixels: runs of one pixel.
    Bytes runs;
    for (int i = 0; i < 16384 * 16384 / 128; ++i) runs.insert(runs.end(), {0x80, 1, 2, 3});
    cases.push_back({"run-length.tga", bytes(Tga(10, 16384, 16384, 24, 0, runs))});
  }
  // Photoshop: raw rows, a cut row table, and a whole table whose rows are missing.
  {
    // 16384 x 16384 in place of 1 x 1.
    auto claim = [](Bytes b) {
      b[16] = b[20] = 0x40, b[17] = b[21] = 0;
      return b;
    };
    Bytes raw = claim(Psd(3, 8, 3, 1, 1, false));
    raw.resize(raw.size() - 3);
    Append(raw, RawPnm("", 300));
    cases.push_back({"raw.psd", bytes(raw)});
    Bytes head = claim(Psd(3, 8, 3, 1, 1, true));
    head.resize(head.size() - 3 * 2 - 3 * 2);  // the table and rows of 1 x 1
    Bytes cut = head;
    Append(cut, RawPnm("", 500));
    cases.push_back({"row table.psd", bytes(cut)});
    Bytes table = head;
    for (int i = 0; i < 3 * 16384; ++i) PutBe(table, 256, 2);
    Append(table, RawPnm("", 900));
    cases.push_back({"rows.psd", bytes(table)});
  }
  // SGI: verbatim rows, run-length tables cut short, and tables whose rows lie past the end.
  {
    Bytes head = Sgi(1, 3, 1, 1, false);
    head.resize(512);
    head[6] = head[8] = 0x40, head[7] = head[9] = 0;
    Bytes verbatim = head;
    Append(verbatim, RawPnm("", 400));
    cases.push_back({"verbatim.sgi", bytes(verbatim)});
    head[2] = 1;
    Bytes cut = head;
    Append(cut, RawPnm("", 400));
    cases.push_back({"tables.sgi", bytes(cut)});
    Bytes outside = head;
    for (int i = 0; i < 3 * 16384; ++i) PutBe(outside, 512 + 8 * 3 * 16384 + uint64_t(i) * 200, 4);
    for (int i = 0; i < 3 * 16384; ++i) PutBe(outside, 200, 4);
    Append(outside, RawPnm("", 900));
    cases.push_back({"rows.rgb", bytes(outside)});
  }
  // PCX: far too little data, and enough to pass the least a run can give, all single bytes.
  {
    Bytes head = Pcx(8, 1, 1, 1, true, 2);
    head.resize(128);
    head[8] = head[10] = 0xFF, head[9] = head[11] = 0x3F, head[66] = 0, head[67] = 0x40;
    Bytes little = head;
    Append(little, RawPnm("", 800));
    cases.push_back({"little.pcx", bytes(little)});
    Bytes singles = head;
    singles.resize(128 + size_t(16384) * 16384 * 2 / 63 + 4096, 0x11);
    cases.push_back({"single bytes.pcx", bytes(singles)});
  }
  // RLA: a cut offset table, and every line at one line whose first channel is too short for it.
  {
    Bytes head = Rla(3, 0, 1, 1, 1);
    head.resize(740);
    head[10] = head[14] = 0x3F, head[11] = head[15] = 0xFF;
    Bytes cut = head;
    Append(cut, RawPnm("", 800));
    cases.push_back({"table.rla", bytes(cut)});
    Bytes shared = head;
    for (int i = 0; i < 16384; ++i) PutBe(shared, 740 + 4 * 16384, 4);
    PutBe(shared, 3, 2);
    shared.insert(shared.end(), {127, 9, 0});
    cases.push_back({"lines.rla", bytes(shared)});
  }
  // CUT: a few lines.
  {
    Bytes cut = Cut(1, 1, 2);
    cut[0] = cut[2] = 0, cut[1] = cut[3] = 0x40;
    for (int i = 0; i < 100; ++i) cut.insert(cut.end(), {0, 0, 0xFF, 7, 0});
    cases.push_back({"lines.cut", bytes(cut)});
  }
  // Animator: pixels cut short in either layout.
  for (bool pro : {false, true}) {
    Bytes cel = Cel(pro, 1, 1);
    cel.pop_back();
    cel[pro ? 6 : 2] = cel[pro ? 8 : 4] = 0, cel[pro ? 7 : 3] = cel[pro ? 9 : 5] = 0x40;
    if (pro) cel[cel.size() - 6] = 6 + 100;  // the pixel block holds what follows
    Append(cel, RawPnm("", 100));
    cases.push_back({pro ? "pro.pic" : "animator.cel", bytes(cel)});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(c.name);
    c.write(path);
    std::string message;
    try {
      TBitmap b;
      TBitmap whole = LoadPictureBitmap(path);
      ADD_FAILURE() << "read whole";
    } catch (const std::exception& e) {
      message = e.what();
    }
    EXPECT_NE(message, "Out of system resources");
    EXPECT_EQ(RowsError(path), message);
    if (AddressLimitsWork()) {
      // 64 MiB is far below the picture's 768 MB: only a failure before it is made ends so.
      ChildEnd end = RunInChild([&] { LoadPictureBitmap(path); }, 64 * kMiB);
      EXPECT_EQ(end.kind, ChildEnd::OtherError) << end.Describe();
      EXPECT_EQ(end.detail, message);
      end = RunInChild([&] { throw std::runtime_error(RowsError(path)); }, 64 * kMiB);
      EXPECT_EQ(end.detail, message);
    }
  }
}

// A claim of one row of 2^28 pixels: reduced as `resize` reduces it, it fails where its data ends, as
// the whole picture does, before any row of it is made (a row is 768 MB).
TEST(PictureRows, ClaimsOfOneRowOfTheLargestWidthFailWhereTheirDataEnds) {
  TempDir dir;
  const int width = 1 << 28;
  std::vector<std::pair<std::string, Bytes>> files;
  files.push_back({"binary.ppm", RawPnm("P6 268435456 1 255\n", 300)});
  {
    // An uncompressed grey strip declared whole, a hundred bytes there.
    Bytes t = Text("II*");
    t.push_back(0);
    PutLe(t, 8, 4);
    const uint32_t entries[][3] = {{256, 4, uint32_t(width)}, {257, 4, 1}, {258, 3, 8}, {259, 3, 1}, {262, 3, 1},
                                   {273, 4, 8 + 2 + 12 * 9 + 4}, {277, 3, 1}, {278, 4, 1}, {279, 4, uint32_t(width)}};
    PutLe(t, 9, 2);
    for (const auto& e : entries) {
      PutLe(t, e[0], 2);
      PutLe(t, e[1], 2);
      PutLe(t, 1, 4);
      PutLe(t, e[2], 4);
    }
    PutLe(t, 0, 4);
    t.resize(t.size() + 100, 0x55);
    files.push_back({"strip.tif", t});
  }
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    const std::string path = dir.file(name);
    WriteFile(path, bytes);
    std::string whole;
    try {
      LoadPictureBitmap(path);
    } catch (const std::exception& e) {
      whole = e.what();
    }
    EXPECT_NE(whole, "");
    EXPECT_NE(whole, "Out of system resources");
    auto reduce = [&] {
      std::unique_ptr<TPictureRows> rows = OpenPictureRows(path, TRowsRequest());
      if (!rows || rows->Width() != width) throw std::runtime_error("not read by rows");
      TBitmap target(100, 1);
      ResampleRowsInto(kLanczos3, 0, *rows, target, 1);
      rows->Finish();
    };
    std::string reduced;
    try {
      reduce();
    } catch (const std::exception& e) {
      reduced = e.what();
    }
    EXPECT_EQ(reduced, whole);
    if (AddressLimitsWork()) {
      // Room for the one row the reader keeps, not for the eight it kept once.
      const ChildEnd end = RunInChild(reduce, 1024 * kMiB);
      EXPECT_EQ(end.kind, ChildEnd::OtherError) << end.Describe();
      EXPECT_EQ(end.detail, whole);
    }
  }
}

// ---- Rows so wide that few are kept ------------------------------------------------------------

namespace {

// Row y of a pattern: a block of noise, shifted by the row.
void PatternRow(int y, int bytes, uint8_t* out) {
  static const std::vector<uint8_t> noise = [] {
    std::vector<uint8_t> n(65536 + 4096);
    for (size_t i = 0; i < n.size(); ++i) n[i] = uint8_t((uint32_t(i) * 2654435761u) >> 13);
    return n;
  }();
  const size_t shift = size_t(y) * 1237 % 4096;
  for (int x = 0; x < bytes; x += 65536)
    std::memcpy(out + x, noise.data() + shift, size_t(std::min(65536, bytes - x)));
}

// Row y's bytes made up from the pattern, in any order: the reference.
class TPatternRows : public TRowSource {
 public:
  TPatternRows(int width, int height) : width_(width), height_(height) {}
  int Width() const override { return width_; }
  int Height() const override { return height_; }
  void ReadRow(int y, uint8_t* out) const override {
    PatternRow(y, 3 * width_, out);
  }

 private:
  int width_, height_;
};

// The same rows from a decoder that gives them strictly in order, each once.
class TPatternDecoder : public TSequentialRows {
 public:
  using TSequentialRows::TSequentialRows;
  std::vector<int> decoded;

 protected:
  void DecodeRow(int y, uint8_t* out) override {
    decoded.push_back(y);
    PatternRow(y, 3 * Width(), out);
  }
};

}  // namespace

TEST(PictureRows, WideRowsKeepFewerAndStillFeedTheResamplerInOrder) {
  EXPECT_EQ(TPictureRows::kRowsKept, TSequentialRows::RowsKept(3 * 16384));
  EXPECT_EQ(2, TSequentialRows::RowsKept(TSequentialRows::kKeptBytes / 2 + 1));
  EXPECT_EQ(2, TSequentialRows::RowsKept(size_t(3) << 28));
  // 9 MB rows, two kept: the resampler reads them a part at a time and never asks for one that is
  // gone, reducing and enlarging down the picture, over a whole work image or streamed.
  const int width = 3 << 20;
  ASSERT_EQ(2, TSequentialRows::RowsKept(size_t(width) * 3));
  struct Case {
    int height, tw, th;
    resample::TSchedule schedule;
  } cases[] = {{12, 7001, 5, resample::TSchedule::Streamed},
               {9, 9000, 23, resample::TSchedule::Streamed},
               {7, 7001, 3, resample::TSchedule::Whole}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.height) + " rows to " + std::to_string(c.tw) + "x" + std::to_string(c.th));
    const TFilterFunction lanczos = resample::FilterFunction(kLanczos3);
    TBitmap expected(c.tw, c.th), got(c.tw, c.th);
    resample::ResampleIntoWith(resample::TResampleOptions{resample::TKernel::Auto, 1, c.schedule}, lanczos, 3.0f,
                               TPatternRows(width, c.height), expected);
    TPatternDecoder decoder(width, c.height);
    resample::ResampleIntoWith(resample::TResampleOptions{resample::TKernel::Auto, 1, c.schedule}, lanczos, 3.0f,
                               decoder, got);
    for (int y = 0; y < c.th; ++y)
      ASSERT_EQ(0, std::memcmp(got.ScanLine(y), expected.ScanLine(y), size_t(c.tw) * 3)) << "row " << y;
    // Not a line so reduced that every weight rounds to zero.
    EXPECT_NE(std::count(expected.ScanLine(0), expected.ScanLine(0) + size_t(c.tw) * 3, uint8_t(0)), c.tw * 3);
    std::vector<int> once(size_t(c.height));
    for (int y = 0; y < c.height; ++y) once[size_t(y)] = y;
    EXPECT_EQ(decoder.decoded, once);
  }
}
