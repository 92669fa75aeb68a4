// Interlaced PNGs read a row at a time by a reader for each pass: the rows are the whole decoding's,
// and a file whose data ends early fails with the whole decoding's message. Fixtures are written by
// libpng here (every colour type and depth) and by ImageMagick.
#include <gtest/gtest.h>

#include <csetjmp>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <png.h>

#include "base/errors.h"
#include "formats/picture_rows.h"
#include "formats/png/png_image.h"
#include "formats/source_picture.h"
#include "support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

enum class Clear { None, Key, OneEntry, Partly };

struct Layout {
  const char* name;
  int colorType;
  int bitDepth;
  Clear clear = Clear::None;
};

void AppendPng(png_structp png, png_bytep data, png_size_t n) {
  Bytes* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}

void FlushNothing(png_structp) {}

struct PngParts {
  int width, height;
  Layout layout;
  std::vector<png_color> palette;
  Bytes trns;
  png_color_16 key{};
  std::vector<png_bytep> rows;
};

bool WriteInterlaced(const PngParts* p, Bytes* out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, out, AppendPng, FlushNothing);
  png_set_IHDR(png, info, png_uint_32(p->width), png_uint_32(p->height), p->layout.bitDepth, p->layout.colorType,
               PNG_INTERLACE_ADAM7, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!p->palette.empty()) png_set_PLTE(png, info, p->palette.data(), int(p->palette.size()));
  if (!p->trns.empty()) png_set_tRNS(png, info, p->trns.data(), int(p->trns.size()), nullptr);
  if (p->layout.clear == Clear::Key) png_set_tRNS(png, info, nullptr, 0, &p->key);
  png_write_info(png, info);
  png_write_image(png, const_cast<png_bytepp>(p->rows.data()));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

// An interlaced PNG of w x h with random samples, stored as the layout says. A key is the colour of
// pixel (0, 0), so that it is there to be put on white.
Bytes RandomInterlacedPng(int w, int h, const Layout& layout, unsigned seed) {
  const int channels = layout.colorType == PNG_COLOR_TYPE_RGB         ? 3
                       : layout.colorType == PNG_COLOR_TYPE_RGB_ALPHA ? 4
                       : layout.colorType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                       : 1;
  const size_t rowBytes = (size_t(w) * size_t(channels * layout.bitDepth) + 7) / 8;
  std::mt19937 rng(seed);
  std::vector<Bytes> samples(size_t(h), Bytes(rowBytes, 0));
  for (Bytes& row : samples)
    for (uint8_t& b : row) b = uint8_t(rng());
  PngParts p{w, h, layout, {}, {}, {}, {}};
  if (layout.colorType == PNG_COLOR_TYPE_PALETTE) {
    for (int i = 0; i < (1 << layout.bitDepth); ++i)
      p.palette.push_back({uint8_t(rng()), uint8_t(rng()), uint8_t(rng())});
    const int first = samples[0][0] >> (8 - layout.bitDepth);  // pixel (0, 0)'s entry
    if (layout.clear == Clear::OneEntry) {
      p.trns.assign(size_t(first) + 1, 255);
      p.trns[size_t(first)] = 0;
    } else if (layout.clear == Clear::Partly) {
      for (int i = 0; i < (1 << layout.bitDepth); ++i) p.trns.push_back(uint8_t(rng()));
    }
  }
  if (layout.clear == Clear::Key) {
    const Bytes& r = samples[0];
    auto sample = [&](int i) {
      return layout.bitDepth == 16 ? png_uint_16(r[size_t(2 * i)] << 8 | r[size_t(2 * i + 1)])
                                   : png_uint_16(r[size_t(i)] >> (8 - layout.bitDepth));
    };
    if (channels == 1) p.key.gray = sample(0);
    else p.key.red = sample(0), p.key.green = sample(1), p.key.blue = sample(2);
  }
  for (Bytes& row : samples) p.rows.push_back(row.data());
  Bytes out;
  EXPECT_TRUE(WriteInterlaced(&p, &out));
  return out;
}

// A picture, or the error that ended its reading, as a sheet's cell sees it.
struct CellOutcome {
  TBitmap picture;
  std::string error;
  int failedAtRow = -1;  // the row whose reading threw; the height when Finish() threw
};

CellOutcome WholeCell(const std::string& path) {
  CellOutcome out;
  out.error = MessageOf([&] { out.picture = LoadSourcePicture(path, true); });
  return out;
}

