// The WebP reader, whole and by rows, against libwebp's own one-shot decoding.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/errors.h"
#include "formats/picture.h"
#include "formats/picture_rows.h"
#include "formats/webp/webp_image.h"
#include "format_fixtures.h"
#include "support/webp_fixtures.h"

using format_fixtures::WriteBytes;
using namespace webp_fixtures;

namespace {

// Semi-transparent: clear, half and opaque bands, and everything between.
int SomeAlpha(int x, int y) { return x < 4 ? 0 : y < 4 ? 255 : (x * 37 + y * 11) & 255; }

struct Kind {
  const char* name;
  Bytes file;
  TBitmap expected;
};

std::vector<Kind> Kinds() {
  std::vector<Kind> kinds;
  const int w = 61, h = 45;  // odd sizes: the lossy chroma's edges
  const Bytes opaque = Opaque(w, h, 1), clear = Bgra(w, h, 2, SomeAlpha);
  // Lossless gives the source's pixels; lossy what libwebp decodes, alpha put on white.
  kinds.push_back({"lossless", Encode(opaque, w, h, true, false), OnWhite(opaque, w, h)});
  kinds.push_back({"lossless with alpha", Encode(clear, w, h, true, true), OnWhite(clear, w, h)});
  Bytes lossy = Encode(opaque, w, h, false, false);
  kinds.push_back({"lossy", lossy, OneShot(lossy, false)});
  Bytes lossyAlpha = Encode(clear, w, h, false, true);
  kinds.push_back({"lossy with alpha", lossyAlpha, OneShot(lossyAlpha, true)});
  // An animation: its first frame, placed on the canvas, white around it; the second not shown.
  const int cw = 40, ch = 30;
  const Bytes first = Bgra(20, 12, 3, [](int x, int) { return x < 6 ? 0 : 255; });
  const Bytes second = Opaque(cw, ch, 4);
  Bytes animation = Animation(cw, ch, {{Encode(first, 20, 12, true, true), 6, 10},
                                       {Encode(second, cw, ch, true, false), 0, 0}});
  TBitmap canvas(cw, ch, TPixelFormat::pf24bit);
  for (int y = 0; y < ch; ++y) std::memset(canvas.Row(y), 255, size_t(cw) * 3);
  const TBitmap frame = OnWhite(first, 20, 12);
  for (int y = 0; y < 12; ++y) std::memcpy(canvas.Row(10 + y) + 6 * 3, frame.Row(y), 20 * 3);
  kinds.push_back({"animation", animation, canvas});
  return kinds;
}

// A still file's VP8 or VP8L stream made to claim width x height, cut to size bytes, its RIFF and
// chunk sizes saying so: a file whose data ends long before its picture does.
Bytes ClaimCutShort(Bytes file, int width, int height, size_t size) {
  const bool lossless = std::memcmp(&file[12], "VP8L", 4) == 0;
  if (lossless) {
    uint32_t bits = uint32_t(file[21] | file[22] << 8 | file[23] << 16) | uint32_t(file[24]) << 24;
    bits = (bits & ~0x0FFFFFFFu) | uint32_t(width - 1) | uint32_t(height - 1) << 14;
    for (int i = 0; i < 4; ++i) file[21 + i] = uint8_t(bits >> (8 * i));
  } else {
    file[26] = uint8_t(width), file[27] = uint8_t(width >> 8);
    file[28] = uint8_t(height), file[29] = uint8_t(height >> 8);
  }
  file.resize(size);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) file[at + size_t(i)] = uint8_t(v >> (8 * i));
  };
  put32(4, uint32_t(size - 8));
  put32(16, uint32_t(size - 20));
  return file;
}

Bytes CutOff(Bytes file, size_t size) {
  file.resize(size);
  return file;
}

}  // namespace

TEST(Webp, EveryKindDecodesAsLibwebpDoesWholeAndByRows) {
  TempDir dir;
  for (Kind& k : Kinds()) {
    SCOPED_TRACE(k.name);
    const TBitmap whole = Decode(k.file);
    EXPECT_EQ(whole.PixelFormat(), TPixelFormat::pf24bit);
    EXPECT_EQ(FirstDifference(whole, k.expected), "");
    // By rows from the file, and from memory fed a few bytes at a time.
    const std::string path = dir.file("picture.webp");
    WriteBytes(path, k.file);
    std::unique_ptr<TPictureRows> rows = OpenPictureRows(path, TRowsRequest());
    ASSERT_TRUE(rows);
    EXPECT_EQ(FirstDifference(AllRows(*rows), whole), "");
    std::unique_ptr<TPictureRows> trickled = OpenWebpRowsInMemory(k.file.data(), k.file.size(), 7);
    EXPECT_EQ(FirstDifference(AllRows(*trickled), whole), "");
    // The registry reads it by its extension.
    TPicture picture;
    picture.LoadFromFile(path);
    EXPECT_STREQ(picture.Graphic()->ClassName(), "TWebPImage");
    EXPECT_TRUE(SamePixels(LoadPictureBitmap(path), whole));
  }
}

