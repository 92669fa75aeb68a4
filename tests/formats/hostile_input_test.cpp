// Files made to hurt: pictures claiming sizes they do not hold, odd run-length files, and the
// threaded pixel paths failing for want of memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

// After <cstdio>, which jpeglib.h needs.
#include <jpeglib.h>
#include <zlib.h>

#include "base/fileio.h"
#include "formats/bmp/bmp_rows.h"
#include "formats/gif/gif_image.h"
#include "formats/jpeg/jpeg_image.h"
#include "formats/pcx/pcx_image.h"
#include "formats/tga/tga_image.h"
#include "formats/png/png_image.h"
#include "formats/tiff/tiff_image.h"
#include "base/parallel.h"
#include "formats/picture.h"
#include "formats/picture_rows.h"
#include "raster/quantize.h"
#include "raster/resample.h"
#include "raster/resample_impl.h"
#include "raster/sharpen.h"
#include "support/test_support.h"

namespace {

std::vector<uint8_t> Bytes(const std::string& path) { return ReadWholeFile(path); }

// A small greyscale (or colour) JPEG whose frame header then claims width x height.
std::vector<uint8_t> JpegClaiming(int width, int height, bool colour = false) {
  const int components = colour ? 3 : 1;
  std::vector<uint8_t> out = EncodeTestJpeg(8, 8, colour ? JCS_RGB : JCS_GRAYSCALE, components,
                                            std::vector<uint8_t>(size_t(8 * 8 * components), 128), {75});
  for (size_t i = 2; i + 9 < out.size(); ++i) {
    if (out[i] == 0xFF && out[i + 1] == 0xC0) {  // SOF0: length, precision, height, width
      out[i + 5] = uint8_t(height >> 8);
      out[i + 6] = uint8_t(height);
      out[i + 7] = uint8_t(width >> 8);
      out[i + 8] = uint8_t(width);
      break;
    }
  }
  return out;
}

// A GIF whose screen is width x height, holding a 1 x 1 frame.
std::vector<uint8_t> GifWithScreen(int width, int height) {
  std::vector<uint8_t> g = {'G', 'I', 'F', '8', '9', 'a', uint8_t(width), uint8_t(width >> 8), uint8_t(height),
                            uint8_t(height >> 8), 0x80, 0, 0, 0, 0, 0, 255, 255, 255,
                            ',', 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x4C, 0x01, 0, ';'};
  return g;
}

// An uncompressed 24-bit Targa header claiming width x height, then a few pixels; run-length when rle.
std::vector<uint8_t> TgaClaiming(int width, int height, bool rle = false) {
  std::vector<uint8_t> t = {0, 0, uint8_t(rle ? 10 : 2), 0, 0, 0, 0, 0, 0, 0, 0, 0, uint8_t(width),
                            uint8_t(width >> 8), uint8_t(height), uint8_t(height >> 8), 24, 0};
  t.insert(t.end(), 30, 0x7F);
  return t;
}

// A run-length 24-bit PCX header claiming width x height, then a few runs of 63 bytes.
std::vector<uint8_t> PcxClaiming(int width, int height) {
  std::vector<uint8_t> p(128, 0);
  p[0] = 0x0A, p[1] = 5, p[2] = 1, p[3] = 8;
  p[8] = uint8_t(width - 1), p[9] = uint8_t((width - 1) >> 8);
  p[10] = uint8_t(height - 1), p[11] = uint8_t((height - 1) >> 8);
  p[65] = 3, p[66] = uint8_t(width), p[67] = uint8_t(width >> 8);
  for (int i = 0; i < 20; ++i) p.insert(p.end(), {0xFF, 0x20});
  return p;
}

// A greyscale TIFF of width x height whose one strip holds 4 bytes.
std::vector<uint8_t> TiffClaiming(uint32_t width, uint32_t height) {
  const uint32_t pixels = 8 + 2 + 9 * 12 + 4;  // after the directory
  std::vector<uint8_t> t = TiffBlock({{256, 4, 1, width}, {257, 4, 1, height}, {258, 3, 1, 8}, {259, 3, 1, 1},
                                      {262, 3, 1, 1}, {273, 4, 1, pixels}, {277, 3, 1, 1}, {278, 4, 1, height},
                                      {279, 4, 1, 4}});
  t.insert(t.end(), {1, 2, 3, 4});
  return t;
}

constexpr uint64_t kMiB = uint64_t(1) << 20;

void PutChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data, uint32_t length) {
  for (int shift : {24, 16, 8, 0}) out.push_back(uint8_t(length >> shift));
  std::vector<uint8_t> body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  const uint32_t crc = uint32_t(crc32(0, body.data(), uInt(body.size())));
  for (int shift : {24, 16, 8, 0}) out.push_back(uint8_t(crc >> shift));
}

