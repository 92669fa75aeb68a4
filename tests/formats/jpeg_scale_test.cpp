// JPEG rows for a reduction: the DCT scale picked for the target, the rows of that scale, the files
// left to the whole-picture path, the progressive coefficients' limit and a file cut short.
#include <gtest/gtest.h>

#include <cstdio>
// After <cstdio>, which jpeglib.h needs.
#include <jerror.h>
#include <jpeglib.h>

#include <memory>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/fileio.h"
#include "base/parallel.h"
#include "formats/jpeg/jpeg_image.h"
#include "formats/jpeg/orientation.h"
#include "formats/picture_rows.h"
#include "support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes ColourJpeg(int w, int h, bool progressive = false) {
  Bytes rgb(size_t(w) * size_t(h) * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c)
        rgb[(size_t(y) * size_t(w) + size_t(x)) * 3 + size_t(c)] = uint8_t((x * (c + 1) + y * 3 + (x ^ y) % 7) & 255);
  TJpegFixture fixture;
  fixture.progressive = progressive;
  return EncodeTestJpeg(w, h, JCS_RGB, 3, rgb, fixture);
}

// The same file with its frame header claiming width x height (SOF0 or SOF2).
Bytes Claiming(Bytes jpeg, int width, int height) {
  for (size_t i = 2; i + 9 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
      jpeg[i + 5] = uint8_t(height >> 8);
      jpeg[i + 6] = uint8_t(height);
      jpeg[i + 7] = uint8_t(width >> 8);
      jpeg[i + 8] = uint8_t(width);
      break;
    }
  }
  return jpeg;
}

// A target of w x h whatever the picture's size; records the size it was given.
TRowsRequest Target(int w, int h, int* seenWidth = nullptr, int* seenHeight = nullptr) {
  TRowsRequest request;
  request.targetFor = [=](int width, int height, int* tw, int* th) {
    if (seenWidth) *seenWidth = width;
    if (seenHeight) *seenHeight = height;
    *tw = w;
    *th = h;
  };
  return request;
}

}  // namespace

TEST(JpegScale, TheSmallestOfOneTwoFourOrEightEighthsLeavingTwiceTheTarget) {
  const struct {
    int width, height, targetWidth, targetHeight, eighths;
  } cases[] = {
      {4000, 3000, 198, 149, 1},  // a 200-pixel cell: 500 x 375 is still twice the target
      {4000, 3000, 250, 187, 1},  // 500 x 375 leave just twice 250 x 187
      {4000, 3000, 251, 187, 2},
      {4000, 3000, 250, 188, 2},
      {4000, 3000, 398, 299, 2},  // a 400-pixel cell: 1000 x 750
      {4000, 3000, 700, 525, 4},  // 3/8 would do (1500 x 1125), but has no fast transform
      {4000, 3000, 798, 599, 4},
      {4000, 3000, 1500, 1125, 8},
      {4000, 3000, 1750, 1313, 8},  // nothing short of full size leaves twice the target
      {4000, 3000, 4000, 3000, 8},
      {4000, 3000, 8000, 6000, 8},  // enlarging: full size
      {3000, 4000, 149, 198, 1},    // portrait
      {801, 601, 50, 38, 1},        // rounded up: 101 x 76
      {799, 599, 50, 38, 2},        // 100 x 75 is short: 200 x 150
      {17, 9, 1, 1, 1},             // 3 x 2
      {1, 1, 1, 1, 8},
  };
  for (const auto& c : cases)
    EXPECT_EQ(JpegScaleFor(c.width, c.height, c.targetWidth, c.targetHeight), c.eighths)
        << c.width << "x" << c.height << " to " << c.targetWidth << "x" << c.targetHeight;
}

