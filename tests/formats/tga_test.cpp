// The Targa reader: ImageMagick's files against its own decode, layouts ImageMagick does not write
// built here from the published layout, and broken files.
#include "formats/tga/tga_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/fileio.h"
#include "formats/picture.h"
#include "support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A Targa file from its parts; the map's length is counted from its bytes. extensionType >= 0 adds a
// TGA 2.0 extension area with that attributes type and the footer that points at it.
struct TTga {
  int type = 2;
  int bits = 24;
  int descriptor = 0x20;  // top row first
  int width = 1, height = 1;
  Bytes id;
  int firstEntry = 0;
  int entryBits = 0;
  Bytes map;
  Bytes pixels;
  int extensionType = -1;
};

void Le16(Bytes& b, unsigned v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}

Bytes Encode(const TTga& t) {
  Bytes b;
  b.push_back(uint8_t(t.id.size()));
  b.push_back(t.map.empty() ? 0 : 1);
  b.push_back(uint8_t(t.type));
  Le16(b, unsigned(t.firstEntry));
  Le16(b, t.map.empty() ? 0 : unsigned(t.map.size() / size_t((t.entryBits + 7) / 8)));
  b.push_back(uint8_t(t.entryBits));
  Le16(b, 0), Le16(b, 0);
  Le16(b, unsigned(t.width)), Le16(b, unsigned(t.height));
  b.push_back(uint8_t(t.bits));
  b.push_back(uint8_t(t.descriptor));
  b.insert(b.end(), t.id.begin(), t.id.end());
  b.insert(b.end(), t.map.begin(), t.map.end());
  b.insert(b.end(), t.pixels.begin(), t.pixels.end());
  if (t.extensionType >= 0) {
    const size_t at = b.size();
    Bytes extension(495, 0);
    extension[0] = 495 & 0xFF, extension[1] = 495 >> 8;
    extension[494] = uint8_t(t.extensionType);
    b.insert(b.end(), extension.begin(), extension.end());
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(at >> (8 * i)));
    for (int i = 0; i < 4; ++i) b.push_back(0);  // no developer area
    const char signature[] = "TRUEVISION-XFILE.";
    b.insert(b.end(), signature, signature + sizeof signature);
  }
  return b;
}

TBitmap Decode(const Bytes& file) {
  TBitmap b;
  DecodeTga(file.data(), file.size(), b);
  return b;
}

// A 16-bit colour: five bits each of red, green and blue, little-endian, and the attribute bit.
Bytes C16(int r, int g, int b, bool attribute = true) {
  const unsigned v = unsigned(attribute) << 15 | unsigned(r) << 10 | unsigned(g) << 5 | unsigned(b);
  return {uint8_t(v), uint8_t(v >> 8)};
}

TColor Grey(int v) { return RGBColor(v, v, v); }

}  // namespace

TEST(TgaReader, ImageMagickFilesMatchItsOwnDecode) {
  // 23 x 17 with a gradient, a dot and a flat block (make.sh in the folder): every image type
  // ImageMagick writes, both compressions, the four corners to start from, and alpha of 8 and 1 bits.
  const char* names[] = {"rgb24",     "rgb24-rle-top",   "rgba32-rle", "rgba32-right-top", "pal24-id",
                         "pal16-rle-right", "grey8-rle", "rgb16",      "rgba16-rle"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const std::string base = TestData(std::string("formats/tga/") + name);
    TBitmap want = ReadTestPpm(base + ".ppm");
    TBitmap got = LoadPictureBitmap(base + ".tga");
    EXPECT_EQ(got.PixelFormat(), TPixelFormat::pf24bit);
    EXPECT_EQ(FirstDifference(got, want), "");
  }
}