// A 1 x 1 grey PNG with a chunk of the given type claiming length bytes but holding 16: before the
// image data (57 bytes in all) or after it.
std::vector<uint8_t> PngWithLongChunk(const char* type, uint32_t length, bool afterImage) {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  PutChunk(png, "IHDR", {0, 0, 0, 1, 0, 0, 0, 1, 8, 0, 0, 0, 0}, 13);
  std::vector<uint8_t> idat(32);
  const uint8_t row[2] = {0, 77};  // filter none, grey 77
  uLongf packed = uLongf(idat.size());
  compress2(idat.data(), &packed, row, sizeof row, 9);
  idat.resize(packed);
  if (afterImage) PutChunk(png, "IDAT", idat, uint32_t(idat.size()));
  // Only the header of the long chunk is whole: its data runs to the end of the file.
  for (int shift : {24, 16, 8, 0}) png.push_back(uint8_t(length >> shift));
  png.insert(png.end(), type, type + 4);
  const char text[] = "key\0some text..";
  png.insert(png.end(), text, text + 16);
  return png;
}

// An 8-bit RGB PNG claiming width x height whose one image data chunk holds a few hundred bytes:
// the first rows, all black, and the file ends there.
std::vector<uint8_t> PngClaiming(uint32_t width, uint32_t height, bool interlace) {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header;
  for (uint32_t v : {width, height})
    for (int shift : {24, 16, 8, 0}) header.push_back(uint8_t(v >> shift));
  header.insert(header.end(), {8, 2, 0, 0, uint8_t(interlace)});
  PutChunk(png, "IHDR", header, 13);
  std::vector<uint8_t> rows(size_t(width) * 3 * 4 + 4, 0);
  std::vector<uint8_t> idat(compressBound(uLong(rows.size())));
  uLongf packed = uLongf(idat.size());
  z_stream z{};
  deflateInit(&z, 9);
  z.next_in = rows.data(), z.avail_in = uInt(rows.size());
  z.next_out = idat.data(), z.avail_out = uInt(idat.size());
  deflate(&z, Z_SYNC_FLUSH);  // no end: the stream goes on
  packed = uLongf(idat.size() - z.avail_out);
  deflateEnd(&z);
  idat.resize(packed);
  PutChunk(png, "IDAT", idat, uint32_t(idat.size()));
  return png;
}

// A GIF whose screen and frame are width x height, its image data cut after two blocks of codes.
std::vector<uint8_t> GifClaiming(int width, int height, bool interlace) {
  const uint8_t w0 = uint8_t(width), w1 = uint8_t(width >> 8), h0 = uint8_t(height), h1 = uint8_t(height >> 8);
  std::vector<uint8_t> g = {'G', 'I', 'F', '8', '9', 'a', w0, w1, h0, h1, 0x80, 0, 0, 0, 0, 0, 255, 255, 255,
                            ',', 0, 0, 0, 0, w0, w1, h0, h1, uint8_t(interlace ? 0x40 : 0), 2};
  for (int block = 0; block < 2; ++block) {
    g.push_back(255);
    g.insert(g.end(), 255, 0);  // codes of index 0, after the first
  }
  g[g.size() - 510] = 0x04;  // a clear code first
  return g;
}

