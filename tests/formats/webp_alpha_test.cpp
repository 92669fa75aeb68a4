// Lossy WebP's alpha plane, decoded here by rows, against libwebp decoding colour and alpha itself.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/errors.h"
#include "formats/picture_rows.h"
#include "formats/webp/webp_image.h"
#include "format_fixtures.h"
#include "support/webp_fixtures.h"

using format_fixtures::WriteBytes;
using namespace webp_fixtures;

namespace {

struct Chunk {
  std::string tag;
  Bytes data;
};

std::vector<Chunk> Chunks(const Bytes& file) {
  std::vector<Chunk> chunks;
  for (size_t at = 12; at + 8 <= file.size();) {
    const uint32_t n = uint32_t(file[at + 4] | file[at + 5] << 8 | file[at + 6] << 16) | uint32_t(file[at + 7]) << 24;
    chunks.push_back({std::string(reinterpret_cast<const char*>(&file[at]), 4),
                      Bytes(file.begin() + long(at + 8), file.begin() + long(at + 8 + n))});
    at += 8 + n + (n & 1);
  }
  return chunks;
}

Bytes Riff(const std::vector<Chunk>& chunks) {
  Bytes file = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'};
  for (const Chunk& c : chunks) {
    file.insert(file.end(), c.tag.begin(), c.tag.end());
    for (int i = 0; i < 4; ++i) file.push_back(uint8_t(c.data.size() >> (8 * i)));
    file.insert(file.end(), c.data.begin(), c.data.end());
    if (c.data.size() & 1) file.push_back(0);
  }
  for (int i = 0; i < 4; ++i) file[size_t(4 + i)] = uint8_t((file.size() - 8) >> (8 * i));
  return file;
}

// The file with its chunks changed by f (VP8X, ALPH, VP8 ).
template <class F>
Bytes Altered(const Bytes& file, F f) {
  std::vector<Chunk> chunks = Chunks(file);
  EXPECT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[1].tag, "ALPH");
  f(chunks[0].data, chunks[1].data);
  return Riff(chunks);
}

// What the reader must give: libwebp's one-shot colour and alpha, put on white.
TBitmap LibwebpOnWhite(const Bytes& file) {
  int w = 0, h = 0;
  const Bytes bgra = OneShotBgra(file, &w, &h);
  return OnWhite(bgra, w, h);
}

// Whole, by rows from memory fed a few bytes at a time, and by rows from the file.
void ExpectRead(const Bytes& file, const TBitmap& expected, TempDir& dir) {
  EXPECT_EQ(FirstDifference(Decode(file), expected), "");
  std::unique_ptr<TPictureRows> trickled = OpenWebpRowsInMemory(file.data(), file.size(), 7);
  EXPECT_EQ(FirstDifference(AllRows(*trickled), expected), "");
  const std::string path = dir.file("alpha.webp");
  WriteBytes(path, file);
  std::unique_ptr<TPictureRows> rows = OpenWebpRows(path);
  EXPECT_EQ(FirstDifference(AllRows(*rows), expected), "");
}

// Smooth alpha with clear and opaque parts and some noise, which each filter predicts differently.
int Plane(int x, int y) {
  if (x % 11 == 3) return 0;
  if (y % 9 == 4) return 255;
  return (x * 5 + y * 3 + (x * y % 7) * 9) & 255;
}

const std::string kFailed = "WEBP image is not valid (decoding failed)";

}  // namespace

