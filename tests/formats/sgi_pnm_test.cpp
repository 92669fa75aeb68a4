// The SGI and portable-map readers: ImageMagick's files against ImageMagick's own decodes, layouts it
// does not write built here from the published layouts, and files made to break them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/fileio.h"
#include "formats/picture.h"
#include "formats/picture_rows.h"
#include "formats/pnm/pnm_image.h"
#include "formats/sgi/sgi_image.h"
#include "raster/raster.h"
#include "support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using TDecode = void (*)(const uint8_t*, size_t, TBitmap&);

// Gives the decoder's message, "(no error)" when it accepts the bytes, or a text no case expects
// when it threw after touching the bitmap. Every refusal case thus also checks that a failed read
// leaves the output empty. Only Exception is caught; another type would escape and fail the test.
std::string ErrorOf(TDecode decode, const Bytes& bytes) {
  TBitmap out;
  try {
    decode(bytes.data(), bytes.size(), out);
  } catch (const Exception& e) {
    if (!out.Empty()) return "(raster changed by a failed read)";
    return e.what();
  }
  return "(no error)";
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A literal's bytes, NULs included.
template <size_t N>
std::string Lit(const char (&s)[N]) {
  // N counts the literal's own closing NUL, so N - 1 drops that one and keeps those inside.
  // Building the string from the bare pointer would stop at the first NUL and lose raw pixels such
  // as "\x00\x01".
  return std::string(s, N - 1);
}

// ---- SGI files from planes ----------------------------------------------------------------------

uint32_t Be16(const Bytes& b, size_t at) { return uint32_t(b[at]) << 8 | b[at + 1]; }
// Overwrites two bytes that must already exist. The casts keep only the low 16 bits of v, which
// PutBe32 relies on when it passes the whole value for its lower half: 520 is stored as 0, 0, 2,
// 8.
void PutBe16(Bytes& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v >> 8);
  b[at + 1] = uint8_t(v);
}
void PutBe32(Bytes& b, size_t at, uint32_t v) {
  PutBe16(b, at, v >> 16);
  PutBe16(b, at + 2, v);
}
// Writes one sample or one run count, since both take the file's sample size. A size of 1 keeps
// only the low byte.
void AppendBe(Bytes& b, uint32_t v, int bytes) {
  if (bytes == 2) b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}

// An SGI image as samples: rows[z][y] is channel z's row y, counted from the bottom as stored.
struct TSgiPlanes {
  int width = 0;
  int bytes = 1;
  std::vector<std::vector<std::vector<uint32_t>>> rows;
  // Needs at least one channel; the first one's row count stands for all of them.
  int Height() const { return int(rows[0].size()); }
};

// The samples of a verbatim file: after the 512-byte header, each channel's rows bottom-up.
TSgiPlanes VerbatimPlanes(const Bytes& file) {
  // Nothing is checked here: the input has to be a complete verbatim file, as the sizes in its
  // header decide how far the loops read.
  TSgiPlanes p;
  p.bytes = file[3];
  p.width = int(Be16(file, 6));
  const int height = int(Be16(file, 8)), channels = int(Be16(file, 10));
  size_t at = 512;
  p.rows.assign(size_t(channels), std::vector<std::vector<uint32_t>>(size_t(height)));
  // One running offset serves all three loops, so channel, row, pixel must stay nested in the
  // order the file stores them.
  for (auto& channel : p.rows)
    for (auto& row : channel)
      for (int x = 0; x < p.width; ++x, at += size_t(p.bytes))
        row.push_back(p.bytes == 2 ? Be16(file, at) : file[at]);
  return p;
}

// A run-length row: repeats for three or more equal samples, copies between them, a zero count at the end.
Bytes EncodeRow(const std::vector<uint32_t>& row, int bytes) {
  Bytes out;
  size_t i = 0;
  // Length of the stretch of equal samples starting at a position inside the row. It stops at 127
  // because a count has seven bits; the eighth, 0x80, marks a copy.
  auto runAt = [&](size_t at) {
    size_t n = 1;
    while (at + n < row.size() && row[at + n] == row[at] && n < 127) ++n;
    return n;
  };
  while (i < row.size()) {
    const size_t run = runAt(i);
    // The row 10 10 10 20 30 becomes 3, 10, then 0x82, 20, 30, then 0. A pair of equal samples is
    // left to the copy below, so short repeats also appear inside copies.
    if (run >= 3) {
      AppendBe(out, uint32_t(run), bytes);
      AppendBe(out, row[i], bytes);
      i += run;
      continue;
    }
    // The copy grows until it holds 127 samples or a repeat of three begins. The run at i was just
    // found shorter than three, so n ends at 1 or more and the outer loop always moves on.
    size_t n = 0;
    while (i + n < row.size() && n < 127 && runAt(i + n) < 3) ++n;
    AppendBe(out, 0x80 | uint32_t(n), bytes);
    for (size_t k = 0; k < n; ++k) AppendBe(out, row[i + k], bytes);
    i += n;
  }
  // Written even when the counts have already filled the row, and as wide as a sample: two zero
  // bytes in a 16-bit file.
  AppendBe(out, 0, bytes);
  return out;
}

