#include "formats/bmp/bmp.h"

#include <gtest/gtest.h>

#include <memory>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "base/fileio.h"
#include "formats/bmp/bmp_rows.h"
#include "raster/raster.h"
#include "support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Put16(Bytes& out, uint32_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
void Put32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
uint32_t Get16(const Bytes& b, size_t at) { return uint32_t(b[at] | b[at + 1] << 8); }
uint32_t Get32(const Bytes& b, size_t at) { return Get16(b, at) | Get16(b, at + 2) << 16; }

// A BMP file assembled field by field, so each test can break exactly one thing.
struct TBmpSpec {
  uint32_t headerSize = 40;  // 12: core header
  int32_t width = 2;
  int32_t height = 2;
  uint32_t planes = 1;
  uint32_t bits = 24;
  uint32_t compression = 0;
  uint32_t sizeImage = 0;
  uint32_t clrUsed = 0;
  Bytes masks;  // written right after the header
  Bytes table;  // colour table bytes
  Bytes gap;    // bytes between the table and the pixels
  Bytes pixels;
  int64_t offBits = -1;  // -1: where the pixels really start
};

Bytes Build(const TBmpSpec& s) {
  Bytes head;
  if (s.headerSize == 12) {
    Put32(head, 12);
    Put16(head, uint32_t(s.width));
    Put16(head, uint32_t(s.height));
    Put16(head, s.planes);
    Put16(head, s.bits);
  } else {
    Put32(head, s.headerSize);
    Put32(head, uint32_t(s.width));
    Put32(head, uint32_t(s.height));
    Put16(head, s.planes);
    Put16(head, s.bits);
    Put32(head, s.compression);
    Put32(head, s.sizeImage);
    Put32(head, 0);
    Put32(head, 0);
    Put32(head, s.clrUsed);
    Put32(head, 0);
    head.resize(s.headerSize, 0);
  }
  size_t start = 14 + head.size() + s.masks.size() + s.table.size() + s.gap.size();
  Bytes out = {'B', 'M'};
  Put32(out, uint32_t(start + s.pixels.size()));
  Put32(out, 0);
  Put32(out, uint32_t(s.offBits >= 0 ? s.offBits : int64_t(start)));
  for (const Bytes* part : std::initializer_list<const Bytes*>{&head, &s.masks, &s.table, &s.gap, &s.pixels})
    out.insert(out.end(), part->begin(), part->end());
  return out;
}

// Colour table entries (blue, green, red, 0) of the given colours.
Bytes Table(const std::vector<TColor>& colours, int entrySize = 4) {
  Bytes t;
  for (TColor c : colours) {
    t.push_back(uint8_t(GetBValue(c)));
    t.push_back(uint8_t(GetGValue(c)));
    t.push_back(uint8_t(GetRValue(c)));
    if (entrySize == 4) t.push_back(0);
  }
  return t;
}

Bytes Masks(uint32_t r, uint32_t g, uint32_t b) {
  Bytes m;
  Put32(m, r);
  Put32(m, g);
  Put32(m, b);
  return m;
}

TBitmap Load(const Bytes& file) {
  TBitmap b;
  b.LoadFromBytes(file.data(), file.size());
  return b;
}

TBitmap LoadTestFile(const std::string& relative) {
  TBitmap b;
  b.LoadFromFile(TestData("bmpsuite/" + relative));
  return b;
}

const char* kNotValid = "Bitmap image is not valid";
const char* kReadError = "Stream read error";
const char* kOutOfResources = "Out of system resources";

const TColor kPal8[4] = {RGBColor(255, 0, 0), RGBColor(0, 200, 0), RGBColor(10, 20, 250),
                         RGBColor(90, 80, 70)};

// A 5 x 3 8-bit file: pixel (x, y) is colour (x + y) % 4, rows stored bottom row first.
TBmpSpec Indexed8() {
  TBmpSpec s;
  s.width = 5;
  s.height = 3;
  s.bits = 8;
  s.clrUsed = 4;
  s.sizeImage = 24;
  s.table = Table({kPal8[0], kPal8[1], kPal8[2], kPal8[3]});
  for (int r = 0; r < 3; ++r) {
    int y = 2 - r;
    for (int x = 0; x < 5; ++x) s.pixels.push_back(uint8_t((x + y) % 4));
    s.pixels.insert(s.pixels.end(), 3, 0);  // padding to 8 bytes
  }
  return s;
}

void ExpectIndexed8Picture(const TBitmap& b) {
  ASSERT_EQ(b.Width(), 5);
  ASSERT_EQ(b.Height(), 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(b.PixelColor(x, y), kPal8[(x + y) % 4]) << x << "," << y;
}

}  // namespace

// ---- Writing and round trips --------------------------------------------------------------------

TEST(Bmp, ThreeByTwoRasterIsA78ByteFileWithTheStandardHeader) {
  TBitmap b = RandomBitmap(3, 2, 7);
  Bytes f = b.SaveToBytes();
  ASSERT_EQ(f.size(), 78u);
  EXPECT_EQ(f[0], 'B');
  EXPECT_EQ(f[1], 'M');
  EXPECT_EQ(Get32(f, 2), 78u);   // file size
  EXPECT_EQ(Get32(f, 6), 0u);    // reserved words
  EXPECT_EQ(Get32(f, 10), 54u);  // data offset
  EXPECT_EQ(Get32(f, 14), 40u);  // header size
  EXPECT_EQ(Get32(f, 18), 3u);
  EXPECT_EQ(Get32(f, 22), 2u);  // positive: bottom row first
  EXPECT_EQ(Get16(f, 26), 1u);  // planes
  EXPECT_EQ(Get16(f, 28), 24u);
  EXPECT_EQ(Get32(f, 30), 0u);   // compression
  EXPECT_EQ(Get32(f, 34), 24u);  // image size
  EXPECT_EQ(Get32(f, 38), 0u);   // resolution
  EXPECT_EQ(Get32(f, 42), 0u);
  EXPECT_EQ(Get32(f, 46), 0u);  // colours used
  // The first stored pixel is the bottom-left one; the row is padded with 3 bytes.
  TColor bottomLeft = b.PixelColor(0, 1);
  EXPECT_EQ(RGBColor(f[56], f[55], f[54]), bottomLeft);
  TColor topLeft = b.PixelColor(0, 0);
  EXPECT_EQ(RGBColor(f[68], f[67], f[66]), topLeft);
}

TEST(Bmp, TwentyFourBitRoundTripsKeepEveryPixelAtOddWidths) {
  for (int w : {1, 2, 3, 5, 7, 13}) {
    for (int h : {1, 2, 3}) {
      SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
      TBitmap b = RandomBitmap(w, h, unsigned(w * 10 + h));
      Bytes f = b.SaveToBytes();
      EXPECT_EQ(f.size(), 54 + RowLength(w, 24) * h);
      TBitmap back = Load(f);
      EXPECT_EQ(back.PixelFormat(), TPixelFormat::pf24bit);
      EXPECT_TRUE(SamePixels(b, back));
      EXPECT_EQ(back.SaveToBytes(), f);
    }
  }
}