TEST(WebpAlpha, EveryMethodAndFilterGivesLibwebpsColourAndAlpha) {
  TempDir dir;
  const Coding codings[] = {
      {"raw", 0, 0, 100, false},          {"raw, best filter, exact", 0, 2, 100, true},
      {"lossless", 1, 0, 100, false},     {"lossless, fast filter", 1, 1, 100, false},
      {"lossless, best filter", 1, 2, 100, false},
      // Quantised at encoding (levels pre-processing), still a lossless stream.
      {"quality 40", 1, 1, 40, false},    {"quality 10, exact", 1, 2, 10, true},
  };
  // Odd sizes: widths not a multiple of 4 or 16, a single pixel.
  const int sizes[][2] = {{1, 1}, {3, 7}, {61, 45}, {130, 33}};
  for (const auto& size : sizes) {
    const int w = size[0], h = size[1];
    // Black colour puts alpha on white one to one: any alpha difference shows.
    const Bytes noisy = Bgra(w, h, 3, Plane), black = [&] {
      Bytes b = Bgra(w, h, 4, Plane);
      for (size_t i = 0; i < b.size(); i += 4) b[i] = b[i + 1] = b[i + 2] = 0;
      return b;
    }();
    for (const Bytes* pixels : {&noisy, &black})
      for (const Coding& c : codings) {
        const Bytes file = EncodeLossy(*pixels, w, h, c);
        // Whatever filter the encoder chose, each filter undone on the same data is a valid plane.
        for (int filter = 0; filter < 4; ++filter) {
          SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + ", " + c.name + ", filter " +
                       std::to_string(filter) + (pixels == &black ? ", black" : ""));
          const Bytes filtered = Altered(file, [&](Bytes&, Bytes& alpha) {
            alpha[0] = uint8_t((alpha[0] & ~0x0c) | filter << 2);
          });
          ExpectRead(filtered, LibwebpOnWhite(filtered), dir);
        }
      }
  }
}

TEST(WebpAlpha, AnimationFrameWithAlphaPlane) {
  TempDir dir;
  const int cw = 50, ch = 40, fw = 33, fh = 21;
  const Bytes still = EncodeLossy(Bgra(fw, fh, 5, Plane), fw, fh, {"lossless", 1, 1, 100, false});
  const Bytes animation = Animation(cw, ch, {{still, 8, 12}, {Encode(Opaque(cw, ch, 6), cw, ch, false, false), 0, 0}});
  TBitmap canvas(cw, ch, TPixelFormat::pf24bit);
  for (int y = 0; y < ch; ++y) std::memset(canvas.Row(y), 255, size_t(cw) * 3);
  const TBitmap frame = LibwebpOnWhite(still);
  for (int y = 0; y < fh; ++y) std::memcpy(canvas.Row(12 + y) + 8 * 3, frame.Row(y), size_t(fw) * 3);
  ExpectRead(animation, canvas, dir);
}

// Damage libwebp refuses is refused alike, at the row the plane fails in; damage it decodes is
// decoded alike.
TEST(WebpAlpha, DamagedOrCutPlanesAreRefusedAsLibwebpRefusesThem) {
  const int w = 64, h = 96;
  const Bytes pixels = Bgra(w, h, 7, [](int x, int y) { return (x * 131 + y * 71 + x * y) * 2654435761u >> 24; });
  const Bytes raw = EncodeLossy(pixels, w, h, {"raw", 0, 0, 100, false});
  const Bytes lossless = EncodeLossy(pixels, w, h, {"lossless", 1, 0, 100, false});
  auto header = [](uint8_t bits) {
    return [bits](Bytes&, Bytes& alpha) { alpha[0] |= bits; };
  };
  auto cut = [](size_t keep) {
    return [keep](Bytes&, Bytes& alpha) { alpha.resize(std::min(alpha.size(), keep)); };
  };
  auto half = [](Bytes&, Bytes& alpha) { alpha.resize(alpha.size() / 2); };
  auto garbled = [](size_t from, size_t n) {
    return [from, n](Bytes&, Bytes& alpha) {
      for (size_t i = from; i < from + n; ++i) alpha[i] ^= 0x5a;
    };
  };
  auto unflagged = [&](Bytes& vp8x, Bytes& alpha) {  // the header says no alpha: libwebp still decodes it
    vp8x[0] &= ~0x10;
    half(vp8x, alpha);
  };
  enum { kDecoded, kAtFirstRow, kAfterSomeRows };
  struct Case {
    const char* name;
    Bytes file;
    int refused;
  } cases[] = {
      {"method 2", Altered(lossless, header(0x02)), kAtFirstRow},
      {"method 3", Altered(raw, header(0x03)), kAtFirstRow},
      {"pre-processing 2", Altered(lossless, header(0x20)), kAtFirstRow},
      {"reserved bits", Altered(raw, header(0x40)), kAtFirstRow},
      {"empty chunk", Altered(lossless, cut(0)), kAtFirstRow},
      {"header alone", Altered(lossless, cut(1)), kAtFirstRow},
      {"raw, a row short", Altered(raw, cut(1 + size_t(w) * (h - 1))), kAtFirstRow},
      {"raw, garbled", Altered(raw, garbled(1000, 8)), kDecoded},
      {"lossless, cut in half", Altered(lossless, half), kAfterSomeRows},
      {"lossless, pixels garbled", Altered(lossless, garbled(1000, 64)), kDecoded},
      {"lossless, codes garbled", Altered(lossless, garbled(2, 8)), kAtFirstRow},
      {"lossless, cut, no alpha flag", Altered(lossless, unflagged), kAfterSomeRows},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int lw = 0, lh = 0;
    uint8_t* reference = WebPDecodeBGRA(c.file.data(), c.file.size(), &lw, &lh);
    WebPFree(reference);
    ASSERT_EQ(reference != nullptr, c.refused == kDecoded);
    if (reference) {
      TempDir dir;
      ExpectRead(c.file, LibwebpOnWhite(c.file), dir);
      continue;
    }
    EXPECT_EQ(MessageOf([&] { Decode(c.file); }), kFailed);
    std::unique_ptr<TPictureRows> rows = OpenWebpRowsInMemory(c.file.data(), c.file.size(), 64);
    std::vector<uint8_t> row(size_t(w) * 3);
    int y = 0;
    EXPECT_EQ(MessageOf([&] {
                for (; y < h; ++y) rows->ReadRow(y, row.data());
              }),
              kFailed);
    if (c.refused == kAfterSomeRows) {
      EXPECT_GT(y, 0);
      EXPECT_LT(y, h);
    } else {
      EXPECT_EQ(y, 0);
    }
  }
}


