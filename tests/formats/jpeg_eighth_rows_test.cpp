// Photographs read at an eighth of their size from their blocks' first terms: the rows are libjpeg's
// at that scale to the bit, and whatever the fast decoder does not expect in the data leaves the
// file to libjpeg's reader, so damaged files give its rows and fail as it does.
#include <gtest/gtest.h>

#include <cstdio>
// After <cstdio>, which jpeglib.h needs.
#include <jpeglib.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/errors.h"
#include "formats/jpeg/jpeg_image.h"
#include "formats/picture_rows.h"
#include "support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A picture with detail in every block (noise over gradients), so that many terms are coded.
Bytes Photo(int w, int h, const TJpegFixture& fixture, unsigned seed = 3) {
  std::mt19937 rng(seed);
  Bytes rgb(size_t(w) * size_t(h) * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c)
        rgb[(size_t(y) * size_t(w) + size_t(x)) * 3 + size_t(c)] =
            uint8_t(std::min(255, int((x * (c + 2) + y * (3 - c)) % 200 + rng() % 56)));
  return EncodeTestJpeg(w, h, JCS_RGB, 3, rgb, fixture);
}

// Any target small enough to be decoded at an eighth.
TRowsRequest AtAnEighth() {
  TRowsRequest request;
  request.targetFor = [](int, int, int* w, int* h) { *w = *h = 1; };
  return request;
}

// Every row of rows, then Finish(); the first failure's message ends the list.
std::vector<std::string> Read(TPictureRows& rows) {
  std::vector<std::string> out;
  Bytes row(size_t(rows.Width()) * 3);
  try {
    for (int y = 0; y < rows.Height(); ++y) {
      rows.ReadRow(y, row.data());
      out.emplace_back(row.begin(), row.end());
    }
    rows.Finish();
  } catch (const std::exception& e) {
    out.push_back(std::string("failed: ") + e.what());
  }
  return out;
}

bool IsLibjpegsReader(const TPictureRows& rows) { return dynamic_cast<const TJpegRows*>(&rows) != nullptr; }

std::vector<std::string> LibjpegsRows(const std::string& path) {
  std::unique_ptr<TJpegRows> rows = TJpegRows::OpenFile(path, [](int, int) { return 1; });
  return rows ? Read(*rows) : std::vector<std::string>{"no rows"};
}

TEST(JpegEighthRows, RowsAreLibjpegsAtAnEighthForEverySamplingAndRestartInterval) {
  struct Case {
    int w, h, hSample, vSample, restart, quality;
  } cases[] = {{203, 131, 2, 2, 0, 90}, {203, 131, 2, 1, 0, 90}, {203, 131, 1, 2, 3, 85},
               {64, 64, 1, 1, 0, 75},   {333, 257, 2, 2, 5, 95}, {17, 23, 2, 2, 1, 90},
               {120, 40, 1, 1, 7, 100}, {17, 300, 2, 1, 2, 50}};
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " sampled " + std::to_string(c.hSample) + "x" +
                 std::to_string(c.vSample) + " restart " + std::to_string(c.restart));
    TJpegFixture fixture;
    fixture.quality = c.quality;
    fixture.hSample = c.hSample;
    fixture.vSample = c.vSample;
    fixture.restartMcus = c.restart;
    const Bytes jpeg = Photo(c.w, c.h, fixture);
    const std::string path = dir.file("p.jpg");
    Spit(path, std::string(jpeg.begin(), jpeg.end()));
    std::unique_ptr<TPictureRows> rows = OpenPictureRows(path, AtAnEighth());
    ASSERT_TRUE(rows);
    EXPECT_FALSE(IsLibjpegsReader(*rows));  // the fast reader took it
    EXPECT_EQ(rows->FullWidth(), c.w);
    EXPECT_EQ(rows->FullHeight(), c.h);
    TBitmap expected;
    DecodeJpegScaled(jpeg.data(), jpeg.size(), 1, expected);
    ASSERT_EQ(rows->Width(), expected.Width());
    ASSERT_EQ(rows->Height(), expected.Height());
    const std::vector<std::string> got = Read(*rows);
    ASSERT_EQ(int(got.size()), expected.Height());
    for (int y = 0; y < expected.Height(); ++y)
      ASSERT_EQ(got[size_t(y)], std::string(expected.Row(y), expected.Row(y) + size_t(expected.Width()) * 3))
          << "row " << y;
  }
}