// An 8-bit run-length BMP claiming width x height: a few hundred runs of 255 pixels, then its end
// mark when ended, else nothing.
std::vector<uint8_t> RleBmpClaiming(int width, int height, bool ended) {
  std::vector<uint8_t> data;
  for (int i = 0; i < 300; ++i) data.insert(data.end(), {255, 1});
  if (ended) data.insert(data.end(), {0, 1});
  const uint32_t offset = 14 + 40 + 8, size = offset + uint32_t(data.size());
  std::vector<uint8_t> b = {'B', 'M'};
  auto put = [&b](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(uint8_t(v >> (8 * i)));
  };
  put(size, 4), put(0, 4), put(offset, 4);
  put(40, 4), put(uint32_t(width), 4), put(uint32_t(height), 4), put(1, 2), put(8, 2), put(1, 4);
  put(uint32_t(data.size()), 4), put(0, 4), put(0, 4), put(2, 4), put(0, 4);
  b.insert(b.end(), {0, 0, 0, 0, 255, 255, 255, 0});
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// Every row of the file at path through its row reader (the BMP one for a .bmp) and Finish(), as a
// sheet's cell reads them; false when no row reader takes the file.
bool ReadAllRows(const std::string& path) {
  std::unique_ptr<TRowSource> rows;
  std::unique_ptr<TPictureRows> decoded;
  if (path.size() > 4 && path.substr(path.size() - 4) == ".bmp") {
    rows = TBmpRowReader::Open(path);
  } else {
    decoded = OpenPictureRows(path, TRowsRequest{});
  }
  const TRowSource* source = decoded ? decoded.get() : rows.get();
  if (!source) return false;
  std::vector<uint8_t> row(size_t(source->Width()) * 3);
  for (int y = 0; y < source->Height(); ++y) source->ReadRow(y, row.data());
  if (decoded) decoded->Finish();
  return true;
}

// The most memory this process has held at once (VmHWM); a forked child starts counting afresh.
uint64_t PeakResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

}  // namespace

TEST(HostileInput, DeclaredSizesOverTheLimitAreRefusedBeforeAllocating) {
  if (!AddressLimitsWork()) GTEST_SKIP() << "address-space limits do not work under the sanitizer";
  struct Row {
    const char* name;
    std::function<void(TBitmap&)> load;
  } rows[] = {
      {"58-byte BMP of 26000 x 27000", [](TBitmap& b) { b.LoadFromFile(TestData("hostile/claim-26000x27000.bmp")); }},
      {"RGBA PNG of 26000 x 27000",
       [](TBitmap& b) { b = LoadPictureBitmap(TestData("hostile/claim-26000x27000-rgba.png")); }},
      {"GIF screen of 20000 x 20000", [](TBitmap& b) {
         std::vector<uint8_t> g = GifWithScreen(20000, 20000);
         DecodeGif(g.data(), g.size(), b);
       }},
      {"JPEG of 20000 x 20000", [](TBitmap& b) {
         std::vector<uint8_t> j = JpegClaiming(20000, 20000);
         DecodeJpeg(j.data(), j.size(), b);
       }},
      {"colour JPEG of 20000 x 20000, read row by row", [](TBitmap&) {
         std::vector<uint8_t> j = JpegClaiming(20000, 20000, true);
         TJpegRows::Open(j);
       }},
      {"Targa of 20000 x 20000", [](TBitmap& b) {
         std::vector<uint8_t> t = TgaClaiming(20000, 20000);
         DecodeTga(t.data(), t.size(), b);
       }},
      {"PCX of 20000 x 20000", [](TBitmap& b) {
         std::vector<uint8_t> p = PcxClaiming(20000, 20000);
         DecodePcx(p.data(), p.size(), b);
       }},
      {"126-byte TIFF of 20000 x 20000", [](TBitmap& b) {
         std::vector<uint8_t> t = TiffClaiming(20000, 20000);
         DecodeTiff(t.data(), t.size(), b);
       }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // 64 MiB is far below any of these pictures: only a refusal before allocating ends well.
    ChildEnd end = RunInChild([&] {
      TBitmap b;
      r.load(b);
    }, 64 * kMiB);
    EXPECT_EQ(end.kind, ChildEnd::OutOfResources) << end.Describe();
    EXPECT_EQ(end.detail, "Out of system resources");
  }
}

TEST(HostileInput, TheLimitIsTwoToTheTwentyEighthPixels) {
  EXPECT_NO_THROW(CheckSourceSize(16384, 16384));
  EXPECT_NO_THROW(CheckSourceSize(1, int64_t(1) << 28));
  EXPECT_THROW(CheckSourceSize(16385, 16384), EOutOfResources);
  EXPECT_THROW(CheckSourceSize(2, int64_t(1) << 28), EOutOfResources);
  // One pixel over, in a BMP header: refused at once, where 26000 x 27000 once took 2 GB.
  std::vector<uint8_t> bmp = Bytes(TestData("hostile/claim-26000x27000.bmp"));
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bmp[at + size_t(i)] = uint8_t(v >> (8 * i));
  };
  put32(18, 16385);
  put32(22, 16384);
  TBitmap b;
  EXPECT_THROW(b.LoadFromBytes(bmp.data(), bmp.size()), EOutOfResources);
  put32(18, 3000);
  put32(22, 2000);
  b.LoadFromBytes(bmp.data(), bmp.size());  // the pixels the file lacks stay zero
  EXPECT_EQ(b.Width(), 3000);
  EXPECT_EQ(b.PixelColor(2999, 0), clBlack);
}

