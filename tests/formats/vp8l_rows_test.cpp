// The lossless WebP row decoder against libwebp's own decoding, to the bit; its memory on a large
// picture; damaged streams.
#include <gtest/gtest.h>

#include <webp/decode.h>
#include <webp/encode.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "formats/picture_rows.h"
#include "formats/webp/vp8l_rows.h"
#include "formats/webp/webp_image.h"
#include "format_fixtures.h"
#include "support/webp_fixtures.h"

using namespace webp_fixtures;

namespace {

// Checks a row-by-row lossless WebP decoder by encoding made-up pictures, decoding them both with
// libwebp and by rows, and comparing the bytes. Pictures supplies the pixels, EncodeWith turns
// them into a file, StreamOf strips the container, and DecodeStream collects the decoder's rows
// into one buffer. The input block size varies between checks, so results must not depend on where
// the data is split. Rows are taken from the top down, with Finish after the last one. Cut and
// bit-flipped streams must fail where libwebp fails, and a very large picture must stay under a
// fixed memory bound.
const std::string kEnds = "WEBP image is not valid (the data ends before the picture does)";

// A still lossless file's VP8L stream (the chunk right after the RIFF header) up to the file's end.
Bytes StreamOf(const Bytes& file) {
  // The 20 bytes are the 12-byte RIFF header, the 4-byte chunk tag and the 4-byte chunk size. An
  // extended file has another chunk at offset 12 and is refused here.
  if (file.size() < 20 || std::memcmp(&file[12], "VP8L", 4) != 0) throw std::runtime_error("not a plain VP8L file");
  return Bytes(file.begin() + 20, file.end());
}

// The stream decoded by rows into BGRA bytes as libwebp gives them, and its size.
Bytes DecodeStream(const Bytes& stream, size_t block, int* w = nullptr, int* h = nullptr) {
  TVp8lRows rows(std::make_unique<TVp8lMemoryInput>(stream.data(), stream.data() + stream.size(), block));
  Bytes out(size_t(rows.Width()) * size_t(rows.Height()) * 4);
  for (int y = 0; y < rows.Height(); ++y) {
    const uint32_t* r = rows.NextRow();
    // Each row value is copied out low byte first, whatever the machine's byte order: 0xFF102030
    // becomes 30 20 10 FF, that is blue, green, red, alpha.
    for (int x = 0; x < rows.Width(); ++x)
      for (int c = 0; c < 4; ++c)
        out[(size_t(y) * size_t(rows.Width()) + size_t(x)) * 4 + size_t(c)] = uint8_t(r[x] >> (8 * c));
  }
  // Comes after the last row, so an error the decoder reports only at the end reaches the caller
  // instead of a finished picture.
  rows.Finish();
  if (w) *w = rows.Width();
  if (h) *h = rows.Height();
  return out;
}

// BGRA pixels encoded lossless with the given encoder settings.
Bytes EncodeWith(const Bytes& bgra, int w, int h, int method, float quality, int nearLossless = 100,
                 bool exact = true) {
  WebPConfig config;
  if (!WebPConfigInit(&config)) throw std::runtime_error("WebPConfigInit");
  config.lossless = 1;
  config.method = method;
  config.quality = quality;
  // Exact keeps the colours under fully transparent pixels, which the encoder may otherwise change
  // to compress better.
  config.exact = exact;
  config.near_lossless = nearLossless;
  WebPPicture picture;
  if (!WebPPictureInit(&picture)) throw std::runtime_error("WebPPictureInit");
  // Keeps the imported pixels as ARGB; the YUV form would lose colour before the lossless encoder
  // saw them.
  picture.use_argb = 1;
  picture.width = w;
  picture.height = h;
  if (!WebPPictureImportBGRA(&picture, bgra.data(), w * 4)) throw std::runtime_error("import");
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  const bool ok = WebPEncode(&config, &picture);
  // The picture and the writer are released before the result of encoding is looked at, so a
  // failed encode frees them too.
  WebPPictureFree(&picture);
  Bytes file(writer.mem, writer.mem + writer.size);
  WebPMemoryWriterClear(&writer);
  if (!ok) throw std::runtime_error("WebPEncode");
  return file;
}

// A picture of n colours (n <= 256): blocks and stripes of them, opaque or not.
Bytes FewColours(int w, int h, int n, bool alpha) {
  Bytes p(size_t(w) * size_t(h) * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // At x = 4, y = 3 the sum is 1 + 5 + 12 % 7 = 11, so with n = 4 the index is 3. A small
      // picture may show fewer than n colours.
      const int i = ((x / 3) + (y / 2) * 5 + (x * y) % 7) % n;
      uint8_t* q = &p[(size_t(y) * size_t(w) + size_t(x)) * 4];
      // 37 is odd, so i * 37 differs modulo 256 for every i below 256 and no two indices share a
      // colour. Index 3 gives blue 111, green 20 (276 wrapped) and red 216.
      q[0] = uint8_t(i * 37), q[1] = uint8_t(i * 91 + 3), q[2] = uint8_t(255 - i * 13);
      q[3] = alpha ? uint8_t(i * 50) : 255;
    }
  return p;
}

struct Picture {
  std::string name;
  Bytes bgra;
  int w, h;
};

std::vector<Picture> Pictures() {
  std::vector<Picture> pictures;
  auto add = [&](std::string name, Bytes bgra, int w, int h) { pictures.push_back({name, std::move(bgra), w, h}); };
  const std::vector<std::pair<int, int>> sizes = {{1, 1}, {1, 9}, {2, 5}, {3, 3}, {9, 1}, {61, 45}, {300, 7}, {5, 260}};
  for (auto [w, h] : sizes)
    add("noise " + std::to_string(w) + "x" + std::to_string(h), Opaque(w, h, unsigned(w * 31 + h)), w, h);
  add("noise with alpha", Bgra(67, 41, 9, [](int x, int y) { return (x * 9 + y * 4) & 255; }), 67, 41);
  // The format packs palette indices 8 to a pixel for up to 2 colours, 4 for up to 4 and 2 for up
  // to 16. The counts sit on and just past these limits, and narrow widths leave the last packed
  // pixel part full: 13 pixels of 2 colours take two, the second holding 5.
  for (int n : {2, 3, 4, 16, 17, 256})
    for (int w : {1, 2, 3, 13, 64}) {
      add(std::to_string(n) + " colours, " + std::to_string(w) + " wide", FewColours(w, 23, n, false), w, 23);
      if (w == 13) add(std::to_string(n) + " colours with alpha", FewColours(w, 30, n, true), w, 30);
    }
  // Repetition across many rows: back references far up and the colour cache.
  Bytes repeat(size_t(200) * 150 * 4);
  // Rows repeat exactly 37 rows down, 7400 pixels back in the stream. From row 75 on red is
  // inverted, so the first rows there no longer match those 37 above.
  for (int y = 0; y < 150; ++y)
    for (int x = 0; x < 200; ++x) {
      uint8_t* q = &repeat[(size_t(y) * 200 + size_t(x)) * 4];
      const int v = ((x % 23) * 11 + (y % 37) * 7) & 255;
      q[0] = uint8_t(v), q[1] = uint8_t(v ^ 0x5a), q[2] = uint8_t(y < 75 ? v : 255 - v), q[3] = 255;
    }
  add("repeating", repeat, 200, 150);
  // Smooth gradients: the predictors and the cross-colour transform.
  Bytes smooth(size_t(160) * 120 * 4);
  // The values wrap at 256, as in x * 2 - y giving 255 at x = 0, y = 1. The right half's alpha
  // starts at 0 in row 0 and climbs by 2 a row to 238.
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 160; ++x) {
      uint8_t* q = &smooth[(size_t(y) * 160 + size_t(x)) * 4];
      q[0] = uint8_t(x + y), q[1] = uint8_t(x * 2 - y), q[2] = uint8_t((x * y) >> 5);
      q[3] = uint8_t(x < 80 ? 255 : y * 2);
    }
  add("gradients", smooth, 160, 120);
  return pictures;
}

}  // namespace