TEST(Bmp, OneByOneThroughAFileIs58BytesAndComesBackTheSame) {
  TempDir dir;
  TBitmap b(1, 1);
  b.Canvas().SetPixel(0, 0, RGBColor(12, 34, 56));
  std::string path = dir.file("one.bmp");
  b.SaveToFile(path);
  EXPECT_EQ(std::filesystem::file_size(path), 58u);
  TBitmap back;
  back.LoadFromFile(path);
  EXPECT_EQ(back.PixelFormat(), TPixelFormat::pf24bit);
  EXPECT_EQ(back.Width(), 1);
  EXPECT_EQ(back.Height(), 1);
  EXPECT_EQ(back.PixelColor(0, 0), RGBColor(12, 34, 56));
}

TEST(Bmp, EmptyRasterWritesAnEmptyFileAndAnEmptyFileLoadsEmpty) {
  TempDir dir;
  std::string path = dir.file("empty.bmp");
  TBitmap empty;
  empty.SaveToFile(path);
  EXPECT_EQ(std::filesystem::file_size(path), 0u);

  TBitmap b = RandomBitmap(4, 4, 1);
  b.SetTransparent(true);
  b.SetTransparentColor(clRed);
  int changes = 0;
  b.OnChange = [&] { ++changes; };
  b.LoadFromFile(path);
  EXPECT_TRUE(b.Empty());
  EXPECT_EQ(changes, 1);
  // Loading replaces the picture, not the transparency settings.
  EXPECT_TRUE(b.Transparent());
  EXPECT_EQ(b.TransparentColor(), clRed);
  TBitmap target(3, 3);
  target.Canvas().Draw(0, 0, b);
  EXPECT_EQ(target.PixelColor(1, 1), clWhite);
}

TEST(Bmp, EightBitFileLoadsIndexedAndConvertsKeepingEveryColour) {
  TBitmap b = Load(Build(Indexed8()));
  EXPECT_EQ(b.PixelFormat(), TPixelFormat::pf8bit);
  EXPECT_EQ(b.Palette().size(), 4u);
  ExpectIndexed8Picture(b);
  // Written back with its table and read again: the same file.
  Bytes again = b.SaveToBytes();
  EXPECT_EQ(again, Build(Indexed8()));
  b.SetPixelFormat(TPixelFormat::pf24bit);
  ExpectIndexed8Picture(b);
}

TEST(Bmp, OneAndFourBitRowsKeepTheirBitOrder) {
  // 1 bit: 10 x 2, top row 1000000001, bottom row 0111111110 (most significant bit leftmost).
  TBmpSpec s1;
  s1.width = 10;
  s1.bits = 1;
  s1.table = Table({clBlack, clYellow});
  s1.pixels = {0x7F, 0x80, 0, 0, 0x80, 0x40, 0, 0};
  TBitmap one = Load(Build(s1));
  EXPECT_EQ(one.PixelFormat(), TPixelFormat::pf1bit);
  for (int x = 0; x < 10; ++x) {
    bool edge = x == 0 || x == 9;
    EXPECT_EQ(one.PixelColor(x, 0), edge ? clYellow : clBlack) << x;
    EXPECT_EQ(one.PixelColor(x, 1), edge ? clBlack : clYellow) << x;
  }
  EXPECT_EQ(Load(one.SaveToBytes()).SaveToBytes(), one.SaveToBytes());
  EXPECT_TRUE(SamePixels(Load(one.SaveToBytes()), one));

  // 4 bit: 3 x 1, pixels 2, 0, 1 (high nibble first).
  TBmpSpec s4;
  s4.width = 3;
  s4.height = 1;
  s4.bits = 4;
  s4.clrUsed = 3;
  s4.table = Table({clRed, clLime, clBlue});
  s4.pixels = {0x20, 0x10, 0, 0};
  TBitmap four = Load(Build(s4));
  EXPECT_EQ(four.PixelFormat(), TPixelFormat::pf4bit);
  EXPECT_EQ(four.PixelColor(0, 0), clBlue);
  EXPECT_EQ(four.PixelColor(1, 0), clRed);
  EXPECT_EQ(four.PixelColor(2, 0), clLime);
}

TEST(Bmp, TopDownFileGivesTheSamePictureAndIsWrittenBottomUp) {
  TBmpSpec s = Indexed8();
  TBmpSpec top = s;
  top.height = -3;
  for (size_t i = 0; i < top.pixels.size(); ++i)
    top.pixels[i] = s.pixels[(2 - i / 8) * 8 + i % 8];  // rows reversed
  TBitmap b = Load(Build(top));
  EXPECT_EQ(b.Height(), 3);
  ExpectIndexed8Picture(b);
  EXPECT_EQ(b.SaveToBytes(), Build(s));
}

TEST(Bmp, Os2FileUsesThreeByteEntriesAndIsWrittenTheSameWay) {
  TBmpSpec s;
  s.headerSize = 12;
  s.width = 3;
  s.height = 2;
  s.bits = 4;
  std::vector<TColor> colours(16, clBlack);
  colours[1] = clRed;
  colours[15] = RGBColor(1, 2, 3);
  s.table = Table(colours, 3);
  s.pixels = {0x1F, 0x00, 0, 0, 0xF0, 0x10, 0, 0};  // bottom row 1 F 0, top row F 0 1
  Bytes file = Build(s);
  TBitmap b = Load(file);
  EXPECT_TRUE(b.File().os2);
  EXPECT_EQ(b.PixelFormat(), TPixelFormat::pf4bit);
  EXPECT_EQ(b.PixelColor(0, 0), RGBColor(1, 2, 3));
  EXPECT_EQ(b.PixelColor(2, 0), clRed);
  EXPECT_EQ(b.PixelColor(0, 1), clRed);
  EXPECT_EQ(b.PixelColor(1, 1), RGBColor(1, 2, 3));
  EXPECT_EQ(b.SaveToBytes(), file);

  // Converted to 24 bits it keeps the core header.
  b.SetPixelFormat(TPixelFormat::pf24bit);
  Bytes f24 = b.SaveToBytes();
  EXPECT_EQ(Get32(f24, 14), 12u);
  EXPECT_EQ(f24.size(), 14 + 12 + 2 * RowLength(3, 24));
  EXPECT_TRUE(SamePixels(Load(f24), b));
}