TEST(JpegEighthRows, FilesItDoesNotTakeGoToLibjpegsReader) {
  TempDir dir;
  TJpegFixture progressive;
  progressive.progressive = true;
  const Bytes files[] = {Photo(100, 80, progressive)};
  for (const Bytes& jpeg : files) {
    const std::string path = dir.file("p.jpg");
    Spit(path, std::string(jpeg.begin(), jpeg.end()));
    std::unique_ptr<TPictureRows> rows = OpenPictureRows(path, AtAnEighth());
    ASSERT_TRUE(rows);
    EXPECT_TRUE(IsLibjpegsReader(*rows));
  }
  // Without EOI after the scan (a file cut short), at more than an eighth, or too big to hold.
  Bytes cut = Photo(100, 80, {});
  cut.resize(cut.size() - 2);
  const std::string path = dir.file("cut.jpg");
  Spit(path, std::string(cut.begin(), cut.end()));
  std::unique_ptr<TPictureRows> rows = OpenPictureRows(path, AtAnEighth());
  ASSERT_TRUE(rows);
  EXPECT_TRUE(IsLibjpegsReader(*rows));
  TRowsRequest half;
  half.targetFor = [](int width, int height, int* w, int* h) { *w = width / 2, *h = height / 2; };
  rows = OpenPictureRows(path, half);
  ASSERT_TRUE(rows);
  EXPECT_TRUE(IsLibjpegsReader(*rows));
}

