// The row readers of the formats that stream: each gives the picture its whole-picture reader gives,
// and a file claiming a large picture whose data stops early fails where it stops, on both paths,
// without the picture being made.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(c.name);
    WriteFile(path, c.file);
    const TBitmap whole = LoadSourcePicture(path, true);
    EXPECT_EQ(FirstDifference(ReadAllRows(path), whole), "");
  }
}

TEST(PictureRows, TiffReadThroughLibtiffsRgbaConversionIsLeftToTheWholePicture) {
  TempDir dir;
  TTiffShape s;
  s.photometric = PHOTOMETRIC_YCBCR;
  const std::string path = dir.file("ycbcr.tif");
  WriteTiff(path, s);
  EXPECT_FALSE(OpenPictureRows(path, TRowsRequest()));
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