TEST(HostileInput, GifClaimingALargeScreenWithLittleDataFailsCheaply) {
  if (!AddressLimitsWork()) GTEST_SKIP() << "address-space limits do not work under the sanitizer";
  // 14081 x 15104 is under the pixel limit, but the file's 167 bytes hold a few rows at most: the
  // frame is decoded before the 600 MB screen is made, so the failure costs next to nothing.
  ChildEnd end = RunInChild([] { LoadPictureBitmap(TestData("hostile/screen-14081x15104.gif")); }, 32 * kMiB);
  EXPECT_EQ(end.kind, ChildEnd::OtherError) << end.Describe();
  EXPECT_EQ(end.detail.rfind("GIF image is not valid", 0), 0u) << end.detail;
}

TEST(HostileInput, TargaAndPcxClaimingALargePictureWithLittleDataFailCheaply) {
  if (!AddressLimitsWork()) GTEST_SKIP() << "address-space limits do not work under the sanitizer";
  // 16000 x 16000 is under the pixel limit, but the few bytes after the header cannot hold it, even
  // run-length encoded at the longest runs: refused before the 730 MB raster is made.
  struct Row {
    const char* name;
    std::vector<uint8_t> file;
    void (*decode)(const uint8_t*, size_t, TBitmap&);
    const char* message;
  } rows[] = {
      {"Targa", TgaClaiming(16000, 16000), DecodeTga, "TGA image is not valid (data ends early)"},
      {"run-length Targa", TgaClaiming(16000, 16000, true), DecodeTga,
       "TGA image is not valid (data ends early)"},
      {"PCX", PcxClaiming(16000, 16000), DecodePcx, "PCX image is not valid (data ends early)"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ChildEnd end = RunInChild([&] {
      TBitmap b;
      r.decode(r.file.data(), r.file.size(), b);
    }, 32 * kMiB);
    EXPECT_EQ(end.kind, ChildEnd::OtherError) << end.Describe();
    EXPECT_EQ(end.detail, r.message);
  }
}

TEST(HostileInput, PngGifAndRunLengthBmpClaimingALargePictureWithLittleDataFailCheaply) {
  if (!AddressLimitsWork()) GTEST_SKIP() << "address-space limits do not work under the sanitizer";
  // 16384 x 16384 is under the pixel limit (768 MB at 24 bits), but these files of a few hundred
  // bytes cannot fill it: the whole picture is never made, and the row readers stop where the data
  // does, with the whole-picture reader's message.
  TempDir dir;
  struct Row {
    const char* name;
    std::vector<uint8_t> file;
    const char* message;
  } rows[] = {
      {"x.png", PngClaiming(16384, 16384, false), "PNG image is not valid (unexpected end of file)"},
      {"i.png", PngClaiming(16384, 16384, true), "PNG image is not valid (unexpected end of file)"},
      {"x.gif", GifClaiming(16384, 16384, false), "GIF image is not valid (Failed to read from given file)"},
      {"i.gif", GifClaiming(16384, 16384, true), "GIF image is not valid (Failed to read from given file)"},
      {"x.bmp", RleBmpClaiming(16384, 16384, false), "Bitmap image is not valid"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_LT(r.file.size(), 1024u);
    const std::string path = dir.file(r.name);
    Spit(path, std::string(r.file.begin(), r.file.end()));
    ChildEnd whole = RunInChild([&] { LoadPictureBitmap(path); }, 32 * kMiB);
    EXPECT_EQ(whole.kind, ChildEnd::OtherError) << whole.Describe();
    EXPECT_EQ(whole.detail, r.message);
    ChildEnd byRows = RunInChild([&] {
      if (!ReadAllRows(path)) throw EInvalidGraphic("no row reader");
    }, 32 * kMiB);
    EXPECT_EQ(byRows.kind, ChildEnd::OtherError) << byRows.Describe();
    EXPECT_EQ(byRows.detail, r.message);
  }
  // Run-length data that ends early is the format's own: the rows it never reaches are zero, read
  // without the picture being made.
  const std::string ended = dir.file("ended.bmp");
  Spit(ended, [] {
    std::vector<uint8_t> b = RleBmpClaiming(16384, 16384, true);
    return std::string(b.begin(), b.end());
  }());
  ChildEnd zero = RunInChild([&] {
    std::unique_ptr<TBmpRowReader> rows = TBmpRowReader::Open(ended);
    std::vector<uint8_t> row(16384 * 3);
    // The runs all fall in the bottom row, cut at its end.
    for (int y = 0; y < 16384; ++y) {
      rows->ReadRow(y, row.data());
      if (std::count(row.begin(), row.end(), y == 16383 ? 255 : 0) != 16384 * 3)
        throw EInvalidGraphic("row " + std::to_string(y));
    }
  }, 32 * kMiB);
  EXPECT_EQ(zero.kind, ChildEnd::Returned) << zero.Describe();
}

TEST(HostileInput, OddWidthRunLengthRowsDropThePixelsPastTheirEnd) {
  // 5 x 2, 8-bit run-length: each row's runs cover 6 pixels. Bottom row: six of colour 1; top row:
  // three of colour 2, three of colour 3. Longer runs are cut at the row's end just the same.
  std::vector<uint8_t> bytes = Bytes(TestData("hostile/rle8-odd-width-overrun.bmp"));
  const size_t data = bytes.size() - 12;
  ASSERT_EQ(bytes[data], 6);
  const TColor red = RGBColor(255, 0, 0), green = RGBColor(0, 255, 0), blue = RGBColor(0, 0, 255);
  for (uint8_t run : {6, 7, 255}) {
    SCOPED_TRACE(int(run));
    bytes[data] = run;
    TBitmap b;
    b.LoadFromBytes(bytes.data(), bytes.size());
    ASSERT_EQ(b.Width(), 5);
    ASSERT_EQ(b.Height(), 2);
    EXPECT_EQ(ColorRows(b), (TColorRows{{green, green, green, blue, blue}, {red, red, red, red, red}}));
  }
}

// Chunks the reader does not use are skipped unread: one claiming a gigabyte once made libpng take
// the gigabyte (and seconds to clear it) before the file ran out.
TEST(HostileInput, PngChunksClaimingHugeLengthsCostNothing) {
  if (!AddressLimitsWork()) GTEST_SKIP() << "address-space limits do not work under the sanitizer";
  const uint32_t kGiB = uint32_t(1) << 30;
  struct Row {
    const char* type;
    bool afterImage;
    const char* outcome;  // the decoder's message, or "" when the picture is read
  } rows[] = {
      {"iTXt", false, "PNG image is not valid (unexpected end of file)"},
      {"zTXt", false, "PNG image is not valid (unexpected end of file)"},
      {"tEXt", false, "PNG image is not valid (unexpected end of file)"},
      {"pCAL", false, "PNG image is not valid (unexpected end of file)"},
      {"sCAL", false, "PNG image is not valid (unexpected end of file)"},
      {"sPLT", false, "PNG image is not valid (unexpected end of file)"},
      {"iCCP", false, "PNG image is not valid (unexpected end of file)"},
      {"eXIf", false, "PNG image is not valid (unexpected end of file)"},
      {"quUx", false, "PNG image is not valid (unexpected end of file)"},  // unknown to libpng
      {"zTXt", true, ""},  // after the image data, never reached
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.type) + (r.afterImage ? " after the image" : ""));
    const std::vector<uint8_t> png = PngWithLongChunk(r.type, kGiB, r.afterImage);
    if (!r.afterImage) {
      EXPECT_EQ(png.size(), 57u);
    }
    // Room for the gigabyte, so that taking it shows in the peak instead of failing quietly.
    ChildEnd end = RunInChild([&] {
      const uint64_t before = PeakResidentBytes();
      std::string outcome;
      TBitmap b;
      try {
        DecodePng(png.data(), png.size(), b);
        if (b.PixelColor(0, 0) != RGBColor(77, 77, 77)) outcome = "wrong pixel";
      } catch (const Exception& e) {
        outcome = e.what();
      }
      const uint64_t took = PeakResidentBytes() - before;
      if (took > 16 * kMiB) outcome += Format(" after taking %d MiB", int(took / kMiB));
      if (!outcome.empty()) throw std::runtime_error(outcome);
    }, 3 * uint64_t(kGiB) / 2);
    if (*r.outcome) {
      EXPECT_EQ(end.kind, ChildEnd::OtherError) << end.Describe();
      EXPECT_EQ(end.detail, r.outcome);
    } else {
      EXPECT_EQ(end.kind, ChildEnd::Returned) << end.Describe();
    }
  }
}