TEST(JpegEighthRows, DamagedDataGivesLibjpegsRowsAndFailures) {
  TJpegFixture fixture;
  fixture.restartMcus = 4;
  const Bytes good = Photo(160, 96, fixture, 9);
  // Where the scan starts and where its restart markers are.
  size_t scan = 0;
  std::vector<size_t> restarts;
  for (size_t i = 0; i + 1 < good.size(); ++i) {
    if (good[i] != 0xFF) continue;
    if (good[i + 1] == 0xDA && scan == 0) scan = i + 2 + (size_t(good[i + 2]) << 8 | good[i + 3]);
    if (scan && good[i + 1] >= 0xD0 && good[i + 1] <= 0xD7) restarts.push_back(i);
  }
  ASSERT_GT(scan, 0u);
  ASSERT_GE(restarts.size(), 3u);
  const size_t end = good.size() - 2;  // the EOI
  std::vector<std::pair<std::string, Bytes>> damaged;
  for (size_t at : {scan + 10, scan + (end - scan) / 2, end - 30}) {
    Bytes cut(good.begin(), good.begin() + std::ptrdiff_t(at + 2));
    cut[at] = 0xFF;
    cut[at + 1] = 0xD9;
    damaged.emplace_back("ended early at " + std::to_string(at), cut);
  }
  std::mt19937 rng(5);
  for (int k = 0; k < 12; ++k) {
    Bytes b = good;
    const size_t at = scan + rng() % (end - scan);
    b[at] = uint8_t(rng());
    if (b[at] == 0xFF) b[at] = 0xFE;
    damaged.emplace_back("byte " + std::to_string(at) + " changed", b);
  }
  // Without restart markers a larger picture is decoded from two places at once: damage on either
  // side of where the second starts, and an end too early for either.
  const Bytes whole = Photo(480, 320, {}, 11);
  size_t wholeScan = 0;
  for (size_t i = 0; i + 3 < whole.size() && !wholeScan; ++i)
    if (whole[i] == 0xFF && whole[i + 1] == 0xDA) wholeScan = i + 2 + (size_t(whole[i + 2]) << 8 | whole[i + 3]);
  const size_t wholeEnd = whole.size() - 2;
  for (int k = 0; k < 16; ++k) {
    Bytes b = whole;
    const size_t at = wholeScan + (wholeEnd - wholeScan) * size_t(k) / 16 + rng() % ((wholeEnd - wholeScan) / 16);
    b[at] = uint8_t(b[at] ^ (1u << (rng() % 8)));
    if (b[at] == 0xFF) b[at] = 0xFE;
    damaged.emplace_back("one bit changed at " + std::to_string(at) + " of a file without restarts", b);
  }
  for (size_t at : {wholeScan + (wholeEnd - wholeScan) / 4, wholeScan + (wholeEnd - wholeScan) * 3 / 4, wholeEnd - 5}) {
    Bytes cut(whole.begin(), whole.begin() + std::ptrdiff_t(at + 2));
    cut[at] = 0xFF;
    cut[at + 1] = 0xD9;
    damaged.emplace_back("ended early at " + std::to_string(at) + " in a file without restarts", cut);
  }
  Bytes wrongMarker = good;
  wrongMarker[restarts[1] + 1] = uint8_t(0xD0 + (wrongMarker[restarts[1] + 1] - 0xD0 + 3) % 8);
  damaged.emplace_back("a restart marker out of turn", wrongMarker);
  Bytes noMarker = good;
  noMarker.erase(noMarker.begin() + std::ptrdiff_t(restarts[2]), noMarker.begin() + std::ptrdiff_t(restarts[2] + 2));
  damaged.emplace_back("a restart marker missing", noMarker);
  Bytes extra = good;
  const Bytes garbage{0x12, 0x34, 0x56}, fill{0xFF, 0xFF};
  extra.insert(extra.begin() + std::ptrdiff_t(end), garbage.begin(), garbage.end());
  damaged.emplace_back("bytes before the end", extra);
  Bytes stuffed = good;
  stuffed.insert(stuffed.begin() + std::ptrdiff_t(restarts[0]), fill.begin(), fill.end());
  damaged.emplace_back("fill bytes before a marker", stuffed);

  // Terms libjpeg's transforms only agree on within range: a quality-100 picture whose chroma table
  // is then raised to 255 (its terms stay as large as they were coded).
  TJpegFixture exact;
  exact.quality = 100;
  Bytes raised = Photo(160, 96, exact, 4);
  for (size_t i = 2; i + 4 < raised.size(); ++i) {
    if (raised[i] != 0xFF || raised[i + 1] != 0xDB) continue;
    const size_t length = size_t(raised[i + 2]) << 8 | raised[i + 3];
    for (size_t t = i + 4; t + 65 <= i + 2 + length; t += 65)
      if ((raised[t] & 15) == 1) std::fill(raised.begin() + std::ptrdiff_t(t + 1), raised.begin() + std::ptrdiff_t(t + 65), 255);
  }
  damaged.emplace_back("chroma terms out of range", raised);

  // Found by fuzzing.
  for (const char* name : {"chroma-term-past-63.jpg", "chroma-terms-out-of-range.jpg", "fill-bytes-in-data.jpg"}) {
    const std::string file = Slurp(TestData(std::string("formats/jpeg/") + name));
    damaged.emplace_back(name, Bytes(file.begin(), file.end()));
  }

  TempDir dir;
  for (const auto& [what, jpeg] : damaged) {
    SCOPED_TRACE(what);
    const std::string path = dir.file("d.jpg");
    Spit(path, std::string(jpeg.begin(), jpeg.end()));
    std::unique_ptr<TPictureRows> rows = OpenPictureRows(path, AtAnEighth());
    ASSERT_TRUE(rows);
    // The same failure, or none; libjpeg's reader decodes ahead, so it may fail before giving the
    // rows the fast reader gives, never with other rows.
    const std::vector<std::string> got = Read(*rows), expected = LibjpegsRows(path);
    const bool failed = got.back().rfind("failed", 0) == 0;
    EXPECT_EQ(failed ? got.back() : "", expected.back().rfind("failed", 0) == 0 ? expected.back() : "");
    const size_t common = std::min(got.size(), expected.size()) - 1;
    for (size_t y = 0; y < common; ++y) ASSERT_EQ(got[y], expected[y]) << "row " << y;
    if (!failed) {
      EXPECT_EQ(got, expected);
    }
  }
}

}  // namespace