TEST(JpegScale, RowsAtTheChosenScaleAreTheLibrarysDecodeAtIt) {
  // Decoded on the reader's thread, one thread ahead or in two halves at once: each gives the rows
  // of the whole picture decoded at that scale.
  TempDir dir;
  const Bytes sequential = ColourJpeg(803, 611), progressive = ColourJpeg(803, 611, true);
  for (const Bytes* bytes : {&sequential, &progressive}) {
    WriteFileAtomic(dir.file("p.jpg"), *bytes);
    for (int target : {40, 90, 180, 300, 500}) {
      for (bool busy : {false, true}) {
        SCOPED_TRACE(std::string(bytes == &progressive ? "progressive" : "sequential") + ", target " +
                     std::to_string(target) + (busy ? ", no core to spare" : ""));
        TCoreLease all(busy ? CoreCount() : 0);
        int seenW = 0, seenH = 0;
        std::unique_ptr<TPictureRows> rows = OpenPictureRows(dir.file("p.jpg"), Target(target, target * 3 / 4, &seenW, &seenH));
        ASSERT_TRUE(rows);
        EXPECT_EQ(seenW, 803);
        EXPECT_EQ(seenH, 611);
        const int eighths = JpegScaleFor(803, 611, target, target * 3 / 4);
        TBitmap expected;
        DecodeJpegScaled(bytes->data(), bytes->size(), eighths, expected);
        EXPECT_EQ(rows->Width(), (803 * eighths + 7) / 8);
        EXPECT_EQ(rows->Height(), (611 * eighths + 7) / 8);
        ASSERT_EQ(rows->Width(), expected.Width());
        ASSERT_EQ(rows->Height(), expected.Height());
        EXPECT_EQ(rows->FullWidth(), 803);
        EXPECT_EQ(rows->FullHeight(), 611);
        std::vector<uint8_t> row(size_t(rows->Width()) * 3);
        for (int y = 0; y < rows->Height(); ++y) {
          rows->ReadRow(y, row.data());
          ASSERT_TRUE(std::equal(row.begin(), row.end(), expected.Row(y))) << "row " << y;
        }
        EXPECT_NO_THROW(rows->Finish());
      }
    }
  }
}

TEST(JpegScale, OrientationAndTheFilesLeftToTheWholePicture) {
  TempDir dir;
  const Bytes plain = ColourJpeg(160, 96);
  WriteFileAtomic(dir.file("plain.jpg"), plain);
  WriteFileAtomic(dir.file("turned.jpg"), SpliceAfterSoi(plain, ExifSegment(OrientationTiff(kOrientRotate90))));
  WriteFileAtomic(dir.file("mirrored.jpeg"), SpliceAfterSoi(plain, ExifSegment(OrientationTiff(kOrientMirror))));
  WriteTestJpeg(dir.file("grey.jpg"), 160, 96, true);
  const TRowsRequest exact;
  TRowsRequest asStored;
  asStored.orient = false;

  // Full size: a file the whole-picture path turns before resampling keeps that path.
  EXPECT_FALSE(OpenPictureRows(dir.file("turned.jpg"), exact));
  EXPECT_FALSE(OpenPictureRows(dir.file("mirrored.jpeg"), exact));
  EXPECT_FALSE(OpenPictureRows(dir.file("grey.jpg"), exact));
  EXPECT_FALSE(OpenPictureRows(dir.file("grey.jpg"), Target(10, 6)));
  std::unique_ptr<TPictureRows> rows = OpenPictureRows(dir.file("plain.jpg"), exact);
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->Width(), 160);
  EXPECT_EQ(rows->Orientation(), kOrientNormal);
  rows = OpenPictureRows(dir.file("turned.jpg"), asStored);
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->Orientation(), kOrientNormal);
  EXPECT_EQ(rows->Width(), 160);

  // Reduced: the target is asked for the picture as shown (upright, 96 x 160) and given in its terms;
  // the rows stay as stored, for the caller to turn.
  int seenW = 0, seenH = 0;
  rows = OpenPictureRows(dir.file("turned.jpg"), Target(12, 20, &seenW, &seenH));
  ASSERT_TRUE(rows);
  EXPECT_EQ(seenW, 96);
  EXPECT_EQ(seenH, 160);
  EXPECT_EQ(rows->Orientation(), kOrientRotate90);
  EXPECT_EQ(rows->Width(), 40);  // 2/8: 40 x 24 stored, 24 x 40 shown, twice 12 x 20
  EXPECT_EQ(rows->Height(), 24);
}