// The core header has no colour count. A data offset inside the full-size table means a shorter
// table ending there, the pixels starting at the offset; other offsets leave the full table.
TEST(Bmp, Os2TableEndsWhereTheDataOffsetFallsInsideIt) {
  struct Case {
    const char* name;
    uint32_t bits;
    std::vector<TColor> table;
    Bytes gap;
    int64_t offBits;  // -1: where the pixels start
    uint8_t pixels;   // the one stored byte of the 1-pixel row
    TColor expected;
    size_t colours;   // of the raster's table
  } cases[] = {
      {"8 bits, 3 colours", 8, {clRed, clLime, clBlue}, {}, -1, 2, clBlue, 3},
      {"4 bits, 5 colours and a byte before the pixels", 4, {clRed, clLime, clBlue, clAqua, clYellow}, {7}, -1,
       0x40, clYellow, 5},
      {"1 bit, 1 colour", 1, {clLime}, {}, -1, 0x00, clLime, 1},
      {"4 bits, offset inside the headers: the full table", 4, std::vector<TColor>(16, clFuchsia), {}, 20, 0xF0,
       clFuchsia, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TBmpSpec s;
    s.headerSize = 12;
    s.width = 1;
    s.height = 1;
    s.bits = c.bits;
    s.table = Table(c.table, 3);
    s.gap = c.gap;
    s.offBits = c.offBits;
    s.pixels = {c.pixels, 0, 0, 0};
    TBitmap b = Load(Build(s));
    EXPECT_EQ(b.PixelColor(0, 0), c.expected);
    EXPECT_EQ(b.Palette().size(), c.colours);
    EXPECT_TRUE(SamePixels(Load(b.SaveToBytes()), b));
  }
}

TEST(Bmp, SixteenAndThirtyTwoBitLayoutsKeepTheirMasks) {
  struct Case {
    const char* name;
    uint32_t bits, compression;
    Bytes masks;
    TPixelFormat format;
    uint32_t pixel;
    TColor colour;
  };
  const Case cases[] = {
      {"555 without masks", 16, 0, {}, TPixelFormat::pf15bit, 0x7C00 | 0x1F, RGBColor(255, 0, 255)},
      {"565", 16, 3, Masks(0xF800, 0x07E0, 0x001F), TPixelFormat::pf16bit, 0x07E0, RGBColor(0, 255, 0)},
      {"444 custom", 16, 3, Masks(0x0F00, 0x00F0, 0x000F), TPixelFormat::pfCustom, 0x0F80,
       RGBColor(255, 136, 0)},
      {"32 without masks", 32, 0, {}, TPixelFormat::pf32bit, 0x00102030, RGBColor(0x10, 0x20, 0x30)},
      {"32 rgbx", 32, 3, Masks(0xFF000000, 0x00FF0000, 0x0000FF00), TPixelFormat::pfCustom, 0x10203000,
       RGBColor(0x10, 0x20, 0x30)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TBmpSpec s;
    s.width = 3;
    s.height = 1;
    s.bits = c.bits;
    s.compression = c.compression;
    s.masks = c.masks;
    for (int x = 0; x < 3; ++x) {
      uint32_t p = x == 1 ? c.pixel : 0;
      for (uint32_t i = 0; i < c.bits / 8; ++i) s.pixels.push_back(uint8_t(p >> (8 * i)));
    }
    s.pixels.resize(RowLength(3, int(c.bits)), 0);
    s.sizeImage = uint32_t(s.pixels.size());
    Bytes file = Build(s);
    TBitmap b = Load(file);
    EXPECT_EQ(b.PixelFormat(), c.format);
    EXPECT_EQ(b.PixelColor(1, 0), c.colour);
    EXPECT_EQ(b.PixelColor(0, 0), clBlack);
    EXPECT_EQ(b.SaveToBytes(), file);
  }
}

TEST(Bmp, MasksInsideALongerHeaderAreUsed) {
  TBmpSpec s;
  s.headerSize = 56;
  s.width = 1;
  s.height = 1;
  s.bits = 32;
  s.compression = 3;
  s.pixels = {0x00, 0x30, 0x20, 0x10};  // red in the top byte
  Bytes file = Build(s);
  Bytes masks = Masks(0xFF000000, 0x00FF0000, 0x0000FF00);
  std::copy(masks.begin(), masks.end(), file.begin() + 14 + 40);
  TBitmap b = Load(file);
  EXPECT_EQ(b.PixelFormat(), TPixelFormat::pfCustom);
  EXPECT_EQ(b.PixelColor(0, 0), RGBColor(0x10, 0x20, 0x30));
  // Written with the 40-byte header and the masks after it.
  TBitmap back = Load(b.SaveToBytes());
  EXPECT_EQ(back.Masks(), b.Masks());
  EXPECT_EQ(back.PixelColor(0, 0), RGBColor(0x10, 0x20, 0x30));
}

TEST(Bmp, MissingPixelDataStaysZero) {
  TBmpSpec s = Indexed8();
  s.pixels.resize(8 + 2);  // the bottom row and two pixels of the middle row
  TBitmap b = Load(Build(s));
  for (int x = 0; x < 5; ++x) EXPECT_EQ(b.PixelColor(x, 2), kPal8[(x + 2) % 4]);
  EXPECT_EQ(b.PixelColor(0, 1), kPal8[1]);
  EXPECT_EQ(b.PixelColor(1, 1), kPal8[2]);
  for (int x = 2; x < 5; ++x) EXPECT_EQ(b.PixelColor(x, 1), kPal8[0]);
  for (int x = 0; x < 5; ++x) EXPECT_EQ(b.PixelColor(x, 0), kPal8[0]);

  // An image size field smaller than the rows limits the data the same way.
  TBmpSpec small = Indexed8();
  small.sizeImage = 8;
  TBitmap c = Load(Build(small));
  for (int x = 0; x < 5; ++x) EXPECT_EQ(c.PixelColor(x, 2), kPal8[(x + 2) % 4]);
  EXPECT_EQ(c.PixelColor(4, 0), kPal8[0]);

  // Top-down rows fill from the top; the colour check still sees every pixel the data gave.
  TBmpSpec down = Indexed8();
  down.height = -3;
  down.pixels.resize(8);
  TBitmap d = Load(Build(down));
  for (int x = 0; x < 5; ++x) EXPECT_EQ(d.PixelColor(x, 0), kPal8[(x + 2) % 4]);
  EXPECT_EQ(d.PixelColor(4, 2), kPal8[0]);
  down.pixels[1] = 4;  // outside the four-colour table
  auto refusal = [](const Bytes& file) {
    try {
      Load(file);
    } catch (const EInvalidGraphic& e) {
      return std::string(e.what());
    }
    return std::string("loaded");
  };
  EXPECT_EQ(refusal(Build(down)), kNotValid);
}

// A file may leave a gap between the colour table and the pixels; its data offset names the start.
TEST(Bmp, DataOffsetPastTheTableIsHonoured) {
  TBmpSpec s = Indexed8();
  s.gap = Bytes(10, 3);
  ExpectIndexed8Picture(Load(Build(s)));

  // Offsets that cannot name the pixels fall back to reading right after the table.
  for (int64_t off : {int64_t(0), int64_t(20), int64_t(1000000)}) {
    SCOPED_TRACE(off);
    TBmpSpec t = Indexed8();
    t.offBits = off;
    ExpectIndexed8Picture(Load(Build(t)));
  }
}

// ---- Run-length files ---------------------------------------------------------------------------

namespace {

// 6 x 4, 8 bits: a run, a delta, a literal of odd length with its pad byte, a row ended early
// and the end-of-bitmap mark before the last row.
TBmpSpec Rle8() {
  TBmpSpec s;
  s.width = 6;
  s.height = 4;
  s.bits = 8;
  s.compression = 1;
  s.clrUsed = 4;
  s.table = Table({kPal8[0], kPal8[1], kPal8[2], kPal8[3]});
  s.pixels = {
      6, 1,              // bottom row: six of colour 1
      0, 0,              // end of row
      2, 2,              // two of colour 2
      0, 2, 1, 1,        // move 1 right and 1 up: (3, 2) from the bottom
      0, 3, 3, 0, 3, 0,  // literal 3 0 3, padded
      0, 0,              // end of row
      0, 1,              // end of bitmap
  };
  s.sizeImage = uint32_t(s.pixels.size());
  return s;
}

}  // namespace

TEST(Bmp, Rle8DecodesToTwentyFourBitsAndWritesItsOwnBytesBack) {
  Bytes file = Build(Rle8());
  TBitmap b = Load(file);
  EXPECT_EQ(b.PixelFormat(), TPixelFormat::pfDevice);
  EXPECT_EQ(b.BitCount(), 24);
  for (int x = 0; x < 6; ++x) EXPECT_EQ(b.PixelColor(x, 3), kPal8[1]);
  const TColor row2[6] = {kPal8[2], kPal8[2], clBlack, clBlack, clBlack, clBlack};
  const TColor row1[6] = {clBlack, clBlack, clBlack, kPal8[3], kPal8[0], kPal8[3]};
  for (int x = 0; x < 6; ++x) {
    EXPECT_EQ(b.PixelColor(x, 2), row2[x]) << x;
    EXPECT_EQ(b.PixelColor(x, 1), row1[x]) << x;
    EXPECT_EQ(b.PixelColor(x, 0), clBlack) << x;
  }
  EXPECT_EQ(b.SaveToBytes(), file);
  TBitmap copy = b;
  EXPECT_EQ(copy.SaveToBytes(), file);

  // Any change of pixels writes an ordinary 24-bit file.
  b.Canvas().SetPixel(0, 0, clWhite);
  Bytes changed = b.SaveToBytes();
  EXPECT_EQ(changed.size(), 54 + 4 * RowLength(6, 24));
  EXPECT_TRUE(SamePixels(Load(changed), b));
  copy.ScanLine(0);
  EXPECT_NE(copy.SaveToBytes(), file);
}

TEST(Bmp, Rle4DecodesRunsOfTwoColoursAndLiterals) {
  TBmpSpec s;
  s.width = 5;
  s.height = 2;
  s.bits = 4;
  s.compression = 2;
  s.clrUsed = 3;
  s.sizeImage = 0;  // compressed data without its size runs to the end of the file
  s.table = Table({clRed, clLime, clBlue});
  s.pixels = {
      5, 0x12,                    // bottom row: 1 2 1 2 1
      0, 0,    0, 3, 0x20, 0x10,  // literal 2 0 1 (two bytes, already even)
      2, 0x11,                    // 1 1
      0, 1,
  };
  Bytes file = Build(s);
  TBitmap b = Load(file);
  const TColor bottom[5] = {clLime, clBlue, clLime, clBlue, clLime};
  const TColor top[5] = {clBlue, clRed, clLime, clLime, clLime};
  for (int x = 0; x < 5; ++x) {
    EXPECT_EQ(b.PixelColor(x, 1), bottom[x]) << x;
    EXPECT_EQ(b.PixelColor(x, 0), top[x]) << x;
  }
  EXPECT_EQ(b.SaveToBytes(), file);
}

// Runs and literals that go past the row's end are cut there, however far they go: writers pad rows
// (odd widths to whole pairs, some to the stored row's four bytes), and what follows on the row is
// dropped until its end-of-row mark.
TEST(Bmp, RunLengthRunsPastTheRowEndAreCutThere) {
  struct Case {
    const char* name;
    uint32_t bits;
    Bytes data;
    const char* rows[2];  // top row first: a digit names a colour of kPal8, '.' a skipped pixel
  } cases[] = {
      {"run 3 past", 8, {8, 1, 0, 0, 5, 2, 0, 1}, {"22222", "11111"}},
      {"run 250 past", 8, {255, 3, 0, 0, 0, 1}, {".....", "33333"}},
      {"run after a partial row", 8, {4, 1, 4, 2, 0, 0, 0, 1}, {".....", "11112"}},
      {"runs after the cut row's end", 8, {7, 1, 2, 3, 0, 0, 1, 2, 0, 1}, {"2....", "11111"}},
      {"literal past", 8, {0, 8, 1, 2, 3, 0, 1, 2, 3, 0, 0, 0, 0, 1}, {".....", "12301"}},
      {"odd literal past, with its pad byte", 8, {0, 7, 3, 2, 1, 0, 3, 2, 1, 0, 0, 0, 2, 1, 0, 1},
       {"11...", "32103"}},
      {"run past, after a move along the row", 8, {1, 1, 0, 2, 2, 0, 4, 3, 0, 0, 0, 1}, {".....", "1..33"}},
      {"RLE4 run past", 4, {9, 0x12, 0, 0, 5, 0x30, 0, 1}, {"30303", "12121"}},
      {"RLE4 literal past", 4, {0, 7, 0x12, 0x30, 0x12, 0x30, 0, 1}, {".....", "12301"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TBmpSpec s;
    s.width = 5;
    s.height = 2;
    s.bits = c.bits;
    s.compression = c.bits == 8 ? 1 : 2;
    s.clrUsed = 4;
    s.table = Table({kPal8[0], kPal8[1], kPal8[2], kPal8[3]});
    s.pixels = c.data;
    s.sizeImage = uint32_t(s.pixels.size());
    const Bytes file = Build(s);
    TBitmap b = Load(file);
    ASSERT_EQ(b.Width(), 5);
    ASSERT_EQ(b.Height(), 2);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 5; ++x) {
        const char k = c.rows[y][x];
        EXPECT_EQ(b.PixelColor(x, y), k == '.' ? clBlack : kPal8[k - '0']) << x << "," << y;
      }
    EXPECT_EQ(b.SaveToBytes(), file);  // written back as read
  }
}

// The row reader notes where each row's codes start in one pass and decodes a row when asked: every
// row, in any order and again, is the whole picture's, and the files the whole reader refuses it
// refuses with the same message when opened.
TEST(Bmp, RunLengthRowsAreTheWholePicturesInAnyOrder) {
  struct Case {
    const char* name;
    uint32_t bits;
    int width, height;
    Bytes data;
    bool refused = false;
  };
  const Case cases[] = {
      {"RLE8 run, delta, odd literal, early end", 6, 4, 0, {}},
      {"RLE8 deltas along a row and over rows", 8, 9, 7,
       {3, 1, 0, 2, 2, 0, 2, 2, 0, 2, 0, 3, 4, 3, 0, 0, 0, 3, 1, 2, 3, 0, 0, 2, 1, 2, 5, 1, 0, 1}},
      {"RLE8 delta to the row's end, then up", 8, 5, 4, {2, 1, 0, 2, 3, 1, 0, 2, 0, 1, 1, 3, 0, 1}},
      {"RLE8 rows past the top, no codes there", 8, 5, 2, {5, 2, 0, 0, 5, 3, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"RLE8 runs and literals past the row's end", 8, 5, 3,
       {7, 1, 2, 3, 0, 0, 0, 7, 3, 2, 1, 0, 3, 2, 1, 0, 0, 0, 255, 2, 0, 1}},
      {"RLE8 end mark at once", 8, 7, 3, {0, 1}},
      {"RLE4 runs of two colours, literals, deltas", 4, 7, 5,
       {5, 0x12, 0, 2, 1, 0, 0, 0, 0, 3, 0x20, 0x10, 2, 0x33, 0, 2, 0, 2, 0, 5, 0x12, 0x30, 0x10, 0, 9, 0x21, 0, 1}},
      {"RLE4 run of one, literal past the end", 4, 5, 2, {1, 0x3F, 0, 0, 0, 7, 0x12, 0x30, 0x12, 0x30, 0, 1}},
      // Refused: the same message from the row reader's one pass as from the whole reader.
      {"RLE8 no end mark", 8, 6, 4, {6, 1, 0, 0}, true},
      {"RLE8 index outside the table past the row's end", 8, 6, 4, {6, 1, 1, 9, 0, 1}, true},
      {"RLE8 delta past the top", 8, 6, 4, {0, 2, 0, 5, 0, 1}, true},
      {"RLE8 literal past the top", 8, 6, 1, {0, 0, 0, 3, 1, 1, 1, 0, 0, 1}, true},
      {"RLE4 second colour of a run outside the table", 4, 6, 4, {2, 0x19, 0, 1}, true},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TBmpSpec s = Rle8();
    if (!c.data.empty()) {
      s.bits = c.bits, s.compression = c.bits == 8 ? 1 : 2;
      s.width = c.width, s.height = c.height;
      s.pixels = c.data;
      s.sizeImage = uint32_t(c.data.size());
    }
    const std::string path = dir.file("rle.bmp");
    const Bytes file = Build(s);
    WriteFileAtomic(path, file);
    TBitmap whole;
    whole.SetPixelFormat(TPixelFormat::pf24bit);
    const std::string wholeError = MessageOf([&] { whole.LoadFromFile(path); });
    std::unique_ptr<TBmpRowReader> rows;
    const std::string rowsError = MessageOf([&] { rows = TBmpRowReader::Open(path); });
    ASSERT_EQ(rowsError, wholeError);
    EXPECT_EQ(wholeError, c.refused ? "Bitmap image is not valid" : "(no error)");
    if (c.refused) continue;
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->Width(), whole.Width());
    ASSERT_EQ(rows->Height(), whole.Height());
    std::vector<uint8_t> row(size_t(whole.Width()) * 3);
    std::vector<int> order;
    for (int y = whole.Height() - 1; y >= 0; --y) order.push_back(y);
    for (int y = 0; y < whole.Height(); ++y) order.push_back(y);
    for (int y : order) {
      rows->ReadRow(y, row.data());
      EXPECT_EQ(row, std::vector<uint8_t>(whole.Row(y), whole.Row(y) + row.size())) << "row " << y;
    }
    // Parts of two rows taken in turn, as the resampler takes a wide picture's.
    const int w = whole.Width();
    for (int y = 0; y + 1 < whole.Height(); y += 2)
      for (int x0 = 0; x0 < w; x0 += 2)
        for (int r : {y, y + 1}) {
          const int x1 = std::min(w, x0 + 3);
          std::vector<uint8_t> part(size_t(x1 - x0) * 3);
          rows->ReadRowPart(r, x0, x1, part.data());
          EXPECT_EQ(part, std::vector<uint8_t>(whole.Row(r) + x0 * 3, whole.Row(r) + x1 * 3))
              << "row " << r << " from " << x0;
        }
  }
}

namespace {

// The file the spec makes, written to path: its whole picture at 24 bits, and its row reader in rows.
TBitmap WriteAndOpen(const std::string& path, const TBmpSpec& s, std::unique_ptr<TBmpRowReader>& rows) {
  WriteFileAtomic(path, Build(s));
  TBitmap whole;
  whole.LoadFromFile(path);
  whole.SetPixelFormat(TPixelFormat::pf24bit);
  rows = TBmpRowReader::Open(path);
  return whole;
}

}  // namespace

// Long run-length rows read in parts: runs, literals and deltas of random lengths straddle the cuts,
// the parts of two rows come in turn, and a part before the last one read starts the row over.
TEST(Bmp, RunLengthRowsInPartsAreTheWholePictures) {
  std::mt19937 rng(11);
  TempDir dir;
  for (uint32_t bits : {8u, 4u}) {
    SCOPED_TRACE(std::to_string(bits) + " bits");
    TBmpSpec s;
    s.bits = bits;
    s.compression = bits == 8 ? 1 : 2;
    s.width = 5003;
    s.height = 3;
    std::vector<TColor> colours;
    for (int i = 0; i < 12; ++i) colours.push_back(TColor(rng() & 0xFFFFFF));
    s.table = Table(colours);
    s.clrUsed = uint32_t(colours.size());
    auto index = [&] { return uint8_t(bits == 8 ? rng() % 12 : (rng() % 12) << 4 | rng() % 12); };
    for (int y = 0; y < s.height; ++y) {
      for (int x = 0; x < s.width - 600;) {
        const uint32_t kind = rng() % 3;
        if (kind == 0) {
          const uint8_t n = uint8_t(1 + rng() % 255);
          s.pixels.insert(s.pixels.end(), {n, index()});
          x += n;
        } else if (kind == 1) {
          const uint8_t n = uint8_t(3 + rng() % 253);
          s.pixels.insert(s.pixels.end(), {0, n});
          const size_t bytes = bits == 8 ? n : (n + 1) / 2;
          for (size_t k = 0; k < bytes; ++k) s.pixels.push_back(index());
          if (bytes % 2) s.pixels.push_back(0);
          x += n;
        } else {
          const uint8_t dx = uint8_t(rng() % 40);
          s.pixels.insert(s.pixels.end(), {0, 2, dx, 0});
          x += dx;
        }
      }
      s.pixels.insert(s.pixels.end(), {0, 0});
    }
    s.pixels.insert(s.pixels.end(), {0, 1});
    s.sizeImage = uint32_t(s.pixels.size());
    std::unique_ptr<TBmpRowReader> rows;
    const TBitmap whole = WriteAndOpen(dir.file("long-rle.bmp"), s, rows);
    ASSERT_TRUE(rows);
    for (int y = 0; y + 1 < s.height; ++y) {
      std::vector<int> cuts = {0, s.width};
      for (int k = 0; k < 40; ++k) cuts.push_back(int(rng() % uint32_t(s.width)));
      std::sort(cuts.begin(), cuts.end());
      for (size_t k = 0; k + 1 < cuts.size(); ++k)
        for (int r : {y, y + 1}) {
          // Every fifth part is read again, after the part that follows it.
          const int again = k % 5 == 1 ? 2 : 1;
          for (int pass = 0; pass < again; ++pass) {
            const size_t at = pass == 0 ? k : k - 1;
            const int x0 = cuts[at], x1 = cuts[at + 1];
            std::vector<uint8_t> part(size_t(x1 - x0) * 3);
            rows->ReadRowPart(r, x0, x1, part.data());
            ASSERT_TRUE(std::equal(part.begin(), part.end(), whole.Row(r) + size_t(x0) * 3))
                << "row " << r << ", " << x0 << " to " << x1;
          }
        }
    }
  }
}

// Parts of rows are read from the file alone when a row is too long for the reader's block: every
// depth, rows past a block and short ones, parts starting inside a byte, data ending in a row.
TEST(Bmp, PartsOfRowsAreTheWholePicturesPixels) {
  struct Case {
    uint32_t bits;
    int width;
  };
  const Case cases[] = {{1, 13}, {1, 2200007}, {4, 9}, {4, 600001}, {8, 300001}, {16, 150001},
                        {24, 7},  {24, 100003},  {32, 70001}};
  TempDir dir;
  std::mt19937 rng(5);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(c.width) + " wide");
    TBmpSpec s;
    s.bits = c.bits;
    s.width = c.width;
    s.height = 3;
    if (c.bits <= 8) {
      std::vector<TColor> colours;
      for (int i = 0; i < (1 << c.bits); ++i) colours.push_back(TColor(rng() & 0xFFFFFF));
      s.table = Table(colours);
      s.clrUsed = uint32_t(colours.size());
    } else if (c.bits == 16) {
      s.compression = 3;
      s.masks = Masks(0xF800, 0x07E0, 0x001F);
    }
    const size_t rowBytes = (size_t(c.width) * c.bits + 31) / 32 * 4;
    // Two rows and a half: the top row's second half is missing, so zero.
    s.pixels.resize(rowBytes * 5 / 2);
    for (uint8_t& b : s.pixels) b = uint8_t(rng());
    s.sizeImage = uint32_t(rowBytes * 3);
    std::unique_ptr<TBmpRowReader> rows;
    const TBitmap whole = WriteAndOpen(dir.file("parts.bmp"), s, rows);
    ASSERT_TRUE(rows);
    ASSERT_TRUE(rows->ReadsRowParts());
    for (int y = 0; y < 3; ++y) {
      int cuts[] = {0, int(rng() % uint32_t(c.width)), int(rng() % uint32_t(c.width)), c.width / 2 + 1, c.width};
      std::sort(std::begin(cuts), std::end(cuts));
      for (int k = 0; k + 1 < 5; ++k) {
        const int x0 = cuts[k], x1 = cuts[k + 1];
        std::vector<uint8_t> part(size_t(x1 - x0) * 3);
        rows->ReadRowPart(y, x0, x1, part.data());
        ASSERT_TRUE(std::equal(part.begin(), part.end(), whole.Row(y) + size_t(x0) * 3))
            << "row " << y << ", " << x0 << " to " << x1;
      }
    }
  }
}

// ---- Refused input ------------------------------------------------------------------------------

TEST(Bmp, BrokenFilesAreRefusedWithTheirMessage) {
  struct Case {
    std::string name;
    Bytes file;
    const char* message;
  };
  std::vector<Case> cases;
  auto add = [&](std::string name, Bytes file, const char* message) {
    cases.push_back({std::move(name), std::move(file), message});
  };
  auto with = [](auto change) {
    TBmpSpec s = Indexed8();
    change(s);
    return Build(s);
  };
  const Bytes good = Build(Indexed8());
  auto cut = [&](size_t n) { return Bytes(good.begin(), good.begin() + long(n)); };

  add("ends inside the file header", cut(9), kReadError);
  add("ends before the header size", cut(16), kReadError);
  add("ends inside the info header", cut(30), kReadError);
  add("ends inside the colour table", cut(54 + 7), kReadError);
  {
    TBmpSpec s;
    s.bits = 16;
    s.compression = 3;
    s.masks = Masks(0xF800, 0x07E0, 0x001F);
    Bytes f = Build(s);
    add("ends inside the bit masks", Bytes(f.begin(), f.begin() + 58), kReadError);
  }
  {
    TBmpSpec s;
    s.headerSize = 12;
    s.bits = 8;
    Bytes f = Build(s);
    add("ends inside the core colour table", f, kReadError);
  }
  {
    Bytes f = good;
    f[14] = f[15] = f[16] = f[17] = 0xFF;
    add("header size beyond the file", f, kReadError);
  }
  {
    Bytes f = good;
    f[1] = 'A';
    add("no BM", f, kNotValid);
    Bytes short_file = {'X', 'Y'};
    add("two bytes", short_file, kReadError);
  }
  for (uint32_t planes : {0u, 2u})
    add("planes " + std::to_string(planes), with([&](TBmpSpec& s) { s.planes = planes; }), kNotValid);
  for (uint8_t size : {0, 16, 39}) {
    Bytes f = good;
    f[14] = size;
    add("header size " + std::to_string(size), f, kNotValid);
  }
  for (int32_t w : {0, -5, INT32_MIN})
    add("width " + std::to_string(w), with([&](TBmpSpec& s) { s.width = w; }), kNotValid);
  add("height 0", with([](TBmpSpec& s) { s.height = 0; }), kNotValid);
  for (uint32_t bits : {0u, 2u, 7u, 64u, 30000u})
    add("bits " + std::to_string(bits), with([&](TBmpSpec& s) { s.bits = bits; }), kNotValid);
  add("257 colours for 8 bits", with([](TBmpSpec& s) { s.clrUsed = 257; }), kNotValid);
  add("huge colour count", with([](TBmpSpec& s) { s.clrUsed = 0x7FFFFFFF; }), kNotValid);
  {
    TBmpSpec s;
    s.bits = 4;
    s.clrUsed = 17;
    add("17 colours for 4 bits", Build(s), kNotValid);
    s.bits = 24;
    s.clrUsed = 300;
    add("300 colours for 24 bits", Build(s), kNotValid);
  }
  for (uint32_t c : {4u, 5u, 6u, 0xFFFFFFFFu})
    add("compression " + std::to_string(c), with([&](TBmpSpec& s) { s.compression = c; }), kNotValid);
  add("bit fields with 8 bits", with([](TBmpSpec& s) {
        s.compression = 3;
        s.masks = Masks(1, 2, 4);
      }),
      kNotValid);
  add("RLE4 with 8 bits", with([](TBmpSpec& s) { s.compression = 2; }), kNotValid);
  {
    TBmpSpec s;
    s.compression = 1;
    add("RLE8 with 24 bits", Build(s), kNotValid);
  }
  {
    TBmpSpec s;
    s.bits = 16;
    s.compression = 3;
    s.masks = Masks(0xF800, 0x07E0, 0);
    add("no blue mask", Build(s), kNotValid);
    s.masks = Masks(0xF800, 0x07A0, 0x1F);
    add("mask with a hole", Build(s), kNotValid);
    s.masks = Masks(0xF800, 0x07E0, 0x1F0000);
    add("mask wider than the pixel", Build(s), kNotValid);
  }
  add("index outside the table", with([](TBmpSpec& s) { s.pixels[3] = 4; }), kNotValid);

  // Absurd sizes are refused before anything is allocated.
  for (uint32_t bits : {8u, 24u}) {
    add("100000 x 100000 at " + std::to_string(bits), with([&](TBmpSpec& s) {
          s.width = s.height = 100000;
          s.bits = bits;
          s.clrUsed = 0;
          s.table.resize(bits == 8 ? 1024 : 0);
        }),
        kOutOfResources);
  }
  add("widest row", with([](TBmpSpec& s) {
        s.width = INT32_MAX;
        s.height = 1;
        s.bits = 32;
        s.table.clear();
        s.clrUsed = 0;
      }),
      kOutOfResources);
  add("tallest top-down", with([](TBmpSpec& s) { s.height = INT32_MIN; }), kOutOfResources);
  {
    TBmpSpec s;
    s.headerSize = 12;
    s.width = s.height = 0xFFFF;
    add("largest core header", Build(s), kOutOfResources);
    TBmpSpec r = Rle8();
    r.width = r.height = 100000;
    add("huge run-length picture", Build(r), kOutOfResources);
  }

  // Run-length data that leaves the image or the data (runs past a row's end are cut there instead).
  auto rle = [&](std::string name, Bytes data, int32_t height = 4) {
    TBmpSpec s = Rle8();
    s.pixels = std::move(data);
    s.sizeImage = uint32_t(s.pixels.size());
    s.height = height;
    add("RLE8 " + name, Build(s), kNotValid);
  };
  rle("delta past the right edge", {0, 2, 7, 0, 0, 1});
  rle("delta past the top", {0, 2, 0, 5, 0, 1});
  rle("rows past the top", {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 1});
  rle("no end mark", {6, 1, 0, 0});
  rle("ends inside a literal", {0, 5, 1, 1});
  rle("ends inside a delta", {0, 2, 1});
  rle("index outside the table", {1, 9, 0, 1});
  rle("index outside the table, past the row's end", {6, 1, 1, 9, 0, 1});
  rle("literal past the top", {0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 1, 1, 1, 0, 0, 1});
  rle("top-down", {6, 1, 0, 1}, -4);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A failed load leaves the raster as it was.
    TBitmap b = RandomBitmap(2, 2, 3);
    TBitmap before = b;
    try {
      b.LoadFromBytes(c.file.data(), c.file.size());
      ADD_FAILURE() << "loaded";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_TRUE(SamePixels(b, before));
  }
}

TEST(Bmp, MissingFileNamesThePath) {
  TempDir dir;
  TBitmap b;
  try {
    b.LoadFromFile(dir.file("none.bmp"));
    FAIL();
  } catch (const EFileError& e) {
    EXPECT_NE(std::string(e.what()).find("Cannot open file \"" + dir.file("none.bmp") + "\"."),
              std::string::npos);
  }
}

// ---- The public test corpus ---------------------------------------------------------------------

namespace {

bool IsWhiteOrBlack(TColor c) { return c == clWhite || c == clBlack; }

// The full-colour picture's pure white and black pixels (the lettering and its outline) are in every
// palette, so an indexed version of the picture shows them exactly; rows and columns are mapped in
// proportion for the pictures that are scaled and from the top-left for the cropped ones.
void ExpectLetteringOf(const TBitmap& b, const TBitmap& reference, bool scaled, TColor white = clWhite,
                       TColor black = clBlack) {
  int checked = 0;
  for (int y = 0; y < b.Height(); ++y) {
    int ry = scaled ? y * reference.Height() / b.Height() : y;
    for (int x = 0; x < b.Width(); ++x) {
      TColor r = reference.PixelColor(x, ry);
      if (!IsWhiteOrBlack(r)) continue;
      ++checked;
      ASSERT_EQ(b.PixelColor(x, y), r == clWhite ? white : black) << x << "," << y;
    }
  }
  EXPECT_GT(checked, b.Width() * b.Height() / 20);
}

}  // namespace

TEST(BmpCorpus, FullColourFilesMatchTheReferenceExactly) {
  TBitmap ref = LoadTestFile("g/rgb24.bmp");
  ASSERT_EQ(ref.Width(), 127);
  ASSERT_EQ(ref.Height(), 64);
  // Orientation and channel order of the reference itself: red at the top left, the blue band at the
  // top, black at the bottom left.
  EXPECT_EQ(ref.PixelColor(0, 0), RGBColor(255, 0, 0));
  EXPECT_EQ(GetBValue(ref.PixelColor(70, 0)), 255);
  EXPECT_LT(GetRValue(ref.PixelColor(70, 0)), 128);
  EXPECT_EQ(ref.PixelColor(0, 63), clBlack);
  for (const char* name : {"g/rgb24pal.bmp", "g/rgb32.bmp", "g/rgb32bf.bmp", "g/rgb32bfdef.bmp"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(SamePixels(LoadTestFile(name), ref));
  }
}

TEST(BmpCorpus, SixteenBitFilesAreWithinHalfAStepOfTheReference) {
  TBitmap ref = LoadTestFile("g/rgb24.bmp");
  struct Case {
    const char* name;
    int redBits, greenBits, blueBits;
    TPixelFormat format;
  };
  const Case cases[] = {{"g/rgb16.bmp", 5, 5, 5, TPixelFormat::pf15bit},
                        {"g/rgb16bfdef.bmp", 5, 5, 5, TPixelFormat::pfCustom},
                        {"g/rgb16-565.bmp", 5, 6, 5, TPixelFormat::pf16bit},
                        {"g/rgb16-565pal.bmp", 5, 6, 5, TPixelFormat::pf16bit}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TBitmap b = LoadTestFile(c.name);
    EXPECT_EQ(b.PixelFormat(), c.format);
    ASSERT_EQ(b.Width(), ref.Width());
    ASSERT_EQ(b.Height(), ref.Height());
    // n bits hold steps of 255 / (2^n - 1); the nearest step is at most half of that away.
    auto halfStep = [](int bits) { return 255.0 / ((1 << bits) - 1) / 2; };
    int exact = 0;
    for (int y = 0; y < b.Height(); ++y)
      for (int x = 0; x < b.Width(); ++x) {
        TColor got = b.PixelColor(x, y), want = ref.PixelColor(x, y);
        ASSERT_LE(std::abs(GetRValue(got) - GetRValue(want)), halfStep(c.redBits)) << x << "," << y;
        ASSERT_LE(std::abs(GetGValue(got) - GetGValue(want)), halfStep(c.greenBits)) << x << "," << y;
        ASSERT_LE(std::abs(GetBValue(got) - GetBValue(want)), halfStep(c.blueBits)) << x << "," << y;
        exact += got == want;
      }
    EXPECT_GT(exact, 0);
  }
  EXPECT_TRUE(SamePixels(LoadTestFile("g/rgb16.bmp"), LoadTestFile("g/rgb16bfdef.bmp")));
  EXPECT_TRUE(SamePixels(LoadTestFile("g/rgb16-565.bmp"), LoadTestFile("g/rgb16-565pal.bmp")));
}

TEST(BmpCorpus, IndexedFilesShowThePictureInEveryLayout) {
  TBitmap ref = LoadTestFile("g/rgb24.bmp");
  TBitmap pal8 = LoadTestFile("g/pal8.bmp");
  TBitmap pal4 = LoadTestFile("g/pal4.bmp");
  TBitmap pal1 = LoadTestFile("g/pal1.bmp");
  EXPECT_EQ(pal8.PixelFormat(), TPixelFormat::pf8bit);
  EXPECT_EQ(pal4.PixelFormat(), TPixelFormat::pf4bit);
  EXPECT_EQ(pal1.PixelFormat(), TPixelFormat::pf1bit);
  {
    SCOPED_TRACE("pal8");
    ExpectLetteringOf(pal8, ref, false);
  }
  {
    SCOPED_TRACE("pal4");
    ExpectLetteringOf(pal4, ref, false);
  }
  {
    SCOPED_TRACE("pal1");
    ExpectLetteringOf(pal1, ref, false);
  }
  {
    SCOPED_TRACE("pal1bg");  // the two-colour picture in green and blue instead of white and black
    ExpectLetteringOf(LoadTestFile("g/pal1bg.bmp"), ref, false, RGBColor(64, 255, 64), RGBColor(64, 64, 255));
  }
  {
    SCOPED_TRACE("pal8nonsquare");  // half as many rows
    ExpectLetteringOf(LoadTestFile("g/pal8nonsquare.bmp"), ref, true);
  }
  for (const char* name : {"g/pal8gs.bmp", "g/pal4gs.bmp"}) {
    SCOPED_TRACE(name);
    TBitmap gs = LoadTestFile(name);
    ExpectLetteringOf(gs, ref, false);
    for (int y = 0; y < gs.Height(); ++y)
      for (int x = 0; x < gs.Width(); ++x) {
        TColor c = gs.PixelColor(x, y);
        ASSERT_TRUE(GetRValue(c) == GetGValue(c) && GetGValue(c) == GetBValue(c)) << x << "," << y;
      }
  }

  // The same indexes in other layouts: table sizes, header versions, core header, row order,
  // run-length coding, a gap before the pixels (q/pal8offs), a core header's table of 252 colours
  // ended by the data offset (q/pal8os2sp; ImageMagick decodes it to the same pixels too).
  for (const char* name : {"g/pal8-0.bmp", "g/pal8os2.bmp", "g/pal8rle.bmp", "g/pal8topdown.bmp",
                           "g/pal8v4.bmp", "g/pal8v5.bmp", "q/pal8offs.bmp", "q/pal8os2sp.bmp"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(SamePixels(LoadTestFile(name), pal8));
  }
  EXPECT_TRUE(SamePixels(LoadTestFile("g/pal4rle.bmp"), pal4));
  EXPECT_TRUE(SamePixels(LoadTestFile("g/pal1wb.bmp"), pal1));  // table in the other order
  // Narrower widths test the row padding: each is the top-left part of the picture.
  for (const char* name : {"g/pal8w124.bmp", "g/pal8w125.bmp", "g/pal8w126.bmp"}) {
    SCOPED_TRACE(name);
    TBitmap w = LoadTestFile(name);
    ASSERT_LT(w.Width(), 127);
    for (int y = 0; y < w.Height(); ++y)
      for (int x = 0; x < w.Width(); ++x)
        ASSERT_EQ(w.PixelColor(x, y), pal8.PixelColor(x, y)) << x << "," << y;
  }
}

TEST(BmpCorpus, BadFilesThatNeedAnInventedPictureAreRefused) {
  struct Case {
    const char* name;
    const char* message;
  };
  const Case cases[] = {
      {"badbitcount.bmp", kNotValid}, {"badpalettesize.bmp", kNotValid},  {"badplanes.bmp", kNotValid},
      {"badrle.bmp", kNotValid},      {"badrlebis.bmp", kNotValid},       {"badrleter.bmp", kNotValid},
      {"badrle4.bmp", kNotValid},     {"badrle4bis.bmp", kNotValid},      {"badrle4ter.bmp", kNotValid},
      {"badwidth.bmp", kNotValid},    {"pal8badindex.bmp", kNotValid},    {"rgb16-880.bmp", kNotValid},
      {"rletopdown.bmp", kNotValid},  {"reallybig.bmp", kOutOfResources},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      LoadTestFile(std::string("b/") + c.name);
      ADD_FAILURE() << "loaded";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(BmpCorpus, BadFilesWithOnlyUnusedFieldsWrongStillShowThePicture) {
  // Wrong file size, image size, resolution or header length: the picture itself is intact.
  TBitmap pal1 = LoadTestFile("g/pal1.bmp");
  for (const char* name : {"b/badfilesize.bmp", "b/badbitssize.bmp", "b/baddens1.bmp", "b/baddens2.bmp",
                           "b/badheadersize.bmp"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(SamePixels(LoadTestFile(name), pal1));
  }
  // A file cut inside its pixels keeps the rows it has; the rest stays at index 0.
  TBitmap cut = LoadTestFile("b/shortfile.bmp");
  const size_t have = std::filesystem::file_size(TestData("bmpsuite/b/shortfile.bmp")) - 62;
  const int fullRows = int(have / 16);  // 127 pixels at 1 bit: 16 bytes a row
  ASSERT_GT(fullRows, 0);
  TColor index0 = RGBColor(cut.Palette()[0].Red, cut.Palette()[0].Green, cut.Palette()[0].Blue);
  for (int y = 0; y < 64; ++y) {
    int stored = 63 - y;
    for (int x = 0; x < 127; ++x) {
      if (stored < fullRows) {
        ASSERT_EQ(cut.PixelColor(x, y), pal1.PixelColor(x, y)) << x << "," << y;
      } else if (stored > fullRows) {
        ASSERT_EQ(cut.PixelColor(x, y), index0) << x << "," << y;
      }
    }
  }
}

// Every file of the corpus either loads, and then survives a save and a reload unchanged, or is
// refused with a message; nothing crashes, hangs or escapes as another kind of error.
TEST(BmpCorpus, EveryFileLoadsOrIsRefusedCleanly) {
  for (const char* folder : {"g", "q", "b"}) {
    for (const auto& entry :
         std::filesystem::directory_iterator(TestData(std::string("bmpsuite/") + folder))) {
      SCOPED_TRACE(entry.path().string());
      Bytes bytes = ReadWholeFile(entry.path().string());
      TBitmap b;
      try {
        b.LoadFromBytes(bytes.data(), bytes.size());
      } catch (const Exception& e) {
        EXPECT_FALSE(std::string(e.what()).empty());
        EXPECT_NE(std::string(folder), "g");
        continue;
      }
      ASSERT_FALSE(b.Empty());
      TBitmap back = Load(b.SaveToBytes());
      EXPECT_EQ(back.PixelFormat(), b.PixelFormat());
      EXPECT_TRUE(SamePixels(back, b));
    }
  }
}

TEST(Bmp, StreamedFileHoldsTheSameBytesAsTheWrittenBytes) {
  // Rows go to the file gathered many per call: heights around the batch size, odd widths, every
  // stored layout of the corpus and a file kept as run-length bytes.
  TempDir dir;
  std::vector<TBitmap> pictures = {RandomBitmap(1, 1, 1), RandomBitmap(7, 255, 2), RandomBitmap(33, 256, 3),
                                   RandomBitmap(5, 257, 4), RandomBitmap(301, 700, 5)};
  for (const char* name : {"pal1.bmp", "pal4.bmp", "pal8os2.bmp", "rgb16-565.bmp", "rgb32bf.bmp", "pal8rle.bmp"}) {
    pictures.emplace_back();
    pictures.back().LoadFromFile(TestData(std::string("bmpsuite/g/") + name));
  }
  int k = 0;
  for (const TBitmap& picture : pictures) {
    const std::string path = dir.file("out" + std::to_string(k++) + ".bmp");
    picture.SaveToFile(path);
    const std::vector<uint8_t> expected = picture.SaveToBytes();
    const std::string got = Slurp(path);
    EXPECT_EQ(got, std::string(expected.begin(), expected.end())) << "picture " << k;
  }
}
