// HEIC and AVIF reading through libheif: files written during the test by the encoders the set-up
// installs (heif-enc, avifenc) from pictures made here, files patched by hand for what no encoder
// writes, and the refusals.
#include <gtest/gtest.h>
#include <unistd.h>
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
#include "formats/heif/heif_rows.h"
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

// A PNG of pixels the program's writer does not write: colourType 6 (red, green, blue, alpha) or 2,
// of depth 8 or 16 bits (big-endian samples).
void WriteRawPng(const std::string& path, int w, int h, const Bytes& pixels, int depth = 8, int colourType = 6) {
  const size_t rowBytes = size_t(w) * (colourType == 6 ? 4 : 3) * (depth / 8);
  Bytes raw;
  for (int y = 0; y < h; ++y) {
    raw.push_back(0);
    raw.insert(raw.end(), pixels.begin() + y * rowBytes, pixels.begin() + (y + 1) * rowBytes);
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
  ihdr.insert(ihdr.end(), {uint8_t(depth), uint8_t(colourType), 0, 0, 0});
  chunk("IHDR", ihdr);
  chunk("IDAT", packed);
  chunk("IEND", {});
  WriteFileAtomic(path, file);
}

void WriteRgbaPng(const std::string& path, int w, int h, const Bytes& rgba) { WriteRawPng(path, w, h, rgba); }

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
  // The source (or another picture) with alpha as rgba.png: clear at the left edge to opaque at the
  // right, and by rows too, so that every tile has a gradient of its own and a mistaken alpha tile shows.
  void WriteRgbaSource(const std::string& name = "rgba.png", const TBitmap* picture = nullptr) {
    const TBitmap& from = picture ? *picture : source_;
    const int w = from.Width(), h = from.Height();
    Bytes rgba;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint8_t* p = from.Row(y) + 3 * x;
        rgba.insert(rgba.end(), {p[2], p[1], p[0], uint8_t(std::min(255, 255 * x / (w - 1) + 40 * y / h))});
      }
    WriteRgbaPng(Path(name), w, h, rgba);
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

// A picture of one coded frame is converted from its codec's planes, which must give libheif's own
// decoding byte for byte: every chroma layout, depth, range and matrix the encoders write, turned,
// mirrored and cropped. What libheif fails (deeper pictures turned or mirrored) is left to it.
// The file's bytes whose whole pages are given back read as zeros, the rest as they were, until put
// back.
TEST(PagedFile, PagesGivenBackAreZerosUntilPutBack) {
  TempDir dir;
  const size_t page = size_t(::sysconf(_SC_PAGESIZE));
  Bytes bytes(5 * page + 100);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(1 + i % 251);
  WriteFileAtomic(dir.file("f.heic"), bytes);
  TPagedFile file(dir.file("f.heic"));
  ASSERT_EQ(file.Size(), bytes.size());
  file.GiveBack(100, 3 * page + 50);  // the pages from the second to the fourth's start
  file.GiveBack(4 * page + 1, page + 99);  // no whole page
  for (size_t i = 0; i < bytes.size(); ++i) {
    const bool given = i >= page && i < 3 * page;
    ASSERT_EQ(file.Data()[i], given ? 0 : bytes[i]) << i;
  }
  file.PutBack();
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), file.Data()));
}

// The bytes a picture reads in place, a copy whose given back ranges are spoilt until put back.
class TSpoiltBytes : public THeifFileBytes {
 public:
  explicit TSpoiltBytes(const Bytes& file) : file_(file), bytes_(file) {}
  const Bytes& bytes() const { return bytes_; }
  int given = 0, putBack = 0;
  void GiveBack(uint64_t offset, uint64_t length) override {
    ++given;
    std::fill(bytes_.begin() + ptrdiff_t(offset), bytes_.begin() + ptrdiff_t(offset + length), 0x5A);
  }
  void PutBack() override {
    ++putBack;
    std::copy(file_.begin(), file_.end(), bytes_.begin());
  }