// Other chunks and other ALPH chunks before the image's, fed in pieces of every size: libwebp takes
// the last ALPH chunk.
TEST(WebpAlpha, ChunksBesideThePlaneAreTakenAsLibwebpTakesThem) {
  const int w = 61, h = 45;
  const Bytes file = EncodeLossy(Bgra(w, h, 9, Plane), w, h, {"lossless", 1, 1, 100, false});
  const std::vector<Chunk> c = Chunks(file);
  ASSERT_EQ(c.size(), 3u);
  const Chunk odd = {"XTRA", {1, 2, 3, 4, 5}}, one = {"XTRB", {9}};
  Chunk broken = c[1];
  broken.data[0] |= 3;  // method 3
  // The image's chunk claiming bytes past its own, within the RIFF's.
  auto overclaim = [&](uint32_t extra) {
    Bytes f = file;
    const size_t at = f.size() - c[2].data.size() - (c[2].data.size() & 1) - 4;
    const uint32_t size = uint32_t(c[2].data.size()) + extra;
    for (int i = 0; i < 4; ++i) f[at + size_t(i)] = uint8_t(size >> (8 * i));
    return f;
  };
  const std::string bitstream = "WEBP image is not valid (bitstream error)";
  struct Case {
    const char* name;
    Bytes file;
    std::string message;  // empty: decoded as libwebp decodes it
  } cases[] = {
      {"chunks of odd sizes around the plane", Riff({c[0], odd, c[1], one, c[2]}), ""},
      // Chunk headers 10 bytes apart: some are split between the pieces fed.
      {"many small chunks", Riff({c[0], one, one, one, one, one, one, one, c[1], one, one, one, one, one, one, c[2]}), ""},
      {"a broken plane, then a good one", Riff({c[0], broken, odd, c[1], c[2]}), ""},
      {"a good plane, then a broken one", Riff({c[0], c[1], one, broken, c[2]}), kFailed},
      {"the image claiming a few bytes more", overclaim(9), bitstream},
      {"the image claiming the RIFF's bytes", overclaim(uint32_t(file.size() - 20 - c[2].data.size())), bitstream},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    int lw = 0, lh = 0;
    uint8_t* reference = WebPDecodeBGRA(k.file.data(), k.file.size(), &lw, &lh);
    WebPFree(reference);
    ASSERT_EQ(reference != nullptr, k.message.empty());
    const TBitmap expected = k.message.empty() ? LibwebpOnWhite(k.file) : TBitmap();
    for (size_t block : {size_t(7), size_t(29), size_t(64), size_t(1) << 16}) {
      SCOPED_TRACE(block);
      const std::string message = MessageOf([&] {
        std::unique_ptr<TPictureRows> rows = OpenWebpRowsInMemory(k.file.data(), k.file.size(), block);
        const TBitmap got = AllRows(*rows);
        EXPECT_EQ(FirstDifference(got, expected), "");
      });
      EXPECT_EQ(message, k.message.empty() ? "(no error)" : k.message);
    }
  }
}