TEST(JpegScale, ProgressiveCoefficientsOverTheLimitAreRefusedBeforeDecoding) {
  // A progressive 4:2:0 file keeps 2 bytes a sample: 1.5 samples a pixel, blocks rounded up to the
  // sampling factors. The claims carry a tiny picture's scans: any decoding would fail on the data.
  const Bytes small = ColourJpeg(16, 16, true);
  const auto coefficients = [](int w, int h) {
    const uint64_t lumaW = uint64_t((w + 15) / 16 * 2), lumaH = uint64_t((h + 15) / 16 * 2);
    const uint64_t chromaW = uint64_t((w + 15) / 16), chromaH = uint64_t((h + 15) / 16);
    return (lumaW * lumaH + 2 * chromaW * chromaH) * 64 * 2;
  };
  ASSERT_LE(coefficients(10000, 8000), kMaxJpegCoefficientBytes);
  ASSERT_GT(coefficients(10000, 9000), kMaxJpegCoefficientBytes);

  const Bytes under = Claiming(small, 10000, 8000), over = Claiming(small, 10000, 9000);
  std::unique_ptr<TJpegRows> rows = TJpegRows::Open(under);
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->HeldBytes(), coefficients(10000, 8000));
  for (int eighths : {1, 8}) {  // the same at any output scale
    rows = TJpegRows::Open(under, [&](int, int) { return eighths; });
    EXPECT_EQ(rows->HeldBytes(), coefficients(10000, 8000)) << eighths;
  }
  const std::string refused = EOutOfResources().what();
  EXPECT_EQ(MessageOf([&] { TJpegRows::Open(over); }), refused);
  EXPECT_EQ(MessageOf([&] { TJpegRows::Open(over, [](int, int) { return 1; }); }), refused);
  TBitmap b;
  EXPECT_EQ(MessageOf([&] { DecodeJpeg(over.data(), over.size(), b); }), refused);
  EXPECT_EQ(MessageOf([&] { DecodeJpegScaled(over.data(), over.size(), 1, b); }), refused);

  // A real progressive picture under the limit decodes, and says what it holds.
  const Bytes photo = ColourJpeg(640, 480, true);
  rows = TJpegRows::Open(photo);
  EXPECT_EQ(rows->HeldBytes(), coefficients(640, 480));
  TBitmap expected;
  DecodeJpeg(photo.data(), photo.size(), expected);
  std::vector<uint8_t> row(640 * 3);
  for (int y = 0; y < 480; ++y) rows->ReadRow(y, row.data());
  EXPECT_TRUE(std::equal(row.begin(), row.end(), expected.Row(479)));
  EXPECT_NO_THROW(rows->Finish());
  // A sequential file keeps no coefficients.
  EXPECT_EQ(TJpegRows::Open(ColourJpeg(40, 40))->HeldBytes(), 40 * 40 * 0u);
}

TEST(JpegScale, AFileCutShortFailsWhereItsDataEnds) {
  // 8000 x 6000 claimed, the data of a 64 x 64 picture, then either no more bytes or its end marker:
  // the rows fail within the first band of blocks, not after filling the other 5,984 rows, with
  // DecodeJpeg's message.
  for (bool endMarker : {false, true}) {
    SCOPED_TRACE(endMarker ? "end marker after the data" : "no end marker");
    Bytes cut = Claiming(ColourJpeg(64, 64), 8000, 6000);
    if (!endMarker) cut.resize(cut.size() - 2);
    TBitmap b;
    const std::string expected = MessageOf([&] { DecodeJpeg(cut.data(), cut.size(), b); });
    ASSERT_EQ(expected, Format("JPEG error #%d", int(endMarker ? JWRN_HIT_MARKER : JWRN_JPEG_EOF)));
    TempDir dir;
    WriteFileAtomic(dir.file("cut.jpg"), cut);
    for (bool scaled : {false, true}) {
      for (bool busy : {false, true}) {
        SCOPED_TRACE(std::string(scaled ? "reduced" : "full size") + (busy ? ", no core to spare" : ""));
        TCoreLease all(busy ? CoreCount() : 0);
        std::unique_ptr<TPictureRows> rows =
            OpenPictureRows(dir.file("cut.jpg"), scaled ? Target(100, 75) : TRowsRequest());
        ASSERT_TRUE(rows);
        std::vector<uint8_t> row(size_t(rows->Width()) * 3);
        int y = 0;
        const std::string message = MessageOf([&] {
          for (; y < rows->Height(); ++y) rows->ReadRow(y, row.data());
        });
        EXPECT_EQ(message, expected);
        EXPECT_LT(y, 16);
      }
    }
  }
}