// The rows through the pass readers (no budget for decoding whole, whatever the size), all or the
// first few, then Finish().
CellOutcome PassRowsCell(const std::string& path, int rowsRead = INT32_MAX) {
  CellOutcome out;
  int y = 0;
  out.error = MessageOf([&] {
    AboutSourcePicture(path, [&] {
      std::unique_ptr<TPictureRows> rows = OpenPngRows(path, 0);
      if (!rows) throw EInvalidGraphic("left to the whole-picture reader");
      out.picture.Allocate(rows->Width(), rows->Height(), TPixelFormat::pf24bit);
      for (y = 0; y < std::min(rows->Height(), rowsRead); ++y) rows->ReadRow(y, out.picture.Row(y));
      rows->Finish();
    });
  });
  if (out.error != "(no error)") out.failedAtRow = y;
  return out;
}

void ExpectPassRowsAsWhole(const std::string& path) {
  const CellOutcome whole = WholeCell(path);
  const CellOutcome rows = PassRowsCell(path);
  EXPECT_EQ(rows.error, whole.error);
  if (whole.error != "(no error)") return;
  EXPECT_EQ(FirstDifference(rows.picture, whole.picture), "");
}

void Put(const std::string& path, const Bytes& bytes) { Spit(path, std::string(bytes.begin(), bytes.end())); }

TEST(PngPassRows, RowsAreTheWholeDecodingsForEveryLayoutAndOddSizes) {
  const Layout layouts[] = {
      {"RGB 8", PNG_COLOR_TYPE_RGB, 8},
      {"RGB 8 keyed", PNG_COLOR_TYPE_RGB, 8, Clear::Key},
      {"RGB 16", PNG_COLOR_TYPE_RGB, 16},
      {"RGBA 8", PNG_COLOR_TYPE_RGB_ALPHA, 8},
      {"RGBA 16", PNG_COLOR_TYPE_RGB_ALPHA, 16},
      {"grey alpha 8", PNG_COLOR_TYPE_GRAY_ALPHA, 8},
      {"grey 1", PNG_COLOR_TYPE_GRAY, 1},
      {"grey 2", PNG_COLOR_TYPE_GRAY, 2},
      {"grey 4", PNG_COLOR_TYPE_GRAY, 4},
      {"grey 8", PNG_COLOR_TYPE_GRAY, 8},
      {"grey 16", PNG_COLOR_TYPE_GRAY, 16},
      {"grey 16 keyed", PNG_COLOR_TYPE_GRAY, 16, Clear::Key},
      {"palette 4, one clear entry", PNG_COLOR_TYPE_PALETTE, 4, Clear::OneEntry},
      {"palette 8, partly clear", PNG_COLOR_TYPE_PALETTE, 8, Clear::Partly},
  };
  // 1 x 1 has the first pass alone; the narrow and short ones leave passes with no column or row.
  const int sizes[][2] = {{1, 1}, {2, 3}, {5, 1}, {1, 9}, {9, 9}, {33, 19}};
  TempDir dir;
  unsigned seed = 1;
  for (const Layout& layout : layouts)
    for (const auto& size : sizes) {
      SCOPED_TRACE(std::string(layout.name) + ", " + std::to_string(size[0]) + " x " + std::to_string(size[1]));
      const std::string path = dir.file("i.png");
      Put(path, RandomInterlacedPng(size[0], size[1], layout, seed++));
      ExpectPassRowsAsWhole(path);
    }
}

TEST(PngPassRows, ImageMagicksInterlacedFilesReadAsWhole) {
  TempDir dir;
  const struct {
    const char* name;
    const char* args;
    const char* format;
  } files[] = {
      {"RGB", "-size 31x23 xc: -seed 2 +noise Random", "PNG24"},
      {"RGBA",
       "-size 31x23 xc: -seed 3 +noise Random \\( -size 31x23 gradient: \\) -alpha off -compose CopyOpacity "
       "-composite",
       "PNG32"},
      {"16-bit grey", "-size 13x29 gradient:white-black -colorspace Gray -depth 16", "PNG"},
      {"palette, one colour clear", "-size 17x13 xc:red -fill blue -draw \"rectangle 2,2,8,8\" -transparent red",
       "PNG8"},
      {"16-bit RGB", "-size 7x6 xc: -seed 4 +noise Random -depth 16", "PNG48"},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    const std::string path = dir.file("im.png");
    const std::string command =
        std::string("/usr/bin/convert ") + f.args + " -interlace PNG " + f.format + ":" + path + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command << " (scripts/setup.sh installs ImageMagick)";
    ASSERT_NE(OpenPngRows(path, 0), nullptr) << "not interlaced";
    ExpectPassRowsAsWhole(path);
  }
}