TEST(TgaReader, LayoutsBuiltFromThePublishedFormat) {
  const TColor red = RGBColor(255, 0, 0), green = RGBColor(0, 255, 0), blue = RGBColor(0, 0, 255);
  // Three BGRA pixels: opaque red, half-covered blue (0x80), transparent green.
  const Bytes bgra = {0, 0, 255, 255, 255, 0, 0, 0x80, 0, 255, 0, 0};
  const TColor halfBlue = RGBColor(127, 127, 255);  // (255 * 127 + 127) / 255 on white

  struct Case {
    const char* name;
    TTga tga;
    TColorRows want;
  } cases[] = {
      {"15-bit true colour: the top bit means nothing, 5 bits widen to 8 by rounding",
       [] {
         TTga t;
         t.bits = 15, t.width = 4;
         t.pixels = Cat({C16(31, 0, 0, false), C16(1, 2, 3, true), C16(0, 31, 16), C16(0, 0, 31, false)});
         return t;
       }(),
       {{red, RGBColor(8, 16, 25), RGBColor(0, 255, 132), blue}}},
      {"16-bit true colour without alpha bits keeps a clear attribute bit opaque",
       [] {
         TTga t;
         t.bits = 16, t.width = 2;
         t.pixels = Cat({C16(31, 0, 0, false), C16(0, 0, 31, true)});
         return t;
       }(),
       {{red, blue}}},
      {"8-bit indexes into a 16-bit map starting at entry 2; indexes outside it are black",
       [] {
         TTga t;
         t.type = 1, t.bits = 8, t.width = 4, t.firstEntry = 2, t.entryBits = 16;
         t.map = Cat({C16(31, 0, 0), C16(0, 31, 0, false)});
         t.pixels = {2, 3, 1, 4};
         return t;
       }(),
       {{red, green, clBlack, clBlack}}},
      {"15-bit map behind an ID field, run-length indexes",
       [] {
         TTga t;
         t.type = 9, t.bits = 8, t.width = 3, t.entryBits = 15;
         t.id = Bytes(40, 'x');
         t.map = Cat({C16(0, 0, 31, false), C16(31, 31, 31, false)});
         t.pixels = {0x81, 1, 0x00, 0};
         return t;
       }(),
       {{clWhite, clWhite, blue}}},
      {"32-bit map entries carry alpha",
       [&] {
         TTga t;
         t.type = 1, t.bits = 8, t.width = 3, t.entryBits = 32;
         t.map = bgra;
         t.pixels = {0, 1, 2};
         return t;
       }(),
       {{red, halfBlue, clWhite}}},
      {"16-bit indexes",
       [] {
         TTga t;
         t.type = 1, t.bits = 16, t.width = 2, t.firstEntry = 300, t.entryBits = 24;
         t.map = {0, 0, 255, 255, 0, 0};
         t.pixels = {0x2D, 0x01, 0x2C, 0x01};
         return t;
       }(),
       {{blue, red}}},
      {"a true-colour file's colour map is skipped",
       [] {
         TTga t;
         t.width = 2, t.entryBits = 24;
         t.map = Bytes(30, 7);
         t.pixels = {0, 0, 255, 255, 0, 0};
         return t;
       }(),
       {{red, blue}}},
      {"16-bit grey with 8 alpha bits",
       [] {
         TTga t;
         t.type = 3, t.bits = 16, t.width = 3, t.descriptor = 0x28;
         t.pixels = {10, 255, 0, 0x80, 200, 0};
         return t;
       }(),
       {{Grey(10), Grey(127), clWhite}}},
      {"16-bit grey without alpha bits",
       [] {
         TTga t;
         t.type = 11, t.bits = 16, t.width = 3;
         t.pixels = {0x82, 60, 0};
         return t;
       }(),
       {{Grey(60), Grey(60), Grey(60)}}},
      {"32-bit without alpha bits or extension area: the fourth byte is alpha all the same",
       [&] {
         TTga t;
         t.bits = 32, t.width = 3;
         t.pixels = bgra;
         return t;
       }(),
       {{red, halfBlue, clWhite}}},
      {"extension area, attributes type 3: alpha",
       [&] {
         TTga t;
         t.bits = 32, t.width = 3, t.extensionType = 3;
         t.pixels = bgra;
         return t;
       }(),
       {{red, halfBlue, clWhite}}},
      {"extension area, attributes type 2: the alpha bits mean nothing",
       [&] {
         TTga t;
         t.bits = 32, t.width = 3, t.descriptor = 0x28, t.extensionType = 2;
         t.pixels = bgra;
         return t;
       }(),
       {{red, blue, green}}},
      {"extension area, attributes type 4: premultiplied alpha",
       [] {
         TTga t;
         t.bits = 32, t.width = 2, t.descriptor = 0x28, t.extensionType = 4;
         t.pixels = {0x40, 0, 0, 0x80, 0, 0, 0, 0};  // blue at half strength over half cover; nothing
         return t;
       }(),
       {{RGBColor(127, 127, 0xBF), clWhite}}},
      {"runs and raw packets go on into the next row",
       [] {
         TTga t;
         t.type = 10, t.width = 3, t.height = 2;
         t.pixels = {0x83, 0, 0, 255, 0x01, 255, 0, 0, 0, 255, 0};
         return t;
       }(),
       {{red, red, red}, {red, blue, green}}},
      {"bottom row first, right to left",
       [] {
         TTga t;
         t.type = 3, t.bits = 8, t.width = 2, t.height = 2, t.descriptor = 0x10;
         t.pixels = {1, 2, 3, 4};
         return t;
       }(),
       {{Grey(4), Grey(3)}, {Grey(2), Grey(1)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = Encode(c.tga);
    TBitmap b;
    try {
      b = Decode(file);
    } catch (const Exception& e) {
      ADD_FAILURE() << e.what();
      continue;
    }
    EXPECT_EQ(ColorRows(b), c.want);
  }
}

TEST(TgaReader, BrokenFilesFailWithAMessageAndLeaveTheRasterAlone) {
  const Bytes rle = ReadWholeFile(TestData("formats/tga/rgba32-rle.tga"));
  const Bytes raw = ReadWholeFile(TestData("formats/tga/pal24-id.tga"));
  TTga twoRows;
  twoRows.type = 10, twoRows.width = 2, twoRows.height = 2;
  twoRows.pixels = {0x81, 1, 2, 3};  // the second row's packet is missing
  TTga huge;
  huge.width = 65535, huge.height = 65535;
  TTga noMap;
  noMap.type = 1, noMap.bits = 8;
  noMap.pixels = {0};
  TTga cutMap;
  cutMap.type = 1, cutMap.bits = 8, cutMap.entryBits = 24;
  cutMap.map = {1, 2, 3};
  TTga wideIndex = cutMap;
  wideIndex.bits = 24;
  TTga noData = twoRows;
  noData.type = 0;
  TTga empty;
  empty.width = 0;

  auto cut = [](const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + long(n)); };
  Bytes cutMapBytes = Encode(cutMap);
  cutMapBytes.resize(cutMapBytes.size() - 2);  // inside the map
  struct Case {
    const char* name;
    Bytes file;
    const char* message;
  } cases[] = {
      {"header only", cut(raw, 17), "TGA image is not valid (no header)"},
      {"cut in the ID field", cut(raw, 25), "TGA image is not valid (data ends early)"},
      {"cut in the colour map", cutMapBytes, "TGA image is not valid (data ends early)"},
      {"uncompressed, last row cut", cut(raw, raw.size() - 5), "TGA image is not valid (data ends early)"},
      {"run-length, last packet cut", cut(rle, rle.size() - 2), "TGA image is not valid (data ends early)"},
      {"run-length, a row short", Encode(twoRows), "TGA image is not valid (data ends early)"},
      {"65535 x 65535", Encode(huge), "Out of system resources"},
      {"mapped without a map", Encode(noMap), "TGA image is not valid (no colour map)"},
      {"24-bit indexes", Encode(wideIndex), "TGA image is not valid (unsupported pixel depth)"},
      {"type 0, no image", Encode(noData), "TGA image is not valid (unknown image type)"},
      {"no columns", Encode(empty), "TGA image is not valid (empty image)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TBitmap b(2, 3);
    EXPECT_EQ(MessageOf([&] { DecodeTga(c.file.data(), c.file.size(), b); }), c.message);
    EXPECT_EQ(b.Width(), 2);
    EXPECT_EQ(b.Height(), 3);
  }
}