// Fields not set here stay zero, among them the 32-bit colour-map field at 104 that a refusal case
// sets to 3. Sizes are stored in 16 bits, so 65535 is the largest that survives. The arguments are
// not checked against each other, which lets tests build headers that contradict their data.
Bytes SgiHeader(int width, int height, int channels, int bytes, bool rle, int dimension = 3) {
  Bytes h(512, 0);
  PutBe16(h, 0, 474);
  h[2] = rle ? 1 : 0;
  h[3] = uint8_t(bytes);
  PutBe16(h, 4, uint32_t(dimension));
  PutBe16(h, 6, uint32_t(width));
  PutBe16(h, 8, uint32_t(height));
  PutBe16(h, 10, uint32_t(channels));
  PutBe32(h, 16, bytes == 2 ? 0xFFFF : 0xFF);
  return h;
}

// The file of the planes, verbatim or run-length; run-length rows are laid out last row first, so a
// reader that ignores the offset table reads them wrong.
Bytes SgiFile(const TSgiPlanes& p, bool rle) {
  const int channels = int(p.rows.size()), height = p.Height();
  // A single channel is declared with dimension 2, more with 3, so both kinds of header get read.
  Bytes file = SgiHeader(p.width, height, channels, p.bytes, rle, channels == 1 ? 2 : 3);
  if (!rle) {
    for (const auto& channel : p.rows)
      for (const auto& row : channel)
        for (uint32_t v : row) AppendBe(file, v, p.bytes);
    return file;
  }
  // Two tables of 32-bit entries follow the header, all offsets and then all lengths, with channel
  // z's row y at entry z * height + y. For 3 channels of 17 rows that is 51 entries: lengths start
  // at 512 + 204 = 716 and row data at 920.
  const size_t count = size_t(channels) * size_t(height);
  file.resize(512 + 8 * count);
  // The test and the decrement are one step because i is unsigned and could never fall below zero.
  for (size_t i = count; i-- > 0;) {
    const Bytes data = EncodeRow(p.rows[i / size_t(height)][i % size_t(height)], p.bytes);
    // The offset must be taken before the row is appended: the file's size at this moment is where
    // the row will start.
    PutBe32(file, 512 + 4 * i, uint32_t(file.size()));
    PutBe32(file, 512 + 4 * (count + i), uint32_t(data.size()));
    file.insert(file.end(), data.begin(), data.end());
  }
  return file;
}

TBitmap DecodeSgiBytes(const Bytes& b) {
  TBitmap out;
  DecodeSgi(b.data(), b.size(), out);
  return out;
}

// Passes the string's size along, so NULs in raw pixels reach the decoder. A refusal leaves as an
// exception for the caller.
TBitmap DecodePnmText(const std::string& s) {
  TBitmap out;
  DecodePnm(reinterpret_cast<const uint8_t*>(s.data()), s.size(), out);
  return out;
}

constexpr uint64_t kMiB = uint64_t(1) << 20;

}  // namespace

// Some extensions are in capitals to show that the lookup ignores case.
TEST(SgiPnm, ExtensionsTakeTheProgramsReaders) {
  const std::pair<const char*, const char*> cases[] = {
      {"sgi", "TSGIImage"}, {"RGB", "TSGIImage"}, {"rgba", "TSGIImage"},
      {"bw", "TSGIImage"},  {"pbm", "TPNMImage"}, {"PGM", "TPNMImage"},
      {"ppm", "TPNMImage"}, {"pnm", "TPNMImage"}, {"pam", "TPNMImage"},
  };
  for (const auto& c : cases) EXPECT_STREQ(NewGraphicForExtension(c.first)->ClassName(), c.second) << c.first;
}

// ---- SGI ----------------------------------------------------------------------------------------