// The threaded paths of the core under a sweep of address-space limits: each call either succeeds or
// throws "Out of system resources" in its own process, which lives on; small limits must make it
// throw (so the sweep reaches the failures), a generous one must let it succeed.
void SweepLimits(const char* what, const std::function<void()>& call) {
  SCOPED_TRACE(what);
  bool threw = false, returned = false;
  for (uint64_t extra : {uint64_t(0), 1 * kMiB, 4 * kMiB, 12 * kMiB, 32 * kMiB, 80 * kMiB, 200 * kMiB, 600 * kMiB}) {
    ChildEnd end = RunInChild(call, extra);
    EXPECT_TRUE(end.kind == ChildEnd::Returned || end.kind == ChildEnd::OutOfResources)
        << "limit +" << extra / kMiB << " MiB: " << end.Describe();
    threw |= end.kind == ChildEnd::OutOfResources;
    returned = end.kind == ChildEnd::Returned;
  }
  EXPECT_TRUE(threw) << "no limit made the call fail";
  EXPECT_TRUE(returned) << "the largest limit did not let the call succeed";
}

TEST(HostileInput, ThreadedCorePathsFailCleanlyWithoutMemory) {
  if (!AddressLimitsWork()) GTEST_SKIP() << "address-space limits do not work under the sanitizer";
  const TBitmap picture = RandomBitmap(1200, 900, 3);
  for (const auto& [name, schedule] : {std::pair{"resampler rows, whole work image", resample::TSchedule::Whole},
                                       std::pair{"resampler rows, streamed", resample::TSchedule::Streamed}}) {
    SweepLimits(name, [&, schedule = schedule] {
      TBitmap target(2000, 1500);
      resample::TResampleOptions o;
      o.threads = 2;
      o.schedule = schedule;
      resample::ResampleIntoWith(o, resample::FilterFunction(kLanczos3), 3.0f, picture, target);
    });
  }
  SweepLimits("colour histogram", [&] { OctreeQuantize(picture, 236, 2); });
  SweepLimits("sharpen bands", [&] {
    TBitmap copy = picture;
    Sharpen(copy, 2.0f);
  });
}

