// HEIC and AVIF reading through libheif: files written during the test by the encoders the set-up
// installs (heif-enc, avifenc) from pictures made here, files patched by hand for what no encoder
// writes, and the refusals.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/fileio.h"
#include "formats/byte_sink.h"
#include "formats/heif/heif_image.h"
#include "formats/picture.h"
#include "formats/picture_rows.h"
#include "formats/png/png_writer.h"
#include "support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Runs an encoder of the set-up; false (with the command in the failure) when it fails or is missing.
::testing::AssertionResult Encode(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "failed: " << command << " (scripts/setup.sh installs the encoders)";
}

// A smooth picture with a square of its own colour in each corner, so that any turn or mirror shows,
// and odd sides, which chroma subsampling has to round.
TBitmap SourcePicture(int w = 67, int h = 45) {
  TBitmap b(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = b.Row(y) + 3 * x;
      p[0] = uint8_t(60 + 120 * y / h), p[1] = uint8_t(40 + 150 * x / w), p[2] = uint8_t(200 - 100 * (x + y) / (w + h));
      const bool left = x < 12, top = y < 12, right = x >= w - 12, bottom = y >= h - 12;
      uint32_t c = 0;
      if (left && top) c = 0xFF2020;
      if (right && top) c = 0x20C020;
      if (left && bottom) c = 0x2020FF;
      if (right && bottom) c = 0xF0F020;
      if (c) p[2] = uint8_t(c >> 16), p[1] = uint8_t(c >> 8), p[0] = uint8_t(c);
    }
  return b;
}

void WritePngFile(const std::string& path, const TBitmap& picture) {
  TMemorySink sink;
  WritePng(picture, nullptr, sink);
  WriteFileAtomic(path, sink.bytes);
}

// An 8-bit RGBA PNG (the program's writer has no alpha): pixels are red, green, blue, alpha.
void WriteRgbaPng(const std::string& path, int w, int h, const Bytes& rgba) {
  Bytes raw;
  for (int y = 0; y < h; ++y) {
    raw.push_back(0);
    raw.insert(raw.end(), rgba.begin() + size_t(y) * w * 4, rgba.begin() + size_t(y + 1) * w * 4);
  }
  uLongf packedSize = compressBound(uLong(raw.size()));
  Bytes packed(packedSize);
  compress(packed.data(), &packedSize, raw.data(), uLong(raw.size()));
  packed.resize(packedSize);
  Bytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  auto chunk = [&](const char* type, const Bytes& body) {
    const uint32_t n = uint32_t(body.size());
    for (int s : {24, 16, 8, 0}) file.push_back(uint8_t(n >> s));
    Bytes typed(type, type + 4);
    typed.insert(typed.end(), body.begin(), body.end());
    file.insert(file.end(), typed.begin(), typed.end());
    const uint32_t crc = uint32_t(crc32(0, typed.data(), uInt(typed.size())));
    for (int s : {24, 16, 8, 0}) file.push_back(uint8_t(crc >> s));
  };
  Bytes ihdr;
  for (uint32_t v : {uint32_t(w), uint32_t(h)})
    for (int s : {24, 16, 8, 0}) ihdr.push_back(uint8_t(v >> s));
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  chunk("IHDR", ihdr);
  chunk("IDAT", packed);
  chunk("IEND", {});
  WriteFileAtomic(path, file);
}

TBitmap Decode(const Bytes& file) {
  TBitmap b;
  DecodeHeif(file.data(), file.size(), b);
  return b;
}

struct TDifference {
  int worst = -1;      // the largest difference of one channel, -1 when the sizes differ
  double mean = 0.0;   // the mean over every channel
};