TEST(SgiReader, ImageMagickFilesDecodeAsImageMagickDecodesThem) {
  // Files sharing a reference are the same picture stored in different ways, so run-length and
  // verbatim must give identical pixels.
  const std::pair<const char*, const char*> cases[] = {
      {"rgb-rle.sgi", "rgb"},         {"rgb-none.sgi", "rgb"},  {"rgba-rle.sgi", "rgba"},
      {"rgba-none.sgi", "rgba"},      {"grey-rle.sgi", "grey"}, {"grey-none.sgi", "grey"},
      {"rgb16.sgi", "rgb16"},         {"rgba16.sgi", "rgba16"}, {"grey16.sgi", "grey16"},
      {"greya-as-rgba.sgi", "greya"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    const TBitmap got = LoadPictureBitmap(TestData(std::string("formats/sgi/") + c.first));
    // Grey, 16-bit and alpha files alike come out as 24-bit colour.
    EXPECT_EQ(got.PixelFormat(), TPixelFormat::pf24bit);
    EXPECT_EQ(
        FirstDifference(got, ReadTestPpm(TestData(std::string("formats/sgi/") + c.second + ".ref.ppm"))),
        "");
  }
}

TEST(SgiReader, LayoutsImageMagickDoesNotWrite) {
  // The planes come from verbatim files ImageMagick wrote and are stored again in another layout,
  // so its own decodes still serve as the reference.
  const TSgiPlanes rgba16 = VerbatimPlanes(ReadWholeFile(TestData("formats/sgi/rgba16.sgi")));
  const TSgiPlanes rgba8 = VerbatimPlanes(ReadWholeFile(TestData("formats/sgi/rgba-none.sgi")));
  // Grey and alpha: the red and alpha channels of ImageMagick's grey picture written as four channels.
  TSgiPlanes greya = VerbatimPlanes(ReadWholeFile(TestData("formats/sgi/greya-as-rgba.sgi")));
  ASSERT_EQ(greya.rows[0], greya.rows[1]);  // the channels dropped are copies of the grey
  ASSERT_EQ(greya.rows[0], greya.rows[2]);
  // The end of the range is not included, so channels 1 and 2 go, leaving the grey and the alpha
  // that was channel 3.
  greya.rows.erase(greya.rows.begin() + 1, greya.rows.begin() + 3);
  struct Case {
    const char* name;
    Bytes file;
    const char* reference;
  } cases[] = {
      {"16-bit run-length RGBA", SgiFile(rgba16, true), "rgba16"},
      {"8-bit RGBA, rows in reverse order", SgiFile(rgba8, true), "rgba"},
      {"grey and alpha, verbatim", SgiFile(greya, false), "greya"},
      {"grey and alpha, run-length", SgiFile(greya, true), "greya"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FirstDifference(DecodeSgiBytes(c.file),
                              ReadTestPpm(TestData(std::string("formats/sgi/") + c.reference + ".ref.ppm"))),
              "");
  }
}

TEST(SgiReader, LongRunsAndSharedRowsMatchTheVerbatimFile) {
  // 350 wide: a repeat of 200 and a copy of 150, each longer than one count can hold.
  TSgiPlanes p;
  p.width = 350;
  p.bytes = 2;
  p.rows.assign(3, std::vector<std::vector<uint32_t>>(2, std::vector<uint32_t>(350)));
  // The left part is constant within a row and differs by channel and row, so a mixed-up row
  // shows. On the right neighbours differ by 211, which never forms a repeat. The encoder splits
  // the 200 into 127 + 73 and the 150 into 127 + 23.
  for (int z = 0; z < 3; ++z)
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 350; ++x)
        p.rows[size_t(z)][size_t(y)][size_t(x)] =
            x < 200 ? uint32_t(z * 9000 + y) : uint32_t(x * 211 + z) & 0xFFFF;
  const TBitmap verbatim = DecodeSgiBytes(SgiFile(p, false));
  EXPECT_EQ(FirstDifference(DecodeSgiBytes(SgiFile(p, true)), verbatim), "");
  // Sixteen bits scale to eight by 255 / 65535: 9000 gives 35.02 and 18000 gives 70.04.
  EXPECT_EQ(verbatim.PixelColor(0, 1), RGBColor(0, 35, 70));  // bottom row stored first: 0, 9000, 18000

  // Every row and channel of a grey 4 x 3 picture pointing at the same run-length data.
  Bytes shared = SgiHeader(4, 3, 1, 1, true, 2);
  // Three offsets and then three lengths make 24 bytes of tables, so the shared data starts at
  // 536. Its 5 bytes are the length given for each row.
  for (int i = 0; i < 3; ++i) {
    shared.resize(shared.size() + 4);
    PutBe32(shared, shared.size() - 4, 512 + 24);
  }
  for (int i = 0; i < 3; ++i) {
    shared.resize(shared.size() + 4);
    PutBe32(shared, shared.size() - 4, 5);
  }
  // 0x82 copies the two samples 10 and 20, and 0x02 repeats 30 twice, which makes the four pixels
  // of the row.
  shared.insert(shared.end(), {0x82, 10, 20, 0x02, 30});  // no closing zero: the row is full
  const TBitmap b = DecodeSgiBytes(shared);
  const TColor a = RGBColor(10, 10, 10), c = RGBColor(20, 20, 20), d = RGBColor(30, 30, 30);
  EXPECT_EQ(ColorRows(b), (TColorRows{{a, c, d, d}, {a, c, d, d}, {a, c, d, d}}));
}