// Decoded whole when what that holds fits the budget: the file, the picture at 3 bytes a pixel and
// an RGBA picture's passes at 4.
TEST(PngPassRows, PicturesTheWholeDecodingHoldsInTheBudgetAreLeftToIt) {
  TempDir dir;
  const std::string path = dir.file("rgba.png");
  Put(path, RandomInterlacedPng(9, 7, {"RGBA 16", PNG_COLOR_TYPE_RGB_ALPHA, 16}, 5));
  const uint64_t whole = Slurp(path).size() + 9 * 7 * (3 + 4);
  EXPECT_EQ(OpenPngRows(path, whole), nullptr);
  std::unique_ptr<TPictureRows> rows = OpenPngRows(path, whole - 1);
  ASSERT_NE(rows, nullptr);
  // A reader for each pass: its rows at least, libpng's and zlib's besides.
  EXPECT_GT(rows->HeldBytes(), 7u * 9 * 4);
}

TEST(PngPassRows, NoPassIsHeldWhole) {
  if (!AddressLimitsWork()) GTEST_SKIP() << "address-space limits do not work under the sanitizer";
  // 3000 x 3000: 27 MB decoded whole, in a file of some 30 KB (every row the same). The limit is on
  // what the child maps besides the test program's heap: run alone, the whole decoding fails there.
  const int side = 3000;
  Bytes row(size_t(side) * 3);
  for (size_t i = 0; i < row.size(); ++i) row[i] = uint8_t(i * 7 / 3);
  Bytes bgr = row;
  for (size_t i = 0; i < bgr.size(); i += 3) std::swap(bgr[i], bgr[i + 2]);
  PngParts p{side, side, {"RGB 8", PNG_COLOR_TYPE_RGB, 8}, {}, {}, {}, std::vector<png_bytep>(side, row.data())};
  Bytes file;
  ASSERT_TRUE(WriteInterlaced(&p, &file));
  TempDir dir;
  const std::string path = dir.file("big.png");
  Put(path, file);
  const uint64_t limit = uint64_t(12) << 20;
  ChildEnd end = RunInChild([&] {
    std::unique_ptr<TPictureRows> rows = OpenPngRows(path, 0);
    if (rows->HeldBytes() > limit / 4) throw EInvalidGraphic("holds " + std::to_string(rows->HeldBytes()));
    Bytes out(size_t(side) * 3);
    for (int y = 0; y < side; ++y) {
      rows->ReadRow(y, out.data());
      if (out != bgr) throw EInvalidGraphic("row " + std::to_string(y) + " differs");
    }
    rows->Finish();
  }, limit);
  EXPECT_EQ(end.kind, ChildEnd::Returned) << end.Describe();
}

TEST(PngPassRows, DataEndingEarlyFailsWithTheWholeDecodingsMessageWhereItEnds) {
  TempDir dir;
  const std::string path = dir.file("cut.png");
  // Noise, so that the passes' data is spread through the file in proportion to their pixels.
  const Bytes good = RandomInterlacedPng(64, 48, {"RGB 8", PNG_COLOR_TYPE_RGB, 8}, 9);
  std::vector<Bytes> files;
  // Before the data, in the first passes, in the fourth (from 1/16 to 1/8 of the pixels), in the
  // last, and in the last data chunk's check sum.
  for (size_t keep :
       {size_t(40), size_t(120), good.size() / 10, good.size() / 2, good.size() * 9 / 10, good.size() - 14})
    files.emplace_back(good.begin(), good.begin() + long(keep));
  Bytes badCrc = good;
  badCrc[good.size() / 10] ^= 0x55;
  files.push_back(badCrc);
  for (const Bytes& f : files) {
    SCOPED_TRACE(std::to_string(f.size()) + " bytes of " + std::to_string(good.size()));
    Put(path, f);
    const CellOutcome whole = WholeCell(path);
    const CellOutcome rows = PassRowsCell(path);
    EXPECT_NE(whole.error, "(no error)");
    EXPECT_EQ(rows.error, whole.error);
    // Finish() reads what the rows never asked for did not.
    EXPECT_EQ(PassRowsCell(path, 2).error, whole.error);
    // The first row needs the passes up to the sixth: data ending before that fails on it.
    if (f.size() <= good.size() / 10) {
      EXPECT_EQ(rows.failedAtRow, 0);
    }
  }
}

}  // namespace
