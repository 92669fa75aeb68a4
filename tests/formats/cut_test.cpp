// The Dr. Halo CUT reader and its palette files: pictures ImageMagick decoded (kept under
// tests/data/formats/cut/), and pictures and palettes built here from the format's layout.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <functional>
#include <memory>

#include "format_fixtures.h"
#include "formats/cut/cut_image.h"
#include "formats/picture.h"
#include "support/test_support.h"

using namespace format_fixtures;

namespace {

// Packets: a repeat of v n times, and indexes as they are.
Bytes Rep(int n, uint8_t v) { return {uint8_t(0x80 | n), v}; }
Bytes Lit(const Bytes& v) {
  Bytes b = {uint8_t(v.size())};
  b.insert(b.end(), v.begin(), v.end());
  return b;
}

// The file: width, height, reserved 0; each line its byte count, its packets and (unless the last
// line is to go without) its end byte.
Bytes Cut(int w, int h, const std::vector<Bytes>& lines, bool lastEndByte = true, uint8_t endByte = 0) {
  Bytes b = {uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8), 0, 0};
  for (size_t i = 0; i < lines.size(); ++i) {
    Bytes body = lines[i];
    if (lastEndByte || i + 1 < lines.size()) body.push_back(endByte);
    b.push_back(uint8_t(body.size()));
    b.push_back(uint8_t(body.size() >> 8));
    b.insert(b.end(), body.begin(), body.end());
  }
  return b;
}

// A Dr. Halo palette file: "AH", version, size, type 10, sub-type 0, board, mode, highest index,
// largest red, green, blue, a name; then the triples, none across a 512-byte boundary.
Bytes HaloPalette(int highest, int maxR, int maxG, int maxB, const std::vector<std::array<int, 3>>& entries) {
  Bytes b = {'A', 'H', 0, 0, 0, 0, 10, 0, 0, 0, 0, 0};
  for (int v : {highest, maxR, maxG, maxB}) b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8));
  b.resize(40, 'x');
  for (const auto& e : entries) {
    if (b.size() % 512 > 506) b.resize(b.size() + 512 - b.size() % 512, 0);
    for (int v : e) b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8));
  }
  return b;
}

Bytes DropLast(Bytes b, size_t n) {
  b.resize(b.size() - n);
  return b;
}

TBitmap Decode(const Bytes& b, const std::vector<TColor>* palette = nullptr) {
  TBitmap out;
  DecodeCut(b.data(), b.size(), palette, out);
  return out;
}

// Palette entry i is (i, 255 - i, 7): every index shows which it was.
std::vector<TColor> Telltale() {
  std::vector<TColor> p;
  for (int i = 0; i < 256; ++i) p.push_back(RGBColor(i, 255 - i, 7));
  return p;
}

}  // namespace

TEST(CutReader, PicturesMatchImageMagicksDecode) {
  // Grey levels and cut runs without a palette; only indexes 0 and 1, shown black and white; 100
  // colours from a .pal file with 6-bit maxima, one entry moved to the next 512-byte block; indexes
  // past the palette's end, found under ".PAL".
  for (const char* name : {"grey-7x3", "bilevel-9x2", "palette-10x10", "beyond-4x1"}) {
    SCOPED_TRACE(name);
    const std::string base = TestData(std::string("formats/cut/") + name);
    const TBitmap expected = ReadTestPpm(base + ".ppm");
    ASSERT_FALSE(expected.Empty());
    EXPECT_EQ(FirstDifference(LoadPictureBitmap(base + ".cut"), expected), "");
  }
}

TEST(CutReader, PacketsPastTheLineEndAreCutAndShortLinesLeaveIndexZero) {
  const std::vector<TColor> p = Telltale();
  // The lines end in 0x80, a count of 0 with the high bit set, which ends a line as 0 does.
  const Bytes file =
      Cut(4, 4,
          {
              Cat({Rep(6, 9), Lit({1, 2})}),  // a repeat past the end; the literal after it is dropped
              Cat({Lit({1, 2, 3, 4, 0, 6}),
                   Rep(2, 8)}),  // a literal run past the end, its bytes used all the same
              Lit({7, 7}),       // a line that ends early
              Cat({Rep(2, 4), Rep(2, 5)}),
          },
          true, 0x80);
  TColorRows expected = {
      {p[9], p[9], p[9], p[9]}, {p[1], p[2], p[3], p[4]}, {p[7], p[7], p[0], p[0]}, {p[4], p[4], p[5], p[5]}};
  EXPECT_EQ(ColorRows(Decode(file, &p)), expected);
}