TEST(Vp8lRows, DecodesEncoderMadePicturesAsLibwebpDoes) {
  // Near lossless 100 leaves pixels alone; the last setting, at 60, lets the encoder alter them.
  struct Setting {
    int method;
    float quality;
    int nearLossless;
  } settings[] = {{0, 0, 100}, {1, 30, 100}, {3, 75, 100}, {4, 100, 100}, {6, 100, 100}, {5, 90, 60}};
  for (const Picture& p : Pictures())
    for (const Setting& s : settings) {
      SCOPED_TRACE(p.name + ", method " + std::to_string(s.method) + ", quality " + std::to_string(int(s.quality)) +
                   ", near lossless " + std::to_string(s.nearLossless));
      const Bytes file = EncodeWith(p.bgra, p.w, p.h, s.method, s.quality, s.nearLossless);
      int w = 0, h = 0;
      // The reference is libwebp's decoding and not the source pixels, since near-lossless
      // encoding may have changed those.
      const Bytes want = OneShotBgra(file, &w, &h);
      // Fed a byte at a time and in large blocks.
      for (size_t block : {size_t(1), size_t(1) << 16}) {
        int gw = 0, gh = 0;
        const Bytes got = DecodeStream(StreamOf(file), block, &gw, &gh);
        ASSERT_EQ(gw, w);
        ASSERT_EQ(gh, h);
        ASSERT_TRUE(got == want);
      }
      // The whole reader composites the same pixels as libwebp's.
      TBitmap whole;
      DecodeWebp(file.data(), file.size(), whole);
      WebPBitstreamFeatures features;
      ASSERT_EQ(WebPGetFeatures(file.data(), file.size(), &features), VP8_STATUS_OK);
      EXPECT_EQ(FirstDifference(whole, OneShot(file, features.has_alpha)), "");
    }
}