TEST(Parallel, NestedPoolsNeverRunMoreThreadsThanCores) {
  std::atomic<int> active{0}, most{0};
  auto busy = [&] {
    int now = ++active;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    volatile double x = 0;
    for (int i = 0; i < 200000; ++i) x = x + i * 0.5;
    --active;
  };
  RunTasks(8, 0, [&](int, int) { RunTasks(8, 0, [&](int, int) { busy(); }); });
  EXPECT_LE(most.load(), CoreCount());
  EXPECT_EQ(FreeCores(), CoreCount() - 1) << "every lent core came back";
}

TEST(Parallel, TheFirstFailureInTaskOrderReachesTheCaller) {
  std::atomic<int> ran{0};
  try {
    RunTasks(6, 3, [&](int, int task) {
      ++ran;
      if (task == 4) throw Exception("four");
      if (task == 2) throw std::bad_alloc();
    }, true);
    ADD_FAILURE() << "no failure came through";
  } catch (const EOutOfResources& e) {
    EXPECT_STREQ(e.what(), "Out of system resources");  // task 2's bad_alloc, whatever ran first
  } catch (const std::exception& e) {
    // Task 4 is handed out only after task 2, which therefore always runs and wins.
    ADD_FAILURE() << e.what();
  }
  EXPECT_GE(ran.load(), 3);
}

TEST(Parallel, LeasesTakeOnlyFreeCoresAndGiveThemBack) {
  const int free = FreeCores();
  {
    TCoreLease all(1000);
    EXPECT_EQ(all.Count(), free);
    TCoreLease none(1);
    EXPECT_EQ(none.Count(), 0);
    TCoreLease moved(std::move(all));
    EXPECT_EQ(moved.Count(), free);
    EXPECT_EQ(FreeCores(), 0);
  }
  EXPECT_EQ(FreeCores(), free);
}