TEST(SgiReader, DimensionsOneAndTwoReadOneChannel) {
  // Dimension 1 is one row and 2 one channel, whatever the sizes beside them say.
  Bytes one = SgiHeader(3, 5, 3, 1, false, 1);
  // Three bytes are all the data there is. Believing the 3 x 5 x 3 of the header would ask for 45
  // and end in a refusal.
  one.insert(one.end(), {0, 128, 255});
  const TBitmap row = DecodeSgiBytes(one);
  EXPECT_EQ(ColorRows(row), (TColorRows{{clBlack, RGBColor(128, 128, 128), clWhite}}));

  // The header claims three channels, which would need 12 bytes; the four given are enough only
  // when one channel is read.
  Bytes two = SgiHeader(2, 2, 3, 1, false, 2);
  two.insert(two.end(), {1, 2, 3, 4});  // bottom row 1 2, top row 3 4
  EXPECT_EQ(ColorRows(DecodeSgiBytes(two)),
            (TColorRows{{RGBColor(3, 3, 3), RGBColor(4, 4, 4)}, {RGBColor(1, 1, 1), RGBColor(2, 2, 2)}}));
}

TEST(SgiReader, RowClosedEarlyKeepsBlackAndClearPixels) {
  // RGBA 3 x 1: every channel's row gives its first pixel and closes; the rest is 0, clear on white.
  Bytes file = SgiHeader(3, 1, 4, 1, true);
  // Room for four offsets and four lengths, 16 bytes each, before the rows are appended.
  file.resize(512 + 32);
  for (int z = 0; z < 4; ++z) {
    PutBe32(file, 512 + 4 * size_t(z), uint32_t(file.size()));
    PutBe32(file, 512 + 16 + 4 * size_t(z), 3);
    // A repeat of one sample, then the closing zero: 3 bytes, as the length table says. The
    // channels give 0, 60, 120 and alpha 255, so the first pixel is opaque. The other two keep
    // alpha 0 and show the white behind them.
    file.insert(file.end(), {0x01, uint8_t(z == 3 ? 255 : 60 * z), 0x00});
  }
  EXPECT_EQ(ColorRows(DecodeSgiBytes(file)), (TColorRows{{RGBColor(0, 60, 120), clWhite, clWhite}}));
  // Without alpha the rest is black.
  file = SgiHeader(3, 1, 1, 1, true, 2);
  // One row needs one offset, at 512, and one length, at 516, so its data begins at 520.
  file.resize(512 + 8);
  PutBe32(file, 512, 520);
  PutBe32(file, 516, 3);
  file.insert(file.end(), {0x01, 90, 0x00});
  EXPECT_EQ(ColorRows(DecodeSgiBytes(file)), (TColorRows{{RGBColor(90, 90, 90), clBlack, clBlack}}));
}