TEST(CutReader, TheLastLineMayGoWithoutItsEndByte) {
  EXPECT_EQ(ColorRows(Decode(Cut(2, 2, {Rep(2, 10), Lit({20, 30})}, false))),
            (TColorRows{{RGBColor(10, 10, 10), RGBColor(10, 10, 10)},
                        {RGBColor(20, 20, 20), RGBColor(30, 30, 30)}}));
  // But a short one may not: the file could have been cut there.
  EXPECT_EQ(MessageOf([] {
              Decode(Cut(2, 2, {Rep(2, 10), Lit({20})}, false));
            }),
            "CUT image is not valid (cut-off line)");
}

TEST(CutReader, WithoutAPaletteIndexesAreGreyOrBlackAndWhite) {
  struct Case {
    const char* name;
    Bytes line;
    bool palette;
    std::vector<TColor> row;
  } cases[] = {
      {"0 and 1 only", Lit({0, 1, 1}), false, {clBlack, clWhite, clWhite}},
      {"1 only", Rep(3, 1), false, {clWhite, clWhite, clWhite}},
      {"0, 1 and 2", Lit({0, 1, 2}), false, {clBlack, RGBColor(1, 1, 1), RGBColor(2, 2, 2)}},
      {"0 and 1 through a palette",
       Lit({0, 1, 1}),
       true,
       {RGBColor(0, 255, 7), RGBColor(1, 254, 7), RGBColor(1, 254, 7)}},
  };
  const std::vector<TColor> p = Telltale();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ColorRows(Decode(Cut(3, 1, {c.line}), c.palette ? &p : nullptr)), TColorRows{c.row});
  }
  // A 2 past the width of the line is not drawn, so it does not count.
  EXPECT_EQ(ColorRows(Decode(Cut(2, 1, {Cat({Lit({1, 0}), Rep(1, 2)})}))), (TColorRows{{clWhite, clBlack}}));
}