 private:
  Bytes file_, bytes_;
};

// Read by rows, a frame's data is given back while its codec decodes it, and put back for libheif
// where the codec's picture is not libheif's (a deeper picture mirrored, which libheif refuses).
TEST_F(HeifReader, RowsGiveTheFramesDataBackAndPutItBackForLibheif) {
  TBitmap noise(320, 240);
  uint32_t seed = 7;
  for (int y = 0; y < noise.Height(); ++y)
    for (int x = 0; x < 3 * noise.Width(); ++x) noise.Row(y)[x] = uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
  WritePngFile(Path("noise.png"), noise);
  for (const char* command :
       {"avifenc -s 9 -y 444 %s %o", "heif-enc -q 90 -o %o %s", "avifenc -s 9 -y 444 -d 10 --imir 1 %s %o"}) {
    SCOPED_TRACE(command);
    const std::string name = command[0] == 'h' ? "noise.heic" : "noise.avif";
    const Bytes file = Made(name, command, "noise.png");
    ASSERT_GT(file.size(), size_t(4) * 4096);  // pages of frame data to give back
    TBitmap want, got;
    const std::string whole = MessageOf([&] {
      THeifPicture picture(file.data(), file.size());
      picture.Decode();
      want = TBitmap(picture.Width(), picture.Height());
      for (int y = 0; y < picture.Height(); ++y) picture.ReadRow(y, want.Row(y));
    });
    const std::string byRows = MessageOf([&] {
      std::unique_ptr<TPictureRows> rows = OpenPictureRows(Path(name), TRowsRequest());
      got = TBitmap(rows->Width(), rows->Height());
      for (int y = 0; y < rows->Height(); ++y) rows->ReadRow(y, got.Row(y));
    });
    EXPECT_EQ(byRows, whole);
    const bool mirrored = std::strstr(command, "--imir") != nullptr;
    if (mirrored)
      EXPECT_NE(whole.find("only mirror images with 8 bits"), std::string::npos) << whole;
    else
      EXPECT_EQ(FirstDifference(got, want), "");
    // The frame's data spoilt once given back: the codec decodes from its own copy, and libheif from
    // the bytes put back.
    TSpoiltBytes spoilt(file);
    TBitmap fromSpoilt;
    const std::string spoiltMessage = MessageOf([&] {
      THeifPicture picture(spoilt.bytes().data(), spoilt.bytes().size());
      picture.Decode(&spoilt);
      fromSpoilt = TBitmap(picture.Width(), picture.Height());
      for (int y = 0; y < picture.Height(); ++y) picture.ReadRow(y, fromSpoilt.Row(y));
    });
    EXPECT_EQ(spoiltMessage, whole);
    EXPECT_EQ(spoilt.given, 1);
    EXPECT_EQ(spoilt.putBack, mirrored ? 1 : 0);
    if (!mirrored) EXPECT_EQ(FirstDifference(fromSpoilt, want), "");
  }
}

