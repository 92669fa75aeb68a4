// JPEG cells read by rows: exact sheets equal to the whole-picture path's to the byte, reduced ones
// (decoded at a DCT scale) close to them.
#include <gtest/gtest.h>

#include <cstdio>
// After <cstdio>, which jpeglib.h needs.
#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "base/fileio.h"
#include "formats/jpeg/orientation.h"
#include "sheet/composite.h"
#include "support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Smooth shading with sharp-edged shapes and a little grain, as photographs have.
Bytes Photograph(int w, int h, unsigned seed, bool progressive = false) {
  Bytes rgb(size_t(w) * size_t(h) * 3);
  uint32_t grain = seed * 2654435761u + 1;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      grain = grain * 1103515245u + 12345u;
      const int noise = int(grain >> 28) - 8;
      const double fx = double(x) / w, fy = double(y) / h;
      const bool disc = std::hypot(fx - 0.3 - 0.1 * seed, fy - 0.5) < 0.2;
      const bool bar = fx > 0.7 && fx < 0.75;
      for (int c = 0; c < 3; ++c) {
        double v = 128 + 100 * std::sin(6.0 * fx * (c + 1) + 4.0 * fy + seed);
        if (disc) v = 40 + 60 * c;
        if (bar) v = 230;
        rgb[(size_t(y) * size_t(w) + size_t(x)) * 3 + size_t(c)] = uint8_t(std::clamp(int(v) + noise, 0, 255));
      }
    }
  }
  TJpegFixture fixture;
  fixture.progressive = progressive;
  return EncodeTestJpeg(w, h, JCS_RGB, 3, rgb, fixture);
}

struct Outcome {
  TBitmap sheet;
  std::string error;
};

Outcome Build(const std::vector<std::string>& paths, int size, bool exact, bool whole, bool sharpen = false) {
  TSheetOptions options;
  options.anyPictureType = true;
  options.numberImages = false;
  options.exact = exact;
  options.sharpen = sharpen;
  TSheetHooks hooks;
  hooks.wholePictures = whole;
  hooks.threads = 2;
  Outcome out;
  try {
    out.sheet = BuildComposite(paths, 3, size, clWhite, options, hooks);
  } catch (const std::exception& e) {
    out.error = e.what();
  }
  return out;
}

}  // namespace

TEST(JpegCells, ExactSheetsAreTheWholePicturesSheetsToTheByte) {
  TempDir dir;
  const Bytes photo = Photograph(640, 480, 1);
  std::vector<std::string> paths;
  const auto add = [&](const std::string& name, const Bytes& bytes) {
    WriteFileAtomic(dir.file(name), bytes);
    paths.push_back(dir.file(name));
  };
  add("plain.jpg", photo);
  add("turned.jpg", SpliceAfterSoi(photo, ExifSegment(OrientationTiff(kOrientRotate90))));
  add("upside down.JPEG", SpliceAfterSoi(photo, ExifSegment(OrientationTiff(kOrientRotate180))));
  add("progressive.jpe", Photograph(333, 517, 2, true));
  add("small.jfif", Photograph(90, 40, 3));
  WriteTestJpeg(dir.file("grey.jpg"), 300, 200, true);
  paths.push_back(dir.file("grey.jpg"));
  for (int size : {60, 200, 800}) {
    for (bool sharpen : {false, true}) {
      SCOPED_TRACE("size " + std::to_string(size) + (sharpen ? ", sharpened" : ""));
      const Outcome rows = Build(paths, size, true, false, sharpen), whole = Build(paths, size, true, true, sharpen);
      ASSERT_EQ(rows.error, "");
      ASSERT_EQ(whole.error, "");
      EXPECT_EQ(rows.sheet.SaveToBytes(), whole.sheet.SaveToBytes());
    }
  }
  // A file cut short fails alike: the reader's message (the whole-picture path puts the file's name
  // before it; the rows' error carries the name apart).
  Bytes cut = photo;
  cut.resize(cut.size() * 2 / 3);
  add("cut.jpg", cut);
  const Outcome rows = Build(paths, 100, true, false), whole = Build(paths, 100, true, true);
  const std::string reader = "JPEG error #" + std::to_string(JWRN_JPEG_EOF);
  const auto endsWithReader = [&](const std::string& s) {
    return s.size() >= reader.size() && s.compare(s.size() - reader.size(), reader.size(), reader) == 0;
  };
  EXPECT_TRUE(endsWithReader(whole.error)) << whole.error;
  EXPECT_TRUE(endsWithReader(rows.error)) << rows.error;
}

TEST(JpegCells, ReducedSheetsStayCloseToTheExactOnes) {
  TempDir dir;
  std::vector<std::string> paths;
  for (unsigned k = 0; k < 3; ++k) {
    const Bytes photo = Photograph(1600, 1200, k, k == 2);
    paths.push_back(dir.file("p" + std::to_string(k) + ".jpg"));
    WriteFileAtomic(paths.back(), k == 1 ? SpliceAfterSoi(photo, ExifSegment(OrientationTiff(kOrientRotate270))) : photo);
  }
  for (int size : {100, 200, 500}) {
    SCOPED_TRACE("size " + std::to_string(size));
    const Outcome exact = Build(paths, size, true, true), reduced = Build(paths, size, false, false);
    ASSERT_EQ(reduced.error, "");
    ASSERT_EQ(reduced.sheet.Width(), exact.sheet.Width());
    ASSERT_EQ(reduced.sheet.Height(), exact.sheet.Height());
    int largest = 0;
    uint64_t sum = 0, count = 0;
    for (int y = 0; y < exact.sheet.Height(); ++y) {
      const uint8_t *a = exact.sheet.Row(y), *b = reduced.sheet.Row(y);
      for (int i = 0; i < exact.sheet.Width() * 3; ++i) {
        const int d = std::abs(int(a[i]) - int(b[i]));
        largest = std::max(largest, d);
        sum += uint64_t(d);
        ++count;
      }
    }
    const double mean = double(sum) / double(count);
    // Decoded at a reduced scale: not the exact sheet, but within a level or so on average; the
    // largest differences are on the sharp edges, where the scaled transform's block averages and
    // Lanczos3 part most.
    EXPECT_GT(largest, 0);
    EXPECT_LT(mean, 1.5);
    EXPECT_LE(largest, 48);
  }
}