TEST(HaloPalette, ValuesAreScaledByTheFilesMaxima) {
  struct Case {
    const char* name;
    int maxR, maxG, maxB;
    std::array<int, 3> entry;
    TColor expected;
  } cases[] = {
      {"8-bit", 255, 255, 255, {0, 128, 255}, RGBColor(0, 128, 255)},
      {"6-bit, v * 255 / 63 rounded", 63, 63, 63, {1, 32, 62}, RGBColor(4, 130, 251)},
      {"each channel its own maximum", 63, 255, 15, {63, 63, 15}, RGBColor(255, 63, 255)},
      {"0 stands for 65535", 0, 0, 0, {65535, 32768, 128}, RGBColor(255, 128, 0)},
      {"values over the maximum are full", 100, 100, 100, {101, 65535, 50}, RGBColor(255, 255, 128)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes pal = HaloPalette(1, c.maxR, c.maxG, c.maxB, {c.entry, {0, 0, 0}});
    std::vector<TColor> colours;
    ASSERT_TRUE(ReadHaloPalette(pal.data(), pal.size(), colours));
    ASSERT_EQ(colours.size(), 2u);
    EXPECT_EQ(colours[0], c.expected);
  }
}

TEST(HaloPalette, EntriesSkipTheEndOfEach512ByteBlockAndStopAt256) {
  std::vector<std::array<int, 3>> entries;
  for (int i = 0; i < 300; ++i) entries.push_back({i % 256, 0, i / 256});
  const Bytes pal = HaloPalette(299, 255, 255, 255, entries);
  // Blocks of 78, 85 and 85 entries end 4, 2 and 2 bytes short of 512; entry 255 ends at 1584.
  ASSERT_EQ(pal.size(), 40 + 300 * 6 + 4 + 2 + 2u);
  std::vector<TColor> colours;
  ASSERT_TRUE(ReadHaloPalette(pal.data(), pal.size(), colours));
  ASSERT_EQ(colours.size(), 256u);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(colours[size_t(i)], RGBColor(i, 0, 0)) << i;
  // The entries past 255 are never wanted, so the file may end after entry 255, but not before.
  EXPECT_TRUE(ReadHaloPalette(pal.data(), 1584, colours));
  std::vector<TColor> kept = {clRed};
  EXPECT_FALSE(ReadHaloPalette(pal.data(), 1583, kept));
  EXPECT_FALSE(ReadHaloPalette(pal.data(), 512 + 5, kept));  // entry 78, moved to 512, cut short
  EXPECT_EQ(kept, std::vector<TColor>{clRed});
}

TEST(HaloPalette, WhatIsNotAPaletteIsRefused) {
  const Bytes good = HaloPalette(2, 63, 63, 63, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
  } cases[] = {
      {"another magic", [](Bytes& b) { b[1] = 'X'; }},
      {"a header cut short", [](Bytes& b) { b.resize(39); }},
      {"an entry cut short", [](Bytes& b) { b.pop_back(); }},
      {"a highest index of 0", [](Bytes& b) { b[12] = 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes b = good;
    c.damage(b);
    std::vector<TColor> colours;
    EXPECT_FALSE(ReadHaloPalette(b.data(), b.size(), colours));
    EXPECT_TRUE(colours.empty());
  }
}

TEST(CutReader, ThePaletteFileIsFoundBesideThePictureWhateverItsLetterCase) {
  struct Case {
    const char* picture;
    std::vector<const char*> files;
    const char* found;  // "" for none
  } cases[] = {
      {"pic.cut", {"pic.pal"}, "pic.pal"},
      {"pic.cut", {"pic.PAL"}, "pic.PAL"},
      {"pic.cut", {"PIC.Pal"}, "PIC.Pal"},
      {"PIC.CUT", {"pic.pal"}, "pic.pal"},
      {"pic.cut", {"PIC.PAL", "pic.Pal", "pic.PAL"}, "pic.PAL"},  // the picture's own base name first
      {"pic.cut", {"PIC.pal", "Pic.PAL"}, "PIC.pal"},             // then by byte order
      {"pic.cut", {"pic.pal.bak", "pic.cut.pal", "other.pal", "pic"}, ""},
      {"a.b.cut", {"a.b.pal", "a.pal"}, "a.b.pal"},  // only the last extension goes
      {"noext", {"noext.pal"}, "noext.pal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.picture) + " " +
                 ::testing::PrintToString(std::vector<std::string>(c.files.begin(), c.files.end())));
    TempDir dir;
    for (const char* f : c.files) Spit(dir.file(f), "x");
    EXPECT_EQ(FindCutPalette(dir.file(c.picture)), *c.found ? dir.file(c.found) : std::string());
  }
}

TEST(CutReader, APaletteFileThatCannotBeUsedLeavesGreyLevels) {
  const Bytes picture = Cut(3, 1, {Lit({0, 100, 200})});
  const TColorRows grey = {{clBlack, RGBColor(100, 100, 100), RGBColor(200, 200, 200)}};
  const Bytes good = HaloPalette(255, 255, 255, 255, std::vector<std::array<int, 3>>(256, {{9, 9, 9}}));
  struct Case {
    const char* name;
    std::function<void(const std::string& palPath)> make;
    bool grey;
  } cases[] = {
      {"a good palette", [&](const std::string& p) { WriteBytes(p, good); }, false},
      {"no palette", [](const std::string&) {}, true},
      {"another magic",
       [&](const std::string& p) {
         Bytes b = good;
         b[0] = 'B';
         WriteBytes(p, b);
       },
       true},
      {"cut short", [&](const std::string& p) { WriteBytes(p, Bytes(good.begin(), good.begin() + 100)); },
       true},
      {"empty", [](const std::string& p) { WriteBytes(p, {}); }, true},
      {"a folder", [](const std::string& p) { ::mkdir(p.c_str(), 0755); }, true},
      {"larger than a palette can be",
       [&](const std::string& p) {
         Bytes b = good;
         b.resize(size_t(kMaxHaloPaletteBytes) + 1, 0);
         WriteBytes(p, b);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteBytes(dir.file("x.cut"), picture);
    c.make(dir.file("x.pal"));
    const TColorRows rows = ColorRows(LoadPictureBitmap(dir.file("x.cut")));
    if (c.grey)
      EXPECT_EQ(rows, grey);
    else
      EXPECT_EQ(rows, (TColorRows{{RGBColor(9, 9, 9), RGBColor(9, 9, 9), RGBColor(9, 9, 9)}}));
  }
}

TEST(CutReader, IsAPictureLikeTheOtherRasterFormats) {
  TempDir dir;
  const Bytes picture = Cut(2, 1, {Lit({5, 6})});
  WriteBytes(dir.file("x.Cut"), picture);
  WriteBytes(dir.file("x.pal"),
             HaloPalette(6, 255, 255, 255, std::vector<std::array<int, 3>>(7, {{1, 2, 3}})));
  TPicture holder;
  holder.LoadFromFile(dir.file("x.Cut"));
  ASSERT_NE(holder.Graphic(), nullptr);
  EXPECT_STREQ(holder.Graphic()->ClassName(), "TCUTImage");
  EXPECT_EQ(holder.Width(), 2);
  // The picture keeps its own file's bytes, not the palette's, and writes them back as they were.
  const std::vector<uint8_t>* kept = PictureFileBytes(*holder.Graphic());
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(*kept, picture);
  holder.SaveToFile(dir.file("copy.cut"));
  EXPECT_EQ(ReadWholeFile(dir.file("copy.cut")), picture);
  std::unique_ptr<TGraphic> copy = holder.Graphic()->Clone();
  const TBitmap b = TakePictureBitmap(*copy);
  EXPECT_EQ(ColorRows(b), (TColorRows{{RGBColor(1, 2, 3), RGBColor(1, 2, 3)}}));
  // A broken picture names its file.
  WriteBytes(dir.file("bad.cut"), {1, 0, 1, 0, 0});
  try {
    LoadPictureBitmap(dir.file("bad.cut"));
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "CUT image is not valid (cut-off header)");
    EXPECT_EQ(e.Path(), dir.file("bad.cut"));
  }
}

TEST(CutReader, BrokenFilesAreRefused) {
  struct Case {
    const char* name;
    Bytes file;
  } cases[] = {
      {"a header cut short", {3, 0, 1, 0, 0}},
      {"no width", Cut(0, 1, {Lit({1})})},
      {"no height", Cut(1, 0, {})},
      {"a line's count missing", Cut(1, 2, {Lit({1})})},
      {"a line's count cut short", Cat({Cut(1, 2, {Lit({1})}), Bytes{2}})},
      {"a literal cut short", DropLast(Cut(3, 1, {Lit({1, 2, 3})}), 2)},
      {"a repeat without its index", Cat({Cut(3, 1, {}), Bytes{4, 0, 0x83}})},
      {"lines missing", Cut(3, 3, {Rep(3, 1)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TBitmap out = RandomBitmap(2, 2, 1);
    const std::string m = MessageOf([&] { DecodeCut(c.file.data(), c.file.size(), nullptr, out); });
    EXPECT_EQ(m.rfind("CUT image is not valid (", 0), 0u) << m;
    EXPECT_EQ(out.Width(), 2);  // left as it was
  }
  // Every cut of a picture fails but the one that only drops the last end byte.
  const Bytes good = Cut(5, 3, {Cat({Rep(3, 1), Lit({2, 3})}), Rep(5, 4), Cat({Lit({5, 6, 7}), Rep(2, 8)})});
  for (size_t n = 0; n + 1 < good.size(); ++n) {
    TBitmap out;
    const std::string m = MessageOf([&] { DecodeCut(good.data(), n, nullptr, out); });
    ASSERT_EQ(m.rfind("CUT image is not valid (", 0), 0u) << n << ": " << m;
  }
  EXPECT_NO_THROW(Decode(Bytes(good.begin(), good.end() - 1)));
}

TEST(CutReader, SizesOverTheLimitAreRefusedBeforeTheLinesAreRead) {
  const Bytes b = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0};
  TBitmap out;
  EXPECT_EQ(MessageOf([&] { DecodeCut(b.data(), b.size(), nullptr, out); }), "Out of system resources");
  EXPECT_TRUE(out.Empty());
}

TEST(CutReader, AFileClaimingMoreLinesThanItHoldsFailsCheaply) {
  if (!AddressLimitsWork()) GTEST_SKIP() << "address-space limits do not work under the sanitizer";
  // 16000 x 16000 is under the limit (a 730 MB raster), but only a few lines are there.
  Bytes b = Cut(16000, 16000, {Rep(127, 1), Rep(127, 2), Rep(127, 3)});
  ChildEnd end = RunInChild(
      [&] {
        TBitmap out;
        DecodeCut(b.data(), b.size(), nullptr, out);
      },
      uint64_t(32) << 20);
  EXPECT_EQ(end.kind, ChildEnd::OtherError) << end.Describe();
  EXPECT_EQ(end.detail, "CUT image is not valid (cut-off line)");
}