TEST(SgiReader, RefusesBrokenFiles) {
  // Header faults are made in the verbatim file, table and run faults in the run-length one, so
  // that each case breaks one thing in a file that is otherwise whole.
  const Bytes good = ReadWholeFile(TestData("formats/sgi/rgb-none.sgi"));
  const Bytes rle = ReadWholeFile(TestData("formats/sgi/rgb-rle.sgi"));
  // The edits below write into the run-length tables, which are there only if the file really has
  // this storage.
  ASSERT_EQ(rle[2], 1);
  // The picture is 23 x 17 with three channels, so entry 50 is the last row. The length 0xFFFFFFF0
  // set there would wrap past zero if added in 32 bits to an offset of 16 or more. Setting entry 0
  // to 1 leaves that row only its first count byte.
  const size_t rows = 17 * 3, lengths = 512 + 4 * rows;
  // The first channel's bottom row of the run-length file: where its data is and how long.
  const size_t first =
      (size_t(rle[512]) << 24) | (size_t(rle[513]) << 16) | (size_t(rle[514]) << 8) | rle[515];
  // Takes the file by value, so an edit changes a copy and the next case starts from the unbroken
  // bytes.
  auto edit = [](Bytes b, const std::function<void(Bytes&)>& f) {
    f(b);
    return b;
  };
  struct Case {
    const char* name;
    Bytes file;
    const char* message;
  } cases[] = {
      {"empty", {}, "SGI image is not valid (no SGI header)"},
      {"header cut off", Bytes(good.begin(), good.begin() + 511), "SGI image is not valid (no SGI header)"},
      {"magic", edit(good, [](Bytes& b) { b[1] = 0xDB; }), "SGI image is not valid (no SGI header)"},
      {"storage 2", edit(good, [](Bytes& b) { b[2] = 2; }), "SGI image is not valid (storage)"},
      {"3 bytes a sample", edit(good, [](Bytes& b) { b[3] = 3; }),
       "SGI image is not valid (bytes per sample)"},
      {"dimension 0", edit(good, [](Bytes& b) { PutBe16(b, 4, 0); }), "SGI image is not valid (dimension)"},
      {"dimension 4", edit(good, [](Bytes& b) { PutBe16(b, 4, 4); }), "SGI image is not valid (dimension)"},
      {"width 0", edit(good, [](Bytes& b) { PutBe16(b, 6, 0); }), "SGI image is not valid (empty image)"},
      {"height 0", edit(good, [](Bytes& b) { PutBe16(b, 8, 0); }), "SGI image is not valid (empty image)"},
      {"no channels", edit(good, [](Bytes& b) { PutBe16(b, 10, 0); }),
       "SGI image is not valid (channel count)"},
      {"five channels", edit(good, [](Bytes& b) { PutBe16(b, 10, 5); }),
       "SGI image is not valid (channel count)"},
      {"colour map", edit(good, [](Bytes& b) { PutBe32(b, 104, 3); }),
       "SGI image is not valid (colour-map file)"},
      {"verbatim, a byte short", Bytes(good.begin(), good.end() - 1),
       "SGI image is not valid (file cut off)"},
      {"two bytes a sample: twice the data", edit(good, [](Bytes& b) { b[3] = 2; }),
       "SGI image is not valid (file cut off)"},
      {"tables cut off", Bytes(rle.begin(), rle.begin() + long(lengths + 4 * rows - 1)),
       "SGI image is not valid (run-length tables cut off)"},
      {"offset past the end", edit(rle, [&](Bytes& b) { PutBe32(b, 512 + 4 * 7, uint32_t(b.size() + 1)); }),
       "SGI image is not valid (run-length row outside the file)"},
      {"length past the end", edit(rle, [&](Bytes& b) { PutBe32(b, lengths + 4 * 50, 0xFFFFFFF0u); }),
       "SGI image is not valid (run-length row outside the file)"},
      {"a run past the row's end",
       edit(rle,
            [&](Bytes& b) {
              b[first] = 24;  // a repeat of 24 in a row of 23
              b[first + 1] = 0;
            }),
       "SGI image is not valid (run past the end of a row)"},
      {"a copy past the row's end", edit(rle, [&](Bytes& b) { b[first] = 0x80 | 24; }),
       "SGI image is not valid (run past the end of a row)"},
      {"row data ending before the row is full", edit(rle, [&](Bytes& b) { PutBe32(b, lengths, 1); }),
       "SGI image is not valid (run-length row cut off)"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(DecodeSgi, c.file), c.message) << c.name;
}

// Two kinds of refusal are told apart: sizes too large for any raster, and sizes that are allowed
// but that the file has no data for. The second must be found from the file's length before the
// raster is made.
TEST(SgiReader, HugeDeclaredSizesAreRefusedBeforeAllocating) {
  if (!AddressLimitsWork()) GTEST_SKIP() << "address-space limits do not work under the sanitizer";
  struct Case {
    const char* name;
    Bytes file;
    ChildEnd::Kind kind;
    const char* message;
  } cases[] = {
      {"65535 x 65535, header only", SgiHeader(65535, 65535, 3, 1, false), ChildEnd::OutOfResources,
       "Out of system resources"},
      {"65535 x 65535 run-length", SgiHeader(65535, 65535, 4, 2, true), ChildEnd::OutOfResources,
       "Out of system resources"},
      // Under the limit (750 MB of raster) but the file holds a header only: refused for that first.
      {"16000 x 16000 verbatim, no pixels", SgiHeader(16000, 16000, 3, 1, false), ChildEnd::OtherError,
       "SGI image is not valid (file cut off)"},
      {"16000 x 16000 run-length, no tables", SgiHeader(16000, 16000, 3, 1, true), ChildEnd::OtherError,
       "SGI image is not valid (run-length tables cut off)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A 16000 x 16000 raster at three bytes a pixel is far larger than the 64 MiB given here, so a
    // decoder that allocated before checking the file would not end with the "cut off" messages.
    const ChildEnd end = RunInChild([&] { DecodeSgiBytes(c.file); }, 64 * kMiB);
    EXPECT_EQ(end.kind, c.kind) << end.Describe();
    EXPECT_EQ(end.detail, c.message);
  }
}

// ---- Portable maps ------------------------------------------------------------------------------

TEST(PnmReader, ImageMagickFilesDecodeAsImageMagickDecodesThem) {
  // Plain, raw and PAM forms of one picture share a reference, so the encodings are also checked
  // against each other.
  const std::pair<const char*, const char*> cases[] = {
      {"rgb.ppm", "rgb"},       {"rgb-plain.ppm", "rgb"},
      {"rgb16.ppm", "rgb16"},   {"rgb16-plain.ppm", "rgb16"},
      {"grey.pgm", "grey"},     {"grey-plain.pgm", "grey"},
      {"grey16.pgm", "grey16"}, {"bw.pbm", "bw"},
      {"bw-plain.pbm", "bw"},   {"bw.pam", "bw"},
      {"rgba.pam", "rgba"},     {"rgba16.pam", "rgba16"},
      {"greya.pam", "greya"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    const TBitmap got = LoadPictureBitmap(TestData(std::string("formats/pnm/") + c.first));
    EXPECT_EQ(got.PixelFormat(), TPixelFormat::pf24bit);
    EXPECT_EQ(
        FirstDifference(got, ReadTestPpm(TestData(std::string("formats/pnm/") + c.second + ".ref.ppm"))),
        "");
  }
}

// Samples scale by 255 / maxval and halves go up: 500 of 1000 is 127.5 and gives 128, 5 of 6 is
// 212.5 and gives 213. Alpha is laid over white: blue at alpha 128 of 255 leaves 127 in red and
// green. Black at alpha 500 of 1000 gives 128; rounding the alpha to 128 first would give 127.
TEST(PnmReader, HandWrittenMaps) {
  auto grey = [](int v) { return RGBColor(v, v, v); };
  const TColor k = clBlack, w = clWhite;
  // Rows are listed top first, in the order a map stores them. In the 10-wide raw bitmap, A0 7F
  // gives the bits 10100000 01, and the six ones after them must not become pixels or start the
  // next row.
  struct Case {
    const char* name;
    std::string text;
    TColorRows rows;
  } cases[] = {
      {"plain bitmap, comments between rows",
       "P1\n# a comment\n3 2 # size\n1 0 1\n#\n0 1 0\n",
       {{k, w, k}, {w, k, w}}},
      {"plain bitmap, digits run together, comment in the pixels", "P1 4 1 01#x\n10", {{w, k, k, w}}},
      {"plain bitmap digit over 1 is ink, as ImageMagick reads it", "P1 2 1 2 0", {{k, w}}},
      {"raw bitmap, 10 wide: the row's last six bits are padding",
       Lit("P4\n10 2\n\xA0\x7F\x40\xC0"),
       {{k, w, k, w, w, w, w, w, w, k}, {w, k, w, w, w, w, w, w, k, k}}},
      {"comments glued to the header numbers", "P2#a\n2#b\n1#c\n1#d\n0 1", {{k, w}}},
      {"maxval 1", "P2 3 1 1 0 1 0", {{k, w, k}}},
      {"maxval 1000, halves round up", "P2 4 1 1000 0 500 2 1000", {{k, grey(128), grey(1), w}}},
      {"maxval 6: 5 is 212.5, to the nearest", "P2 1 1 6 5", {{grey(213)}}},
      {"plain samples over maxval count as maxval", "P2 3 1 10 11 70000 99999999999999999999", {{w, w, w}}},
      {"maxval 65535, plain", "P3 1 1 65535 65535 32768 257\n", {{RGBColor(255, 128, 1)}}},
      {"maxval 65535, raw big-endian",
       Lit("P5 3 1 65535\n\x01\x01\x80\x00\xFF\xFF"),
       {{grey(1), grey(128), w}}},
      {"maxval 1000, raw samples of two bytes",
       Lit("P6 1 1 1000\n\x01\xF4\x03\xE8\x00\x00"),
       {{RGBColor(128, 255, 0)}}},
      {"raw samples over maxval count as maxval", Lit("P5 3 1 100\n\x32\xC8\x64"), {{grey(128), w, w}}},
      {"a comment after maxval stands for the blank before raw pixels",
       "P5 2 1 255#c\nAB",
       {{grey(65), grey(66)}}},
      {"after the blank, # is a pixel", "P5 2 1 255\n#c", {{grey('#'), grey('c')}}},
      {"PAM black and white: 1 is white",
       Lit("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\n"
           "TUPLTYPE BLACKANDWHITE\nENDHDR\n\x00\x01"),
       {{k, w}}},
      {"PAM grey and alpha, maxval 1000, comments and blank lines",
       Lit("P7\n# made by hand\nMAXVAL 1000\n\nDEPTH 2\r\nWIDTH 2\n  HEIGHT   1  \nENDHDR\n"
           "\x03\xE8\x00\x00\x00\x00\x01\xF4"),
       {{w, grey(128)}}},
      {"PAM RGB and alpha",
       Lit("P7 WIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nENDHDR\n"
           "\xFF\x00\x00\xFF\x00\x00\xFF\x80"),
       {{RGBColor(255, 0, 0), RGBColor(127, 127, 255)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TBitmap b;
    // A refusal is reported as a failure of this case alone, and the remaining cases still run.
    try {
      b = DecodePnmText(c.text);
    } catch (const Exception& e) {
      ADD_FAILURE() << e.what();
      continue;
    }
    EXPECT_EQ(ColorRows(b), c.rows);
  }
}

// Rows are read in pieces of 65536 pixels: rows of two pieces and a bit, in every encoding, give the
// pixels their samples say, on the whole picture's path and by rows.
TEST(PnmReader, RowsLongerThanAPieceKeepEveryPixel) {
  // 131085 pixels: two full pieces and 13 more. The width is not a multiple of 8 either, so a
  // packed row ends in a byte with five pixels and three bits of padding.
  const int width = 2 * 65536 + 13;
  // Values stay below 251 and so fit a byte. Along a row they repeat every 251 pixels, and 65536
  // leaves a remainder of 25, so a piece read twice or skipped shows up as wrong values.
  auto sample = [](int x, int y, int c) { return (x * 7 + y * 31 + c * 101) % 251; };
  struct Case {
    const char* name;
    std::string header;
    int channels, bytes;  // bytes a sample; 0: plain text; -1: packed bits (-2 plain bits)
  } cases[] = {{"raw bitmap", "P4", 1, -1}, {"plain bitmap", "P1", 1, -2}, {"raw grey 16", "P5", 1, 2},
               {"raw colour", "P6", 3, 1},  {"plain colour", "P3", 3, 0}};
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Bitmaps have no maxval, so their header ends after the height. The single newline is the
    // blank that comes before raw pixels.
    std::string text = c.header + " " + std::to_string(width) + " 2" + (c.bytes < 0 ? "\n" : c.bytes == 2 ? " 65535\n" : " 255\n");
    std::vector<uint8_t> expected;  // blue, green, red
    for (int y = 0; y < 2; ++y) {
      uint8_t bits = 0;
      for (int x = 0; x < width; ++x) {
        uint8_t rgb[3];
        for (int ch = 0; ch < c.channels; ++ch) {
          const int v = sample(x, y, ch);
          if (c.bytes < 0) {
            // Turns the sample into a bit. A 1 is ink, which is black in P1 and P4.
            const bool ink = v % 3 == 0;
            rgb[0] = rgb[1] = rgb[2] = ink ? 0 : 255;
            if (c.bytes == -2) text += ink ? "1 " : "0 ";
            bits = uint8_t(bits << 1 | (ink ? 1 : 0));
            // A byte is written after eight pixels or at the row's end, where its bits move up to
            // the high end: the last x is 131084, x % 8 is 4, and the shift is 3. Clearing the
            // bits makes each row start on a new byte.
            if (c.bytes == -1 && (x % 8 == 7 || x == width - 1)) text += char(bits << (7 - x % 8)), bits = 0;
            continue;
          }
          rgb[ch] = uint8_t(v);
          if (c.bytes == 0) text += std::to_string(v) + " ";
          if (c.bytes == 1) text += char(v);
          if (c.bytes == 2) text += char(v), text += char(v);  // 257 v of 65535: v of 255
        }
        if (c.channels == 1 && c.bytes >= 0) rgb[1] = rgb[2] = rgb[0];
        // Expected pixels are blue, green, red, as the raster's rows hold them; a grey sample
        // fills all three.
        if (c.channels == 1) expected.insert(expected.end(), {rgb[0], rgb[0], rgb[0]});
        else expected.insert(expected.end(), {rgb[2], rgb[1], rgb[0]});
      }
    }
    const TBitmap whole = DecodePnmText(text);
    // Has to hold before the comparison below, which reads width * 3 bytes from each row.
    ASSERT_EQ(whole.Width(), width);
    for (int y = 0; y < 2; ++y)
      ASSERT_TRUE(std::equal(whole.Row(y), whole.Row(y) + size_t(width) * 3, expected.begin() + ptrdiff_t(y) * width * 3))
          << "row " << y;
    const std::string path = dir.file("wide.pnm");
    // Reading by rows opens a file by its path, so the same text goes to disk. Each case writes
    // over the same name; the previous reader is gone by then, as it lives only within one turn of
    // the loop.
    WriteFileAtomic(path, std::vector<uint8_t>(text.begin(), text.end()));
    std::unique_ptr<TPictureRows> rows = OpenPictureRows(path, TRowsRequest());
    ASSERT_TRUE(rows);
    std::vector<uint8_t> row(size_t(width) * 3);
    for (int y = 0; y < 2; ++y) {
      // Rows are asked for from the top down, each into the same buffer, and Finish is called
      // after the last.
      rows->ReadRow(y, row.data());
      ASSERT_TRUE(std::equal(row.begin(), row.end(), expected.begin() + ptrdiff_t(y) * width * 3)) << "row " << y;
    }
    rows->Finish();
  }
}

// The start of the message shows how far the reader got: PNM while the magic is unknown, then PBM,
// PGM, PPM or PAM for the kind it found. The spaces ending some plain maps make the file long
// enough for its samples, so the fault is found only when the numbers are read.
TEST(PnmReader, RefusesBrokenMaps) {
  struct Case {
    const char* name;
    std::string text;
    const char* message;
  } cases[] = {
      {"empty", "", "PNM image is not valid (no portable map header)"},
      {"not a map", "GIF89a", "PNM image is not valid (no portable map header)"},
      {"P8", "P8 1 1 255\n", "PNM image is not valid (no portable map header)"},
      {"magic glued to the width", "P61 1 255\nabc", "PPM image is not valid (no portable map header)"},
      {"width missing", "P2 x 1 255 0", "PGM image is not valid (width)"},
      {"height missing", "P1 1", "PBM image is not valid (height)"},
      {"maxval missing", "P3 1 1 # no maxval", "PPM image is not valid (maxval)"},
      {"width 0", "P2 0 1 255 ", "PGM image is not valid (empty image)"},
      {"maxval 0", "P2 1 1 0 0", "PGM image is not valid (maxval)"},
      {"maxval 65536", Lit("P5 1 1 65536\n\0\0"), "PGM image is not valid (maxval)"},
      {"raw, no blank after maxval", "P5 1 1 255x", "PGM image is not valid (no blank before the pixels)"},
      {"raw, nothing after maxval", "P5 1 1 255", "PGM image is not valid (no pixel data)"},
      {"raw, a byte short", "P6 2 1 255\nabcde", "PPM image is not valid (file cut off)"},
      {"raw 16-bit, a byte short", Lit("P5 2 1 65535\n\0\1\2"), "PGM image is not valid (file cut off)"},
      {"raw bitmap, a row short", "P4 9 2\n\xFF\x80\xFF", "PBM image is not valid (file cut off)"},
      {"plain, too short for its samples", "P2 2 1 255 7", "PGM image is not valid (file cut off)"},
      {"plain, a sample short", "P3 1 1 255 1 2    ", "PPM image is not valid (file cut off)"},
      {"plain, junk for a sample", "P2 2 1 255 1 x  ", "PGM image is not valid (not a number)"},
      {"plain, negative sample", "P2 2 1 255 1 -3  ", "PGM image is not valid (not a number)"},
      {"plain bitmap, junk for a bit", "P1 2 1 1 x", "PBM image is not valid (not a bit)"},
      {"PAM without ENDHDR", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\n",
       "PAM image is not valid (header cut off)"},
      {"PAM, unknown line", "P7\nWIDE 1\nENDHDR\n", "PAM image is not valid (unknown header line)"},
      {"PAM, no maxval", Lit("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nENDHDR\n\0"),
       "PAM image is not valid (maxval)"},
      {"PAM, no width", Lit("P7\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nENDHDR\n\0"),
       "PAM image is not valid (empty image)"},
      {"PAM, depth 5", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 5\nMAXVAL 255\nENDHDR\n12345",
       "PAM image is not valid (depth)"},
      {"PAM, junk after a value", "P7\nWIDTH 1 2\nENDHDR\n", "PAM image is not valid (header value)"},
      {"PAM, ENDHDR ending the file", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nENDHDR",
       "PAM image is not valid (no pixel data)"},
      {"PAM, a byte short", "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nENDHDR\nabcde",
       "PAM image is not valid (file cut off)"},
  };
  // Text copies the whole string, so the NUL samples made with Lit count towards the file's
  // length.
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(DecodePnm, Text(c.text)), c.message) << c.name;
}

// As with SGI, sizes beyond any raster and sizes the file cannot fill end differently. A plain
// bitmap needs at least one character a pixel, so 16000 x 16000 would take 256 million, and three
// digits can be refused by length alone.
TEST(PnmReader, HugeDeclaredSizesAreRefusedBeforeAllocating) {
  if (!AddressLimitsWork()) GTEST_SKIP() << "address-space limits do not work under the sanitizer";
  struct Case {
    const char* name;
    std::string text;
    ChildEnd::Kind kind;
    const char* message;
  } cases[] = {
      {"raw 65535 x 65535", "P6 65535 65535 255\nabc", ChildEnd::OutOfResources, "Out of system resources"},
      {"a width past 32 bits", "P5 99999999999 1 255\nabc", ChildEnd::OutOfResources,
       "Out of system resources"},
      {"PAM 100000 x 100000", "P7\nWIDTH 100000\nHEIGHT 100000\nDEPTH 4\nMAXVAL 255\nENDHDR\nabcd",
       ChildEnd::OutOfResources, "Out of system resources"},
      // Under the limit (750 MB of raster) but the file holds a few samples: refused for that first.
      {"raw 16000 x 16000, three bytes", "P6 16000 16000 255\nabc", ChildEnd::OtherError,
       "PPM image is not valid (file cut off)"},
      {"plain 16000 x 16000, three samples", "P3 16000 16000 255\n1 2 3\n", ChildEnd::OtherError,
       "PPM image is not valid (file cut off)"},
      {"plain bitmap 16000 x 16000, three bits", "P1 16000 16000\n101\n", ChildEnd::OtherError,
       "PBM image is not valid (file cut off)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The decode runs in a child process, so running out of memory there ends as a result to
    // compare and not as the end of the whole test program.
    const ChildEnd end = RunInChild([&] { DecodePnmText(c.text); }, 64 * kMiB);
    EXPECT_EQ(end.kind, c.kind) << end.Describe();
    EXPECT_EQ(end.detail, c.message);
  }
}