TEST_F(HeifReader, OneFrameFromItsCodecIsLibheifsDecoding) {
  Bytes deep;
  for (int y = 0; y < source_.Height(); ++y)
    for (int x = 0; x < source_.Width(); ++x)
      for (int c : {2, 1, 0}) deep.insert(deep.end(), {source_.Row(y)[3 * x + c], uint8_t(37 * (x + y))});
  WriteRawPng(Path("deep.png"), source_.Width(), source_.Height(), deep, 16, 2);
  const TBitmap even = SourcePicture(96, 64);  // sides heif-enc writes as one frame, not a grid
  WritePngFile(Path("even.png"), even);
  WriteRgbaSource();
  WriteRgbaSource("even-rgba.png", &even);
  struct Case {
    const char* command;
    const char* source;
    bool fromFrame;
  };
  const Case cases[] = {
      {"heif-enc -q 60 -o %o %s", "source.png", true},  // odd sides: a grid of one frame
      {"heif-enc -q 60 -o %o %s", "even.png", true},
      {"heif-enc -q 60 -p chroma=422 -o %o %s", "source.png", true},
      {"heif-enc -q 60 -p chroma=444 --matrix_coefficients=1 -o %o %s", "source.png", true},
      {"heif-enc -q 60 --full_range_flag=0 -o %o %s", "source.png", true},
      {"heif-enc -L -p chroma=444 --matrix_coefficients=0 -o %o %s", "source.png", true},
      {"heif-enc -q 60 --matrix_coefficients=9 --colour_primaries=9 -o %o %s", "source.png", true},
      {"heif-enc -q 60 -b 10 -o %o %s", "deep.png", true},
      {"heif-enc -q 60 -b 12 -p chroma=444 --full_range_flag=0 -o %o %s", "deep.png", true},
      {"avifenc -s 9 %s %o", "source.png", true},
      {"avifenc -s 9 -y 420 -r limited %s %o", "source.png", true},
      {"avifenc -s 9 -y 422 -d 10 %s %o", "source.png", true},
      {"avifenc -s 9 -y 400 %s %o", "source.png", true},
      {"avifenc -s 9 -y 400 -r limited %s %o", "source.png", true},
      {"avifenc -s 9 -y 400 -d 12 -r limited %s %o", "source.png", true},
      {"avifenc -s 9 -y 420 --cicp 9/16/12 %s %o", "source.png", true},
      {"avifenc -s 9 -y 444 --cicp 1/13/0 %s %o", "source.png", true},
      {"avifenc -s 9 -y 444 -r limited --cicp 1/13/0 -d 10 %s %o", "source.png", true},
      {"avifenc -s 9 -y 444 --cicp 2/2/8 %s %o", "source.png", true},
      {"avifenc -s 9 -y 420 --irot 1 --imir 0 %s %o", "source.png", true},
      {"avifenc -s 9 -y 420 --crop 6,4,50,30 --irot 3 %s %o", "source.png", true},
      {"avifenc -s 9 -y 444 -d 10 --crop 6,2,40,30 %s %o", "source.png", true},
      {"avifenc -s 9 -y 420 %s %o", "rgba.png", true},
      {"avifenc -s 9 -y 444 -d 10 -p %s %o", "rgba.png", true},
      {"avifenc -s 9 -y 400 -d 12 %s %o", "rgba.png", true},
      {"heif-enc -q 60 -o %o %s", "even-rgba.png", true},
      {"heif-enc -q 60 -o %o %s", "rgba.png", false},  // a grid of one, with an alpha grid: left to libheif
      {"avifenc -s 9 -y 420 --irot 1 %s %o", "rgba.png", false},  // alpha not turned with it
      {"avifenc -s 9 -y 420 -d 10 --irot 1 %s %o", "source.png", false},
      {"avifenc -s 9 -y 444 -d 12 --imir 1 %s %o", "source.png", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const std::string name = c.command[0] == 'h' ? "frame.heic" : "frame.avif";
    const Bytes file = Made(name, c.command, c.source);
    TBitmap got, want;
    bool fromFrame = false;
    const std::string message = MessageOf([&] {
      THeifPicture picture(file.data(), file.size());
      picture.Decode();
      fromFrame = picture.FromFrame();
      got = TBitmap(picture.Width(), picture.Height());
      for (int y = 0; y < picture.Height(); ++y) picture.ReadRow(y, got.Row(y));
    });
    const std::string libheifs = MessageOf([&] {
      THeifPicture picture(file.data(), file.size(), false, false);
      picture.Decode();
      EXPECT_FALSE(picture.FromFrame());
      want = TBitmap(picture.Width(), picture.Height());
      for (int y = 0; y < picture.Height(); ++y) picture.ReadRow(y, want.Row(y));
    });
    EXPECT_EQ(message, libheifs);
    EXPECT_EQ(fromFrame, c.fromFrame);
    EXPECT_EQ(FirstDifference(got, want), "");
    if (c.fromFrame) {
      EXPECT_EQ(message, "(no error)");
    }
  }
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

// Claims over the pixel limit, sides over libheif's own limit, and pictures whose decoding would hold
// more than the budget, are refused before anything is decoded (the patched files' data is of the
// real, small size, so decoding would fail otherwise); a claim within the budget opens.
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
      {"large.heic", &heic, 8000, 6000},   // within the pixel limit, 288 MB of decoding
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
  Bytes within = heic;
  PatchBoxes(within, "ispe", [&](size_t at) {
    PutBe32(within, at + 8, 6000);
    PutBe32(within, at + 12, 4000);
  });
  THeifPicture picture(within.data(), within.size());
  EXPECT_EQ(picture.Width(), 6000);
  EXPECT_LE(picture.DecodeBytes(), kMaxHeifDecodeBytes);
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

// Boxes for the grid files put together here.
Bytes Box(const char* type, const Bytes& body, int version = -1, uint32_t flags = 0) {
  Bytes b(4, 0);
  b.insert(b.end(), type, type + 4);
  if (version >= 0)
    for (int k = 0; k < 4; ++k) b.push_back(uint8_t((uint32_t(version) << 24 | flags) >> (24 - 8 * k)));
  b.insert(b.end(), body.begin(), body.end());
  PutBe32(b, 0, uint32_t(b.size()));
  return b;
}

Bytes Be(uint32_t v, int bytes) {
  Bytes b;
  for (int k = bytes - 1; k >= 0; --k) b.push_back(uint8_t(v >> (8 * k)));
  return b;
}

// The first box of the type in file, whole, found by its name (empty when there is none).
Bytes FindBox(const Bytes& file, const char* type) {
  for (size_t at = 4; at + 4 <= file.size(); ++at)
    if (std::memcmp(file.data() + at, type, 4) == 0) {
      const uint32_t size = uint32_t(file[at - 4]) << 24 | uint32_t(file[at - 3]) << 16 | file[at - 2] << 8 | file[at - 1];
      if (size >= 8 && at - 4 + size <= file.size()) return Bytes(file.begin() + at - 4, file.begin() + at - 4 + size);
    }
  return {};
}

// How a grid HEIC is put together from tiles heif-enc encodes one by one (no encoder at hand writes
// grids of HEVC tiles).
struct TGridHeic {
  int tile = 64;
  const char* encoder = "-q 60 -p chroma=420";
  bool deep = false;          // 16-bit tiles, encoded at 10 bits
  int width = 0, height = 0;  // the grid's size: the source's when 0
  std::vector<Bytes> transforms;  // the grid item's irot, imir, clap boxes, in their order
  int wrongTile = -1;         // a tile whose reference leads to an item that does not exist
  int repeatedTile = -1;      // a tile whose reference leads to the first tile's item
  bool damageLast = false;    // the last tile's first unit claims more bytes than there are
};

Bytes IrotBox(int quarters) { return Box("irot", {uint8_t(quarters)}); }
Bytes ImirBox(int axis) { return Box("imir", {uint8_t(axis)}); }
Bytes ClapBox(std::initializer_list<int32_t> fractions) {
  Bytes body;
  for (int32_t v : fractions) body = Cat({body, Be(uint32_t(v), 4)});
  return Box("clap", body);
}

// Grids of tiles (what phones write for big pictures), read by rows a band of tiles at a time: the
// same bytes as libheif's whole decoding, whatever the turn, mirror, crop, chroma and depth.
class HeifGrid : public HeifReader {
 protected:
  void SetUp() override {
    source_ = SourcePicture(192, 128);
    WritePngFile(dir_.file("source.png"), source_);
    WriteRgbaSource();
  }
  // Compares the row reader with the whole decoding, pixels or failure; the whole decoding's message.
  std::string ExpectRowsAreTheWhole(const std::string& name) {
    uint64_t held = 0;
    TBitmap rows, whole;
    const std::string byRows = MessageOf([&] { rows = ReadByRows(Path(name), &held); });
    const std::string entire = MessageOf([&] { whole = Decode(ReadWholeFile(Path(name))); });
    EXPECT_EQ(byRows, entire);
    EXPECT_EQ(FirstDifference(rows, whole), "");
    return entire;
  }

  // The source cut into tiles (the edge repeated past it), each encoded by heif-enc, made a grid.
  Bytes GridHeic(const std::string& name, const TGridHeic& g) {
    const int w = source_.Width(), h = source_.Height();
    const int columns = (w + g.tile - 1) / g.tile, rows = (h + g.tile - 1) / g.tile;
    std::vector<Bytes> codecs, colours, data;
    for (int r = 0; r < rows; ++r)
      for (int k = 0; k < columns; ++k) {
        Bytes pixels;
        for (int y = 0; y < g.tile; ++y)
          for (int x = 0; x < g.tile; ++x) {
            const uint8_t* p = source_.Row(std::min(h - 1, r * g.tile + y)) + 3 * std::min(w - 1, k * g.tile + x);
            for (int c : {2, 1, 0}) {
              pixels.push_back(p[c]);
              if (g.deep) pixels.push_back(uint8_t(p[c] * 37));
            }
          }
        WriteRawPng(Path("tile.png"), g.tile, g.tile, pixels, g.deep ? 16 : 8, 2);
        const Bytes tile = Made("tile.heic", std::string("heif-enc ") + g.encoder + (g.deep ? " -b 10" : "") + " -o %o %s",
                                "tile.png");
        codecs.push_back(FindBox(tile, "hvcC"));
        colours.push_back(FindBox(tile, "colr"));
        const Bytes mdat = FindBox(tile, "mdat");
        data.emplace_back(mdat.begin() + std::min<size_t>(8, mdat.size()), mdat.end());
        EXPECT_FALSE(codecs.back().empty() || data.back().empty());
      }
    const int n = rows * columns;
    if (g.damageLast) PutBe32(data.back(), 0, 0x7FFFFF00u);
    const uint32_t width = uint32_t(g.width ? g.width : w), height = uint32_t(g.height ? g.height : h);
    Bytes infe = Box("infe", Cat({Be(1, 2), Be(0, 2), {'g', 'r', 'i', 'd', 0}}), 2);
    Bytes dimg = Cat({Be(1, 2), Be(uint32_t(n), 2)});
    // Properties: 1 the grid's size, 2 a tile's, then each tile's codec and colour boxes, then the
    // grid's transformations.
    Bytes ipco = Cat({Box("ispe", Cat({Be(width, 4), Be(height, 4)}), 0),
                      Box("ispe", Cat({Be(uint32_t(g.tile), 4), Be(uint32_t(g.tile), 4)}), 0)});
    Bytes ipma = Be(uint32_t(n + 1), 4);
    int properties = 2;
    for (int i = 0; i < n; ++i) {
      infe = Cat({infe, Box("infe", Cat({Be(uint32_t(2 + i), 2), Be(0, 2), {'h', 'v', 'c', '1', 0}}), 2, 1)});
      dimg = Cat({dimg, Be(uint32_t(i == g.wrongTile ? 900 : i == g.repeatedTile ? 2 : 2 + i), 2)});
      const bool colour = !colours[size_t(i)].empty();
      ipco = Cat({ipco, codecs[size_t(i)], colours[size_t(i)]});
      ipma = Cat({ipma, Be(uint32_t(2 + i), 2), {uint8_t(colour ? 3 : 2), 2, uint8_t(0x80 | ++properties)}});
      if (colour) ipma.push_back(uint8_t(++properties));
    }
    ipma = Cat({ipma, Be(1, 2), {uint8_t(1 + g.transforms.size()), 1}});
    for (const Bytes& t : g.transforms) {
      ipco = Cat({ipco, t});
      ipma.push_back(uint8_t(0x80 | ++properties));
    }
    const Bytes layout = Cat({{0, 0, uint8_t(rows - 1), uint8_t(columns - 1)}, Be(width, 2), Be(height, 2)});
    // The item locations point into the mdat that follows the meta box: the meta box is made twice,
    // the second time with the offsets its size gives.
    const Bytes ftyp = Box("ftyp", Cat({{'h', 'e', 'i', 'c'}, Be(0, 4), {'m', 'i', 'f', '1', 'h', 'e', 'i', 'c'}}));
    auto meta = [&](uint32_t mdatData) {
      Bytes iloc = Cat({{0x44, 0}, Be(uint32_t(n + 1), 2), Be(1, 2), Be(0, 2), Be(1, 2), Be(mdatData, 4),
                        Be(uint32_t(layout.size()), 4)});
      uint32_t at = mdatData + uint32_t(layout.size());
      for (int i = 0; i < n; ++i) {
        iloc = Cat({iloc, Be(uint32_t(2 + i), 2), Be(0, 2), Be(1, 2), Be(at, 4), Be(uint32_t(data[size_t(i)].size()), 4)});
        at += uint32_t(data[size_t(i)].size());
      }
      return Box("meta", Cat({Box("hdlr", Cat({Be(0, 4), {'p', 'i', 'c', 't'}, Be(0, 12), {0}}), 0),
                              Box("pitm", Be(1, 2), 0), Box("iloc", iloc, 0),
                              Box("iinf", Cat({Be(uint32_t(n + 1), 2), infe}), 0),
                              Box("iref", Box("dimg", dimg), 0),
                              Box("iprp", Cat({Box("ipco", ipco), Box("ipma", ipma, 0)}))}),
                 0);
    };
    const uint32_t mdatData = uint32_t(ftyp.size() + meta(0).size() + 8);
    Bytes mdat = layout;
    for (const Bytes& d : data) mdat = Cat({mdat, d});
    const Bytes file = Cat({ftyp, meta(mdatData), Box("mdat", mdat)});
    WriteFileAtomic(Path(name), file);
    return file;
  }
};

// With alpha (rgba.png) the band file carries the band's alpha tiles as a grid of their own, put on
// white as the whole picture's alpha is, premultiplied (-p) or not. libheif puts the alpha on the
// picture after turning and mirroring it, as it was: mirrored left to right, a row's alpha is still in
// its band; upside down it is not, and that is left to the whole decoding. Turned a quarter, the
// alpha is not of the picture's size, and libheif leaves it out.
TEST_F(HeifGrid, AvifGridsByBandsAreTheWholeDecoding) {
  struct Case {
    const char* options;
    // libheif mirrors no deeper picture: those fail whole, and are left to it; this avifenc gives
    // every tile the grid's crop too, which is left to it as well.
    bool banded;
    bool alpha = false;  // of rgba.png, and libheif puts it on the picture
    const char* source = "source.png";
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
      {"-y 420 -d 8", true, true, "rgba.png"},
      {"-y 444 -d 10", true, true, "rgba.png"},
      {"-y 420 -d 12 -p", true, true, "rgba.png"},
      {"-y 422 -d 8 --imir 1", true, true, "rgba.png"},
      {"-y 420 -d 8 -p --irot 2 --imir 0", true, true, "rgba.png"},  // mirrored left to right
      {"-y 444 -d 10 --irot 1", true, false, "rgba.png"},
      {"-y 422 -d 8 -p --irot 3 --imir 1", true, false, "rgba.png"},
      {"-y 420 -d 8 --imir 0", false, true, "rgba.png"},
      {"-y 444 -d 10 -p --irot 2", false, true, "rgba.png"},
      {"-y 420 -d 10 --imir 1", false, true, "rgba.png"},
      {"-y 420 -d 8 --crop 6,2,110,78", false, false, "rgba.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.options) + " " + c.source);
    const Bytes file = Made("grid.avif", std::string("avifenc -s 9 --grid 3x2 ") + c.options + " %s %o", c.source);
    EXPECT_EQ(THeifPicture(file.data(), file.size(), true).Banded(), c.banded);
    if (c.alpha && c.banded) {
      // The left column, all but clear, is on white.
      const TBitmap whole = Decode(file);
      for (int y = 0; y < whole.Height(); y += 16)
        for (int k = 0; k < 3; ++k) EXPECT_GE(whole.Row(y)[k], 225) << y;
    }
    const std::string message = ExpectRowsAreTheWhole("grid.avif");
    if (std::strstr(c.options, "-d 1") && std::strstr(c.options, "--imir"))
      EXPECT_NE(message.find("only mirror images with 8 bits"), std::string::npos) << message;
    else
      EXPECT_EQ(message, "(no error)");
  }

  // An alpha grid turned by itself (its pixel-depth property, the one of a single channel, made a half
  // turn): libheif turns the whole alpha, which no band could, so it is left to the whole decoding.
  Bytes file = Made("grid.avif", "avifenc -s 9 --grid 3x2 -y 444 -d 8 %s %o", "rgba.png");
  PatchBoxes(file, "pixi", [&](size_t at) {
    if (file[at + 8] != 1) return;  // the colour's three channels
    std::memcpy(&file[at], "irot", 4);
    file[at + 4] = 2;
  });
  WriteFileAtomic(Path("turned-alpha.avif"), file);
  EXPECT_FALSE(THeifPicture(file.data(), file.size(), true).Banded());
  EXPECT_EQ(ExpectRowsAreTheWhole("turned-alpha.avif"), "(no error)");
}

// Refusals: the row reader fails as the whole decoding does, giving the bands before a tile it cannot
// decode.
TEST_F(HeifGrid, BrokenGridsFailAsWhole) {
  TGridHeic g;
  g.width = 150, g.height = 101;
  const Bytes good = GridHeic("good.heic", g);
  // The last tile's stream damaged.
  g.damageLast = true;
  GridHeic("damaged.heic", g);
  g.damageLast = false;
  const std::string message = ExpectRowsAreTheWhole("damaged.heic");
  EXPECT_EQ(message.rfind("HEIF image is not valid (", 0), 0u) << message;
  std::unique_ptr<TPictureRows> rows = OpenPictureRows(Path("damaged.heic"), TRowsRequest{});
  std::vector<uint8_t> row(size_t(rows->Width()) * 3);
  int given = 0;
  EXPECT_EQ(MessageOf([&] {
              for (; given < rows->Height(); ++given) rows->ReadRow(given, row.data());
            }),
            message);
  EXPECT_EQ(given, 64) << "the rows of the first band of tiles";

  // Cut: libheif checks every item's data as it opens the file.
  WriteFileAtomic(Path("cut.heic"), Bytes(good.begin(), good.end() - 300));
  EXPECT_NE(ExpectRowsAreTheWhole("cut.heic").find("Unexpected end of file"), std::string::npos);

  // A tile that is not in the file.
  g.wrongTile = 4;
  GridHeic("missing.heic", g);
  EXPECT_EQ(ExpectRowsAreTheWhole("missing.heic").rfind("HEIF image is not valid (", 0), 0u);

  // A tile listed twice: a band file holds an item once, so the picture is decoded whole.
  g.wrongTile = -1;
  g.repeatedTile = 4;
  const Bytes repeated = GridHeic("repeated.heic", g);
  EXPECT_FALSE(THeifPicture(repeated.data(), repeated.size(), true).Banded());
  EXPECT_EQ(ExpectRowsAreTheWhole("repeated.heic"), "(no error)");
  g.repeatedTile = -1;

  // Tiles that do not reach the grid's size: libheif would leave the rest as its memory was.
  g.width = 200;
  GridHeic("uncovered.heic", g);
  EXPECT_EQ(ExpectRowsAreTheWhole("uncovered.heic"), "HEIF image is not valid (the grid's tiles do not cover its size)");

  // The stream of the last alpha tile (avifenc puts them after the colour tiles) damaged: the bands
  // give what the whole gives, failure or pixels.
  Bytes alpha = Made("alpha.avif", "avifenc -s 9 --grid 3x2 %s %o", "rgba.png");
  ASSERT_TRUE(THeifPicture(alpha.data(), alpha.size(), true).Banded());
  for (size_t k = alpha.size() - 24; k < alpha.size(); ++k) alpha[k] = 0xFF;
  WriteFileAtomic(Path("alpha.avif"), alpha);
  ExpectRowsAreTheWhole("alpha.avif");
}

// The row reader holds a band of tiles, not the picture: a row of 8 tiles out of 8 rows, with its
// alpha when there is one (at least its planes and their interleaved copy).
TEST_F(HeifGrid, OnlyABandIsHeld) {
  source_ = SourcePicture(512, 512);
  WritePngFile(dir_.file("source.png"), source_);
  WriteRgbaSource();
  for (const char* source : {"source.png", "rgba.png"}) {
    SCOPED_TRACE(source);
    Made("big.avif", "avifenc -s 10 -y 420 -d 8 --grid 8x8 %s %o", source);
    const Bytes file = ReadWholeFile(Path("big.avif"));
    THeifPicture whole(file.data(), file.size()), banded(file.data(), file.size(), true);
    ASSERT_TRUE(banded.Banded());
    EXPECT_LE(banded.DecodeBytes() * 5, whole.DecodeBytes());
    const uint64_t band = 512 * 64;
    EXPECT_GE(banded.DecodeBytes(), band * (std::strcmp(source, "rgba.png") ? 6 : 8));
    uint64_t held = 0;
    ReadByRows(Path("big.avif"), &held);
    EXPECT_EQ(held, file.size() + banded.DecodeBytes());
  }
}

// HEVC tiles of every chroma and depth, the last column and row cut by the grid's size, turned,
// mirrored and cropped (at half pixels, which libheif rounds), in the order the file lists them.
TEST_F(HeifGrid, HeicGridsByBandsAreTheWholeDecoding) {
  struct Case {
    const char* name;
    TGridHeic grid;
  };
  auto grid = [](const char* encoder, std::vector<Bytes> transforms, bool deep = false) {
    TGridHeic g;
    g.encoder = encoder;
    g.transforms = std::move(transforms);
    g.deep = deep;
    g.width = 150, g.height = 101;
    return g;
  };
  const Case cases[] = {
      {"4:2:0", grid("-q 60 -p chroma=420", {})},
      {"4:2:2 turned left", grid("-q 60 -p chroma=422", {IrotBox(1)})},
      {"4:4:4 turned right, mirrored", grid("-q 60 -p chroma=444", {IrotBox(3), ImirBox(0)})},
      {"10 bits 4:2:0 upside down", grid("-q 60 -p chroma=420", {IrotBox(2)}, true)},
      {"10 bits 4:4:4 turned right", grid("-q 60 -p chroma=444", {IrotBox(3)}, true)},
      {"mirrored left to right", grid("-q 60 -p chroma=420", {ImirBox(1)})},
      {"cropped", grid("-q 60 -p chroma=420", {ClapBox({101, 1, 77, 1, -7, 2, 3, 1})})},
      {"cropped then turned", grid("-q 60 -p chroma=420", {ClapBox({99, 1, 60, 1, 9, 2, -5, 2}), IrotBox(1)})},
      {"turned then cropped", grid("-q 60 -p chroma=420", {IrotBox(3), ClapBox({51, 1, 140, 1, 3, 1, 1, 2})})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = GridHeic("grid.heic", c.grid);
    EXPECT_TRUE(THeifPicture(file.data(), file.size(), true).Banded());
    EXPECT_EQ(ExpectRowsAreTheWhole("grid.heic"), "(no error)");
  }
}

}  // namespace