TDifference Compare(const TBitmap& got, const TBitmap& want) {
  TDifference d;
  if (got.Width() != want.Width() || got.Height() != want.Height()) return d;
  d.worst = 0;
  uint64_t sum = 0;
  for (int y = 0; y < want.Height(); ++y)
    for (int x = 0; x < 3 * want.Width(); ++x) {
      const int diff = std::abs(int(got.Row(y)[x]) - int(want.Row(y)[x]));
      d.worst = std::max(d.worst, diff);
      sum += uint64_t(diff);
    }
  d.mean = double(sum) / (3.0 * want.Width() * want.Height());
  return d;
}

// The picture turned a quarter anticlockwise (irot 1), and mirrored top to bottom after that (imir 0).
TBitmap TurnedLeft(const TBitmap& b, bool thenFlipped) {
  TBitmap t(b.Height(), b.Width());
  for (int y = 0; y < t.Height(); ++y)
    for (int x = 0; x < t.Width(); ++x) {
      const int sy = x, sx = b.Width() - 1 - (thenFlipped ? t.Height() - 1 - y : y);
      std::memcpy(t.Row(y) + 3 * x, b.Row(sy) + 3 * sx, 3);
    }
  return t;
}

// Every box of the type (found by its name, as the small files here hold no such bytes elsewhere)
// changed by patch, which gets the offset of the box's type.
void PatchBoxes(Bytes& file, const char* type, const std::function<void(size_t)>& patch) {
  int found = 0;
  for (size_t at = 4; at + 4 <= file.size(); ++at)
    if (std::memcmp(file.data() + at, type, 4) == 0) patch(at), ++found;
  ASSERT_GT(found, 0) << type;
}

void PutBe32(Bytes& file, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) file[at + i] = uint8_t(v >> (24 - 8 * i));
}

// Every row of the row reader for the file, as a raster.
TBitmap ReadByRows(const std::string& path, uint64_t* held = nullptr) {
  std::unique_ptr<TPictureRows> rows = OpenPictureRows(path, TRowsRequest{});
  if (!rows) throw std::runtime_error("no row reader for " + path);
  EXPECT_EQ(rows->Orientation(), 1);
  if (held) *held = rows->HeldBytes();
  TBitmap b(rows->Width(), rows->Height());
  for (int y = 0; y < b.Height(); ++y) rows->ReadRow(y, b.Row(y));
  rows->Finish();
  return b;
}

class HeifReader : public ::testing::Test {
 protected:
  void SetUp() override {
    source_ = SourcePicture();
    WritePngFile(dir_.file("source.png"), source_);
  }
  std::string Path(const std::string& name) const { return dir_.file(name); }
  // The source encoded by command, in which %s stands for the source and %o for the output.
  Bytes Made(const std::string& name, std::string command, const std::string& input = "source.png") {
    command.replace(command.find("%s"), 2, "'" + Path(input) + "'");
    command.replace(command.find("%o"), 2, "'" + Path(name) + "'");
    EXPECT_TRUE(Encode(command));
    return ReadWholeFile(Path(name));
  }

  TempDir dir_;
  TBitmap source_;
};