TEST(Webp, LosslessAndAlphaPlanesAreCountedAsHeld) {
  const Bytes clear = Bgra(30, 20, 5, SomeAlpha);
  // A small lossless picture, or a lossy picture's lossless alpha plane, is held whole in the
  // decoder's window, with a few rows and its code tables besides.
  // A raw alpha plane costs its rows, not the plane.
  struct Case {
    const char* name;
    Bytes file;
    uint64_t least, most;
  } cases[] = {{"lossless", Encode(clear, 30, 20, true, false), 30 * 20 * 4, 30 * 20 * 4 + (1 << 20)},
               {"lossy", Encode(clear, 30, 20, false, false), 0, 0},
               {"lossy, lossless alpha", Encode(clear, 30, 20, false, true), 30 * 20 * 4, 30 * 20 * 4 + (1 << 20)},
               {"lossy, raw alpha", EncodeLossy(clear, 30, 20, {"raw", 0, 0, 100, false}), 2 * 30, 30 * 20 - 1}};
  for (const Case& c : cases) {
    const uint64_t held = OpenWebpRowsInMemory(c.file.data(), c.file.size(), 1 << 16)->HeldBytes();
    EXPECT_GE(held, c.least) << c.name;
    EXPECT_LE(held, c.most) << c.name;
  }
}

TEST(Webp, DataEndingEarlyFailsWhereItEndsWithTheSameMessage) {
  const int w = 64, h = 64;
  const Bytes opaque = Opaque(w, h, 6);
  const std::string ends = "WEBP image is not valid (the data ends before the picture does)";
  for (bool lossless : {true, false}) {
    SCOPED_TRACE(lossless ? "lossless" : "lossy");
    const Bytes file = Encode(opaque, w, h, lossless, false);
    // Cut with the RIFF size left as it was: refused before any decoding.
    Bytes cut(file.begin(), file.begin() + long(file.size() / 2));
    EXPECT_EQ(MessageOf([&] { Decode(cut); }), ends);
    EXPECT_EQ(MessageOf([&] { OpenWebpRowsInMemory(cut.data(), cut.size(), 64); }), ends);
    // Sizes made to agree with the cut: the stream itself ends, after some rows are out.
    const Bytes stream = ClaimCutShort(file, w, h, file.size() * 3 / 4);
    EXPECT_EQ(MessageOf([&] { Decode(stream); }), ends);
    std::unique_ptr<TPictureRows> rows = OpenWebpRowsInMemory(stream.data(), stream.size(), 64);
    std::vector<uint8_t> row(size_t(w) * 3);
    int y = 0;
    const std::string message = MessageOf([&] {
      for (; y < h; ++y) rows->ReadRow(y, row.data());
    });
    EXPECT_EQ(message, ends);
    EXPECT_GT(y, 0);
    EXPECT_LT(y, h);
  }
  // Not a WebP file at all, or only its first bytes.
  for (const std::string& bytes : {std::string(64, 'x'), std::string("RIFF\x10\0\0\0WEBPVP8L", 16)}) {
    const Bytes b(bytes.begin(), bytes.end());
    EXPECT_THROW(Decode(b), EInvalidGraphic);
  }
}

TEST(Webp, HugeClaimsAreRefusedBeforeDecoding) {
  const Bytes noise = Opaque(256, 256, 7);
  const Bytes lossless = Encode(noise, 256, 256, true, false), lossy = Encode(noise, 256, 256, false, false);
  const std::string ends = "WEBP image is not valid (the data ends before the picture does)";
  const std::string bitstream = "WEBP image is not valid (bitstream error)";
  struct Case {
    const char* name;
    Bytes file;
    const char* message;
  } cases[] = {
      // WebP's largest, lossy, cut off: its sizes say the data ends long before any row.
      {"lossy 16383 x 16383", CutOff(ClaimCutShort(lossy, 16383, 16383, lossy.size()), 1000), ends.c_str()},
      // Its sizes agree with the cut: its first partition does not fit in its chunk.
      {"lossy 16383 x 16383, sizes agreeing", ClaimCutShort(lossy, 16383, 16383, 1000), bitstream.c_str()},
      {"lossless 16383 x 16383", CutOff(ClaimCutShort(lossless, 16383, 16383, lossless.size()), 1000),
       ends.c_str()},
      // Within the source limit a lossless picture is begun whatever its size: its data ends in row 0.
      {"lossless 16383 x 16383, sizes agreeing", ClaimCutShort(Stripes(16383, 16383), 16383, 16383, 46),
       ends.c_str()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MessageOf([&] { Decode(c.file); }), c.message);
    const std::string rows = MessageOf([&] {
      std::unique_ptr<TPictureRows> r = OpenWebpRowsInMemory(c.file.data(), c.file.size(), 1 << 16);
      std::vector<uint8_t> row(size_t(r->Width()) * 3);
      r->ReadRow(0, row.data());
    });
    EXPECT_EQ(rows, c.message);
  }
  // An animation's canvas over the source limit (VP8X allows 2^24 a side).
  Bytes animation = Animation(40, 30, {{Encode(Opaque(16, 16, 8), 16, 16, true, false), 0, 0}});
  const uint32_t side = 20000 - 1;  // 20000 x 20000 > 2^28
  for (int at : {24, 27})
    for (int i = 0; i < 3; ++i) animation[size_t(at + i)] = uint8_t(side >> (8 * i));
  EXPECT_THROW(Decode(animation), EOutOfResources);
}