TEST(Vp8lRows, AnimationsLosslessFirstFrameIsLibwebpsFrame) {
  const Bytes frame = Bgra(50, 36, 11, [](int x, int y) { return x < 10 ? 0 : (x * y) & 255; });
  const Bytes still = EncodeWith(frame, 50, 36, 4, 100);
  int w = 0, h = 0;
  const Bytes want = OneShotBgra(still, &w, &h);
  // The second frame is opaque and covers the whole canvas, so a reader that went on to it would
  // overwrite both the first frame and the white border.
  const Bytes animation = Animation(64, 48, {{still, 4, 8}, {Encode(Opaque(64, 48, 12), 64, 48, true, false), 0, 0}});
  TBitmap expected(64, 48, TPixelFormat::pf24bit);
  const TBitmap onWhite = OnWhite(want, w, h);
  for (int y = 0; y < 48; ++y) {
    std::memset(expected.Row(y), 255, 64 * 3);
    // The 50 x 36 frame at (4, 8) fills rows 8 to 43 and columns 4 to 53; the rest stays white.
    if (y >= 8 && y < 8 + h) std::memcpy(expected.Row(y) + 4 * 3, onWhite.Row(y - 8), size_t(w) * 3);
  }
  for (size_t block : {size_t(3), size_t(1) << 16}) {
    std::unique_ptr<TPictureRows> rows = OpenWebpRowsInMemory(animation.data(), animation.size(), block);
    TBitmap got(64, 48, TPixelFormat::pf24bit);
    for (int y = 0; y < 48; ++y) rows->ReadRow(y, got.Row(y));
    rows->Finish();
    EXPECT_EQ(FirstDifference(got, expected), "");
  }
}

TEST(Vp8lRows, LargePictureIsReadInBoundedMemory) {
  // Hand-made streams are checked against libwebp on a small size first.
  for (auto [w, h] : std::vector<std::pair<int, int>>{{1, 1}, {5, 3}, {64, 70}, {1000, 9}}) {
    const Bytes file = Stripes(w, h);
    int lw = 0, lh = 0;
    const Bytes want = OneShotBgra(file, &lw, &lh);
    ASSERT_TRUE(DecodeStream(StreamOf(file), 5) == want) << w << "x" << h;
  }
  // 96 million pixels, over three times what libwebp's own decoding held at most before.
  const int w = 12000, h = 8000;
  const Bytes file = Stripes(w, h);
  std::unique_ptr<TPictureRows> rows = OpenWebpRowsInMemory(file.data(), file.size(), 1 << 16);
  ASSERT_EQ(rows->Width(), w);
  ASSERT_EQ(rows->Height(), h);
  // 8 MiB is about 174 rows of this width at 4 bytes a pixel, while the whole picture would take
  // 384 MB. The bound is checked again after the last row, to catch memory that grows while
  // reading.
  EXPECT_LT(rows->HeldBytes(), uint64_t(8) << 20);
  std::vector<uint8_t> row(size_t(w) * 3);
  for (int y = 0; y < h; ++y) {
    rows->ReadRow(y, row.data());
    // Every seventh pixel is enough to notice a shifted or wrong row, and keeps 96 million pixels
    // quick to check.
    for (int x = 0; x < w; x += 7) {
      const uint32_t p = Stripe(uint64_t(y) * uint64_t(w) + uint64_t(x));
      ASSERT_EQ(row[size_t(x) * 3 + 1], uint8_t(p >> 8)) << x << ", " << y;
      ASSERT_EQ(row[size_t(x) * 3], 0) << x << ", " << y;
    }
  }
  rows->Finish();
  EXPECT_LT(rows->HeldBytes(), uint64_t(8) << 20);
}

