#include "sheet/composite.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/fileio.h"
#include "raster/resample.h"
#include "raster/sharpen.h"
#include "support/test_support.h"

namespace {

// Records what would be drawn as text instead of drawing it.
class RecordingText : public ITextRenderer {
 public:
  struct Call {
    int x, y;
    std::string text;
    TFont font;
    bool clear;
  };
  std::vector<Call> calls;
  void DrawText(TBitmap&, int x, int y, const std::string& text, const TFont& font, const TColor* bg) override {
    calls.push_back({x, y, text, font, bg == nullptr});
  }
};

class Sheet : public ::testing::Test {
 protected:
  void SetUp() override { SetTextRenderer(&text_); }
  void TearDown() override { SetTextRenderer(nullptr); }

  std::string Image(const std::string& name, int w, int h, unsigned seed = 1) {
    std::string path = dir_.file(name);
    RandomBitmap(w, h, seed).SaveToFile(path);
    return path;
  }

  TempDir dir_;
  RecordingText text_;
};

std::string Message(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace

TEST(FitCellRect, KeepsProportionsInsideTheCell) {
  struct Row {
    int w, h;
    TRect expected;
  } rows[] = {
      {640, 480, {2, 28, 200, 177}}, {480, 640, {28, 2, 177, 200}}, {200, 200, {2, 2, 200, 202}},
      {640, 486, {2, 26, 200, 177}},  // round(24.5) goes to the even 24
      {300, 151, {2, 52, 200, 151}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.w << "x" << r.h);
    EXPECT_EQ(FitCellRect(204, r.w, r.h), r.expected);
  }
  TRect thin = FitCellRect(204, 3000, 1);
  EXPECT_LE(thin.Height(), 0);
}

TEST_F(Sheet, SizeFollowsColumnsAndCount) {
  std::string img = Image("a.bmp", 8, 6);
  TSheetOptions plain;
  plain.numberImages = false;
  struct Row {
    int count, columns, size, w, h;
  } rows[] = {{10, 3, 200, 612, 816}, {5, 0, 200, 1020, 204}, {2, 3, 200, 612, 204}, {1, 1, 0, 204, 204}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.count << " images in " << r.columns);
    TBitmap sheet = BuildComposite(std::vector<std::string>(size_t(r.count), img), r.columns, r.size, clWhite, plain);
    EXPECT_EQ(sheet.Width(), r.w);
    EXPECT_EQ(sheet.Height(), r.h);
    EXPECT_EQ(sheet.PixelFormat(), TPixelFormat::pf24bit);
  }
}

TEST_F(Sheet, ResampledImageLandsInItsRectangleAndEmptyCellsKeepBackground) {
  std::string small = Image("s.bmp", 64, 48, 5);
  TSheetOptions options;
  options.numberImages = false;
  std::vector<std::string> paths(5, small);
  TBitmap sheet = BuildComposite(paths, 3, 200, clRed, options);
  // Image 5 sits in column 1, row 1: rectangle (206, 232)-(404, 381).
  TBitmap expected = RandomBitmap(64, 48, 5);
  ResampleBitmap(198, 149, kLanczos3, 0.0f, expected);
  for (TPoint p : {TPoint{0, 0}, TPoint{197, 148}, TPoint{100, 70}})
    EXPECT_EQ(sheet.PixelColor(206 + p.X, 232 + p.Y), expected.PixelColor(p.X, p.Y));
  EXPECT_EQ(sheet.PixelColor(205, 232), clRed);
  EXPECT_EQ(sheet.PixelColor(206, 381), clRed);
  EXPECT_EQ(sheet.PixelColor(500, 300), clRed);  // sixth cell: background
}

TEST_F(Sheet, SameSheetWhateverTheThreadCount) {
  std::vector<std::string> paths;
  for (int i = 0; i < 7; ++i) paths.push_back(Image("i" + std::to_string(i) + ".bmp", 40 + 13 * i, 90 - 7 * i, unsigned(i)));
  TSheetOptions options;
  options.numberImages = false;
  options.sharpen = true;
  options.frameImages = true;
  TSheetHooks one;
  one.threads = 1;
  TSheetHooks four;
  four.threads = 4;
  TBitmap a = BuildComposite(paths, 3, 60, clWhite, options, one);
  TBitmap b = BuildComposite(paths, 3, 60, clWhite, options, four);
  EXPECT_TRUE(SamePixels(a, b));
}

TEST_F(Sheet, StretchingSharpensFirstAtFileSize) {
  std::string img = Image("x.bmp", 10, 10, 3);
  TSheetOptions options;
  options.numberImages = false;
  options.resample = false;
  options.sharpen = true;
  TBitmap sheet = BuildComposite({img}, 1, 60, clWhite, options);
  TBitmap expected = RandomBitmap(10, 10, 3);
  Sharpen(expected, 2.0f);
  // Rectangle (2, 2)-(60, 62) of a 64-pixel cell; nearest pixel of a 10 x 10 image.
  EXPECT_EQ(sheet.PixelColor(2, 2), expected.PixelColor(0, 0));
  EXPECT_EQ(sheet.PixelColor(59, 61), expected.PixelColor(9, 9));
  EXPECT_EQ(sheet.PixelColor(2 + 29, 2 + 30), expected.PixelColor(29 * 10 / 58, 30 * 10 / 60));
}

TEST_F(Sheet, NumbersAndCaptionsArePlacedUnderEachImage) {
  std::string a = Image("a.bmp", 640, 480), c = Image("c.bmp", 480, 640);
  TSheetOptions options;
  options.titleImages = true;
  options.captionIsTitle = true;
  options.font.Height = -11;
  TSheetHooks hooks;
  hooks.title = [](const std::string& name) { return name == "a.bmp" ? std::string("Harbour") : std::string(); };
  BuildComposite({a, c}, 3, 200, clWhite, options, hooks);
  // Text line y = Bottom + height - 5: 177 - 16 for the landscape, 200 - 16 for the portrait.
  ASSERT_EQ(text_.calls.size(), 3u);  // an empty title draws nothing
  EXPECT_EQ(text_.calls[0].text, "1");
  EXPECT_EQ(text_.calls[0].x, 7);
  EXPECT_EQ(text_.calls[0].y, 161);
  EXPECT_TRUE(text_.calls[0].clear);
  EXPECT_EQ(text_.calls[0].font.Color, clWhite);
  EXPECT_EQ(text_.calls[1].text, "Harbour");
  EXPECT_EQ(text_.calls[1].x, 27);
  EXPECT_EQ(text_.calls[2].text, "2");  // numbers count the paths passed
  EXPECT_EQ(text_.calls[2].x, 204 + 28 + 5);
  EXPECT_EQ(text_.calls[2].y, 184);

  text_.calls.clear();
  options.numberImages = false;
  options.captionIsTitle = false;
  BuildComposite({c}, 3, 200, clWhite, options, hooks);
  ASSERT_EQ(text_.calls.size(), 1u);
  EXPECT_EQ(text_.calls[0].text, "c.bmp");
  EXPECT_EQ(text_.calls[0].x, 28 + 5);
}

TEST_F(Sheet, FramesLieOnTheTwoOuterRings) {
  std::string img = Image("a.bmp", 20, 20);
  TSheetOptions options;
  options.numberImages = false;
  options.frameImages = true;
  struct Row {
    TFrameStyle style;
    TColor top, bottom;
  } rows[] = {{TFrameStyle::Raised, cl3DLight, cl3DDkShadow},
              {TFrameStyle::Lowered, cl3DDkShadow, cl3DLight},
              {TFrameStyle::Plain, clRed, clRed}};
  for (const Row& r : rows) {
    options.frameStyle = r.style;
    options.frameColor = clRed;
    TBitmap sheet = BuildComposite({img}, 1, 60, clWhite, options);
    // Square image: rectangle (2, 2)-(60, 62).
    EXPECT_EQ(sheet.PixelColor(2, 30), ColorToRGB(r.top));
    EXPECT_EQ(sheet.PixelColor(3, 30), ColorToRGB(r.top));
    EXPECT_EQ(sheet.PixelColor(59, 30), ColorToRGB(r.bottom));
    EXPECT_EQ(sheet.PixelColor(30, 61), ColorToRGB(r.bottom));
    EXPECT_NE(sheet.PixelColor(4, 30), ColorToRGB(r.top));
  }
}

TEST_F(Sheet, BackgroundPictureIsTiledOrSkippedWithAWarning) {
  std::string img = Image("a.bmp", 8, 8);
  std::string tile = Image("tile.bmp", 7, 5, 11);
  TSheetOptions options;
  options.numberImages = false;
  options.useColor = false;
  options.backgroundPicture = tile;
  std::vector<int> alerts;
  TSheetHooks hooks;
  hooks.alert = [&](int kind) { alerts.push_back(kind); };
  TBitmap sheet = BuildComposite({img, img}, 3, 60, clRed, options, hooks);
  TBitmap pattern = RandomBitmap(7, 5, 11);
  EXPECT_EQ(sheet.PixelColor(150, 40), pattern.PixelColor(150 % 7, 40 % 5));
  EXPECT_TRUE(alerts.empty());

  for (std::string bad : {dir_.file("missing.bmp"), dir_.file("a.xyz"), std::string()}) {
    SCOPED_TRACE(bad);
    alerts.clear();
    options.backgroundPicture = bad;
    sheet = BuildComposite({img}, 3, 60, clRed, options, hooks);
    EXPECT_EQ(sheet.PixelColor(150, 40), clWhite);
    EXPECT_EQ(alerts, bad.empty() ? std::vector<int>{} : std::vector<int>{0});
  }
}

TEST_F(Sheet, FailuresStopTheBuildWithTheImagesMessage) {
  std::string good = Image("a.bmp", 8, 8);
  std::string tiny = Image("tiny.bmp", 2, 2);
  std::string notBmp = dir_.file("fake.bmp");
  std::ofstream(notBmp) << "this is not a picture";
  TSheetOptions stretchSharpen;
  stretchSharpen.resample = false;
  stretchSharpen.sharpen = true;
  TSheetOptions plain;
  int busy = 0;
  TSheetHooks hooks;
  hooks.beginBusy = [&] { ++busy; };
  hooks.endBusy = [&] { --busy; };
  EXPECT_EQ(Message([&] { BuildComposite({good, notBmp, good}, 3, 60, clWhite, plain, hooks); }),
            "Bitmap image is not valid");
  EXPECT_EQ(busy, 0);
  EXPECT_EQ(Message([&] { BuildComposite({good, tiny}, 3, 60, clWhite, stretchSharpen, hooks); }),
            "Bitmap must be at least 3x3 (last1, line 377)");
  std::string missing = Message([&] { BuildComposite({dir_.file("gone.bmp")}, 3, 60, clWhite, plain, hooks); });
  EXPECT_EQ(missing.rfind("Cannot open file \"" + dir_.file("gone.bmp") + "\". ", 0), 0u) << missing;
}

TEST_F(Sheet, ElongatedImagesAreLeftOutOrFailWhenSharpened) {
  std::string line = Image("line.bmp", 3000, 1);
  std::string good = Image("a.bmp", 8, 8);
  TSheetOptions options;
  options.numberImages = false;
  TBitmap sheet = BuildComposite({line, good}, 2, 200, clRed, options);
  EXPECT_EQ(sheet.PixelColor(100, 100), clRed);  // nothing of the line is drawn
  EXPECT_NE(sheet.PixelColor(304, 100), clRed);

  // Left out, but read all the same: a line whose data stops fails as the whole picture does.
  std::vector<uint8_t> tiff = {'I', 'I', 42, 0, 8, 0, 0, 0, 9, 0};
  auto put = [&](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) tiff.push_back(uint8_t(v >> (8 * i)));
  };
  const uint32_t entries[][3] = {{256, 4, 3000}, {257, 4, 1}, {258, 3, 8}, {259, 3, 1},          {262, 3, 1},
                                 {273, 4, 8 + 2 + 12 * 9 + 4}, {277, 3, 1}, {278, 4, 1}, {279, 4, 3000}};
  for (const auto& e : entries) {
    put(e[0], 2);
    put(e[1], 2);
    put(1, 4);
    put(e[2], 4);
  }
  put(0, 4);
  tiff.resize(tiff.size() + 100, 0x80);
  const std::string cut = dir_.file("cut.tif");
  WriteFileAtomic(cut, tiff);
  TSheetOptions any = options;
  any.anyPictureType = true;
  TSheetOptions whole = any;
  whole.resample = false;
  const std::string wholeError = Message([&] { BuildComposite({cut, good}, 2, 200, clRed, whole); });
  EXPECT_NE(wholeError.find("TIFF image is not valid"), std::string::npos) << wholeError;
  EXPECT_EQ(Message([&] { BuildComposite({cut, good}, 2, 200, clRed, any); }), wholeError);

  // A rectangle whose short side is 1 or 2 pixels cannot be sharpened.
  std::string thin = Image("thin.bmp", 600, 16);
  options.sharpen = true;
  EXPECT_EQ(Message([&] { BuildComposite({thin}, 1, 200, clWhite, options); }),
            "Bitmap must be at least 3x3 (last1, line 377)");
}

TEST(FrameComposite, DrawsOnePixelRingAroundTheSheet) {
  TBitmap sheet(212, 212);
  FrameComposite(sheet);
  EXPECT_EQ(sheet.PixelColor(0, 0), ColorToRGB(cl3DLight));
  EXPECT_EQ(sheet.PixelColor(211, 211), ColorToRGB(cl3DDkShadow));
  EXPECT_EQ(sheet.PixelColor(0, 211), ColorToRGB(cl3DDkShadow));
  EXPECT_EQ(sheet.PixelColor(1, 1), clWhite);
}