// Lossless files give the source back; lossy ones (what phones write: 4:2:0, the picture as a grid
// of tiles) stay close to it, save at the corner squares' sharp edges, which the halved chroma blurs.
TEST_F(HeifReader, DecodedPicturesAreTheSource) {
  struct Case {
    const char* name;
    const char* command;
    int worst;  // over the whole picture when lossless, else at the corners' and the picture's middles
    double mean;
  };
  const Case cases[] = {
      {"lossless.avif", "avifenc -l -s 9 %s %o", 0, 0.0},
      {"lossless.heic", "heif-enc -L -p chroma=444 --matrix_coefficients=0 -o %o %s", 1, 0.5},
      {"lossy.heic", "heif-enc -q 90 -o %o %s", 12, 4.0},
      {"lossy.AVIF", "avifenc -s 9 --min 8 --max 16 %s %o", 12, 4.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TBitmap got = Decode(Made(c.name, c.command));
    const TDifference d = Compare(got, source_);
    ASSERT_GE(d.worst, 0) << "the size differs";
    EXPECT_LE(d.mean, c.mean);
    if (c.mean == 0.0 || std::strstr(c.name, "lossless")) {
      EXPECT_LE(d.worst, c.worst);
    } else {
      const int w = source_.Width(), h = source_.Height();
      for (const auto& [x, y] : {std::pair{6, 6}, {w - 7, 6}, {6, h - 7}, {w - 7, h - 7}, {w / 2, h / 2}})
        for (int k = 0; k < 3; ++k)
          EXPECT_LE(std::abs(got.Row(y)[3 * x + k] - source_.Row(y)[3 * x + k]), c.worst) << x << "," << y;
    }
    // Through the registry by its extension, any letter case.
    EXPECT_TRUE(SamePixels(LoadPictureBitmap(Path(c.name)), got));
  }
}

TEST_F(HeifReader, TheFilesTurnAndMirrorAreApplied) {
  // avifenc writes both properties.
  const TBitmap avif = Decode(Made("turned.avif", "avifenc -l -s 9 --irot 1 --imir 0 %s %o"));
  EXPECT_EQ(FirstDifference(avif, TurnedLeft(source_, true)), "");
  // heif-enc writes neither (nor takes a JPEG's orientation tag over): its pixel-depth property, the
  // same size, is turned into a rotation by hand.
  Bytes heic = Made("turned.heic", "heif-enc -L -p chroma=444 --matrix_coefficients=0 -o %o %s");
  PatchBoxes(heic, "pixi", [&](size_t at) {
    std::memcpy(&heic[at], "irot", 4);
    heic[at + 4] = 1;
  });
  const TDifference d = Compare(Decode(heic), TurnedLeft(source_, false));
  EXPECT_GE(d.worst, 0) << "not turned";
  EXPECT_LE(d.worst, 1);
}

// A sheet shows them upright, through the row reader and through the whole picture (--fill).
TEST_F(HeifReader, TurnedFilesAreUprightOnTheSheet) {
  Made("turned.avif", "avifenc -l -s 9 --irot 1 --imir 0 %s %o");
  TurnedLeft(source_, true).SaveToFile(Path("upright.bmp"));
  for (bool fill : {false, true}) {
    SCOPED_TRACE(fill ? "whole" : "by rows");
    TBitmap sheets[2];
    for (int k = 0; k < 2; ++k) {
      std::vector<std::string> args = {"make", "--no-number", "--size", "80", "-o", Path("sheet.bmp"),
                                       Path(k ? "upright.bmp" : "turned.avif")};
      if (fill) args.insert(args.begin() + 1, "--fill");
      const TRun run = RunZemplo(args);
      ASSERT_EQ(run.code, 0) << run.err;
      sheets[k].LoadFromFile(Path("sheet.bmp"));
    }
    EXPECT_EQ(FirstDifference(sheets[0], sheets[1]), "");
  }
}

TEST_F(HeifReader, ThePrimaryPictureIsReadNotTheThumbnail) {
  const Bytes file = Made("thumb.heic", "heif-enc -t 16 -L -p chroma=444 --matrix_coefficients=0 -o %o %s");
  const TDifference d = Compare(Decode(file), source_);
  EXPECT_GE(d.worst, 0) << "the size differs";
  EXPECT_LE(d.worst, 1);
}

// Straight alpha and premultiplied alpha are put on white.
TEST_F(HeifReader, AlphaIsPutOnWhite) {
  const int w = 9, h = 5;
  Bytes rgba;
  TBitmap straight(w, h), premultiplied(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int r = 20 * x, g = 200 - 30 * y, b = 90, a = std::min(255, 32 * x + 10 * y);
      rgba.insert(rgba.end(), {uint8_t(r), uint8_t(g), uint8_t(b), uint8_t(a)});
      uint8_t* s = straight.Row(y) + 3 * x;
      uint8_t* p = premultiplied.Row(y) + 3 * x;
      int k = 2;
      for (int c : {r, g, b}) {
        s[k] = uint8_t((c * a + 255 * (255 - a) + 127) / 255);
        p[k] = uint8_t(std::min(255, (c * a + 127) / 255 + 255 - a));
        --k;
      }
    }
  WriteRgbaPng(Path("alpha.png"), w, h, rgba);
  const TBitmap got = Decode(Made("alpha.avif", "avifenc -l -s 9 %s %o", "alpha.png"));
  EXPECT_EQ(FirstDifference(got, straight), "");
  const TDifference d = Compare(Decode(Made("premultiplied.avif", "avifenc -l -s 9 -p %s %o", "alpha.png")),
                                premultiplied);
  EXPECT_GE(d.worst, 0);
  EXPECT_LE(d.worst, 1);  // the encoder's rounding of the premultiplied colours
}

TEST_F(HeifReader, TheRowReaderGivesTheWholePicturesPixels) {
  Made("lossy.heic", "heif-enc -q 80 -o %o %s");
  Made("turned.avif", "avifenc -s 9 --irot 3 --imir 1 %s %o");
  WriteRgbaPng(Path("alpha.png"), 2, 1, {10, 20, 30, 40, 200, 100, 0, 255});
  Made("alpha.HEIC", "heif-enc -q 70 -o %o %s", "alpha.png");
  for (const char* name : {"lossy.heic", "turned.avif", "alpha.HEIC"}) {
    SCOPED_TRACE(name);
    uint64_t held = 0;
    const TBitmap rows = ReadByRows(Path(name), &held);
    const TBitmap whole = Decode(ReadWholeFile(Path(name)));
    EXPECT_EQ(FirstDifference(rows, whole), "");
    EXPECT_GE(held, uint64_t(whole.Width()) * uint64_t(whole.Height()) * 3);
  }
}

// Claims over the pixel limit, and sides over libheif's own limit, are refused before anything is
// decoded (the patched files' data is of the real, small size, so decoding would fail otherwise).
TEST_F(HeifReader, SizesOverTheLimitAreRefusedBeforeDecoding) {
  const Bytes heic = Made("small.heic", "heif-enc -q 50 -o %o %s");
  const Bytes avif = Made("small.avif", "avifenc -s 9 %s %o");
  struct Case {
    const char* name;
    const Bytes* file;
    uint32_t width, height;
  };
  const Case cases[] = {
      {"big.heic", &heic, 16385, 16384},   // a column more than 2^28 pixels
      {"big.avif", &avif, 30000, 20000},
      {"wide.heic", &heic, 40000, 2},      // a side over libheif's limit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = *c.file;
    PatchBoxes(file, "ispe", [&](size_t at) {
      PutBe32(file, at + 8, c.width);
      PutBe32(file, at + 12, c.height);
    });
    TBitmap out = SourcePicture(3, 3);
    EXPECT_EQ(MessageOf([&] { DecodeHeif(file.data(), file.size(), out); }), "Out of system resources");
    EXPECT_EQ(out.Width(), 3);  // left as it was
    WriteFileAtomic(Path(c.name), file);
    EXPECT_EQ(MessageOf([&] { OpenPictureRows(Path(c.name), TRowsRequest{}); }), "Out of system resources");
  }
}

// Files libheif cannot read fail with its reason, and the sheet names the file.
TEST_F(HeifReader, BrokenFilesFailWithLibheifsReason) {
  const Bytes heic = Made("good.heic", "heif-enc -q 50 -o %o %s");
  Bytes cutData(heic.begin(), heic.end() - 40);
  Bytes cutBoxes(heic.begin(), heic.begin() + 120);
  Bytes metaTooLong = heic;
  PatchBoxes(metaTooLong, "meta", [&](size_t at) { PutBe32(metaTooLong, at - 4, 0x7FFFFF00u); });
  Bytes noCodecBox = heic;
  PatchBoxes(noCodecBox, "hvcC", [&](size_t at) { std::memcpy(&noCodecBox[at], "xyzC", 4); });
  // A coding libheif does not know: it takes such items for no picture at all.
  Bytes unknownCoding = Made("av1.avif", "avifenc -s 9 %s %o");
  PatchBoxes(unknownCoding, "av01", [&](size_t at) { std::memcpy(&unknownCoding[at], "xyz1", 4); });
  struct Case {
    const char* name;
    const Bytes* file;
    const char* reason;  // part of libheif's message
  };
  const Bytes text = {'n', 'o', 't', ' ', 'H', 'E', 'I', 'F'};
  const Case cases[] = {
      {"text.heic", &text, "No 'ftyp' box"},
      {"cut-data.heic", &cutData, "Unexpected end of file"},
      {"cut-boxes.heic", &cutBoxes, "Invalid input"},
      {"meta-too-long.heic", &metaTooLong, "Invalid input"},
      {"no-codec-box.heic", &noCodecBox, "No 'hvcC' box"},
      {"unknown-coding.avif", &unknownCoding, "references a non-existing image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileAtomic(Path(c.name), *c.file);
    TBitmap out;
    const std::string message = MessageOf([&] { DecodeHeif(c.file->data(), c.file->size(), out); });
    EXPECT_EQ(message.rfind("HEIF image is not valid (", 0), 0u) << message;
    EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    EXPECT_TRUE(out.Empty());
    // The row reader fails alike, at the latest on its first row.
    EXPECT_EQ(MessageOf([&] { ReadByRows(Path(c.name)); }), message);
    // The sheet names the file, by rows and whole (--fill).
    for (bool fill : {false, true}) {
      std::vector<std::string> args = {"make", "--no-number", "-o", Path("sheet.bmp"), Path(c.name)};
      if (fill) args.insert(args.begin() + 1, "--fill");
      const TRun run = RunZemplo(args);
      EXPECT_EQ(run.code, 1);
      EXPECT_NE(run.err.find(Path(c.name)), std::string::npos) << run.err;
      EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
    }
  }
}

}  // namespace

namespace {

// Grids of tiles (what phones write for big pictures), read by rows a band of tiles at a time: the
// same bytes as libheif's whole decoding, whatever the turn, mirror, crop, chroma and depth.
class HeifGrid : public HeifReader {
 protected:
  void SetUp() override {
    source_ = SourcePicture(192, 128);
    WritePngFile(dir_.file("source.png"), source_);
  }
  // Compares the row reader with the whole decoding; the most the row reader holds.
  uint64_t ExpectRowsAreTheWhole(const std::string& name) {
    uint64_t held = 0;
    TBitmap rows, whole;
    const std::string byRows = MessageOf([&] { rows = ReadByRows(Path(name), &held); });
    const std::string entire = MessageOf([&] { whole = Decode(ReadWholeFile(Path(name))); });
    EXPECT_EQ(byRows, entire);
    EXPECT_EQ(FirstDifference(rows, whole), "");
    return held;
  }
};

TEST_F(HeifGrid, AvifGridsByBandsAreTheWholeDecoding) {
  struct Case {
    const char* options;
    // libheif mirrors no deeper picture: those fail whole, and are left to it; this avifenc gives
    // every tile the grid's crop too, which is left to it as well.
    bool banded;
  };
  const Case cases[] = {
      {"-y 420 -d 8", true},
      {"-y 422 -d 10 --irot 1", true},
      {"-y 444 -d 8 --irot 2", true},
      {"-y 420 -d 10 --irot 3 --imir 1", false},
      {"-y 420 -d 8 --imir 0", true},
      {"-y 444 -d 12 --imir 1", false},
      {"-y 444 -d 8 --crop 5,3,151,101", false},
      {"-y 420 -d 8 --crop 6,2,110,78 --irot 1 --imir 0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const Bytes file = Made("grid.avif", std::string("avifenc -s 9 --grid 3x2 ") + c.options + " %s %o");
    EXPECT_EQ(THeifPicture(file.data(), file.size(), true).Banded(), c.banded);
    ExpectRowsAreTheWhole("grid.avif");
  }
}

}  // namespace