TEST(Vp8lRows, DataEndingAnywhereIsRefusedAtItsRowAfterTheRowsBefore) {
  std::vector<Bytes> files = {EncodeWith(Opaque(40, 30, 13), 40, 30, 4, 100),
                              EncodeWith(FewColours(33, 20, 3, true), 33, 20, 6, 100), Stripes(100, 90)};
  for (const Bytes& file : files) {
    const Bytes stream = StreamOf(file);
    int w = 0, h = 0;
    const Bytes whole = DecodeStream(stream, 1 << 16, &w, &h);
    // Cut at every byte of small streams, at many of the larger.
    const size_t step = std::max<size_t>(1, stream.size() / 300);
    // The step is at least 1, since a stream under 300 bytes would otherwise give 0 and never
    // advance. Cut 0 leaves no data at all, and the full length is never reached.
    for (size_t cut = 0; cut < stream.size(); cut += step) {
      SCOPED_TRACE(cut);
      const Bytes shortened(stream.begin(), stream.begin() + long(cut));
      int y = 0;
      const std::string message = MessageOf([&] {
        // Constructed inside the lambda because a cut within the header or code tables may already
        // fail here, with the same message expected.
        TVp8lRows rows(std::make_unique<TVp8lMemoryInput>(shortened.data(), shortened.data() + shortened.size(), 7));
        for (; y < h; ++y) {
          const uint32_t* r = rows.NextRow();
          // Rows handed out before the failure must already be right. A failed ASSERT leaves only
          // this lambda, not the test.
          ASSERT_EQ(std::memcmp(r, &whole[size_t(y) * size_t(w) * 4], size_t(w) * 4), 0);
        }
        rows.Finish();
      });
      EXPECT_EQ(message, kEnds);
      // libwebp refuses the file cut there too.
      Bytes cutFile(file.begin(), file.begin() + long(20 + cut));
      // The RIFF and chunk sizes are rewritten to agree with the cut, so libwebp judges the stream
      // and not the container. A cut of 300 gives a 320-byte file, a RIFF size of 312 and a chunk
      // size of 300.
      for (int i = 0; i < 4; ++i) cutFile[size_t(4 + i)] = uint8_t((cutFile.size() - 8) >> (8 * i));
      for (int i = 0; i < 4; ++i) cutFile[size_t(16 + i)] = uint8_t(cut >> (8 * i));
      int lw = 0, lh = 0;
      uint8_t* p = WebPDecodeBGRA(cutFile.data(), cutFile.size(), &lw, &lh);
      EXPECT_EQ(p, nullptr);
      WebPFree(p);
    }
  }
}

TEST(Vp8lRows, DamagedStreamsAreRefusedWhereLibwebpRefusesThemElseDecodedAlike) {
  std::vector<Bytes> files = {EncodeWith(Opaque(31, 17, 14), 31, 17, 5, 100),
                              EncodeWith(FewColours(19, 12, 5, false), 19, 12, 3, 50),
                              EncodeWith(FewColours(25, 9, 200, true), 25, 9, 0, 0), Stripes(40, 12)};
  int refused = 0, decoded = 0;
  for (const Bytes& file : files) {
    // Every byte after the header, each bit of it in turn; and the header's signature and version.
    std::vector<std::pair<size_t, uint8_t>> flips = {{20, 0x01}, {24, 0x20}, {24, 0x80}};
    // One bit per byte, moving along: byte 25 is flipped with 0x02, byte 26 with 0x04. Bytes 21 to
    // 23 and the height bits in byte 24 are left alone, so the claimed size stays the same.
    for (size_t at = 25; at < file.size(); ++at) flips.push_back({at, uint8_t(1u << (at % 8))});
    for (auto [at, bit] : flips) {
      SCOPED_TRACE(std::to_string(at) + " ^ " + std::to_string(bit));
      Bytes damaged = file;
      damaged[at] ^= bit;
      int lw = 0, lh = 0;
      uint8_t* p = WebPDecodeBGRA(damaged.data(), damaged.size(), &lw, &lh);
      // Copied before the buffer goes back to libwebp; a refusal leaves it empty.
      const Bytes want = p ? Bytes(p, p + size_t(lw) * size_t(lh) * 4) : Bytes();
      WebPFree(p);
      Bytes got;
      const std::string message = MessageOf([&] { got = DecodeStream(StreamOf(damaged), 3); });
      if (!p) {
        // Only the fact of refusal has to agree with libwebp here; the wording is left open,
        // unlike for cut streams.
        EXPECT_NE(message, "(no error)");
        ++refused;
      } else {
        EXPECT_EQ(message, "(no error)");
        EXPECT_TRUE(got == want);
        ++decoded;
      }
      // The reader as the program uses it never fails otherwise than with its own errors.
      MessageOf([&] {
        TBitmap b;
        DecodeWebp(damaged.data(), damaged.size(), b);
      });
    }
  }
  // Both outcomes must occur, or one of the two branches above would have gone untested.
  EXPECT_GT(refused, 0);
  EXPECT_GT(decoded, 0);
}
