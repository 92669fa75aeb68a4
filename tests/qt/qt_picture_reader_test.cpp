// Qt's image readers reached through the core's picture registry.
#include "qt/desktop/qt_picture_reader.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <fstream>
#include <string>

#include "formats/picture.h"
#include "formats/source_picture.h"
#include "formats/webp/webp_image.h"
#include "support/test_support.h"
#include "support/webp_fixtures.h"

namespace {

std::string Put(const TempDir& dir, const std::string& name, const std::string& bytes) {
  std::string path = dir.file(name);
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

class QtPictureReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { InstallQtPictureReaders(); }
  TempDir dir_;
};

}  // namespace

TEST_F(QtPictureReaderTest, AddsQtFormatsWithoutTakingTheProgramsOwn) {
  struct Case {
    const char* extension;
    const char* className;
  } cases[] = {
      {"xpm", "TQtImage"},   {"XBM", "TQtImage"},  {"ppm", "TPNMImage"}, {"PGM", "TPNMImage"},
      {"jpg", "TJPEGImage"}, {"png", "TPNGObject"}, {"gif", "TGIFImage"}, {"bmp", "TBitmap"},
      {"ico", "TIcon"},
      {"tif", "TTIFFImage"}, {"TIFF", "TTIFFImage"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extension);
    EXPECT_STREQ(NewGraphicForExtension(c.extension)->ClassName(), c.className);
  }
  // Installing again registers nothing over the first round.
  InstallQtPictureReaders();
  UnregisterFileFormat("xpm");
  EXPECT_FALSE(IsFileFormatRegistered("xpm"));
  InstallQtPictureReaders();  // puts it back for the other tests
  EXPECT_TRUE(IsFileFormatRegistered("xpm"));
}

TEST_F(QtPictureReaderTest, PixmapFileLoadsWithExactColours) {
  // 3 x 2: red green blue / white black grey.
  const std::string xpm =
      "/* XPM */\n"
      "static const char *p[] = {\n"
      "\"3 2 6 1\",\n"
      "\"r c #FF0000\", \"g c #00FF00\", \"b c #0000FF\",\n"
      "\"w c #FFFFFF\", \"k c #000000\", \"m c #808080\",\n"
      "\"rgb\",\n"
      "\"wkm\"};\n";
  std::string path = Put(dir_, "picture.XPM", xpm);
  TBitmap b = LoadPictureBitmap(path);
  ASSERT_EQ(b.Width(), 3);
  ASSERT_EQ(b.Height(), 2);
  EXPECT_EQ(b.PixelFormat(), TPixelFormat::pf24bit);
  const TColor expected[2][3] = {{clRed, clLime, clBlue}, {clWhite, clBlack, RGBColor(128, 128, 128)}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(b.PixelColor(x, y), expected[y][x]) << x << "," << y;

  TPicture picture;
  picture.LoadFromFile(path);
  EXPECT_STREQ(picture.Graphic()->ClassName(), "TQtImage");
  TBitmap assigned;
  assigned.Assign(picture.Graphic());
  EXPECT_TRUE(SamePixels(assigned, b));
}

TEST_F(QtPictureReaderTest, TransparentPixelsAreCompositedOnWhite) {
  const std::string xpm =
      "/* XPM */\n"
      "static const char *p[] = {\n"
      "\"3 1 2 1\",\n"
      "\"  c None\",\n"
      "\"r c #FF0000\",\n"
      "\" rr\"};\n";
  TBitmap b = LoadPictureBitmap(Put(dir_, "icon.xpm", xpm));
  ASSERT_EQ(b.Width(), 3);
  EXPECT_EQ(b.PixelColor(0, 0), clWhite);
  EXPECT_EQ(b.PixelColor(1, 0), clRed);
  EXPECT_FALSE(b.Transparent());
}

TEST_F(QtPictureReaderTest, UnreadableFileFailsWithTheFormatAndQtsReason) {
  std::string cut = Put(dir_, "cut.xpm", "/* XPM */\nstatic const char *p[] = {\n\"30 20 1 1\",\n\"a c #102030\",\n\"aaa");
  std::string message = MessageOf([&] { LoadPictureBitmap(cut); });
  EXPECT_EQ(message.rfind("XPM image is not valid (", 0), 0u) << message;
  TPicture picture;
  picture.LoadFromFile(Put(dir_, "good.xbm", "#define g_width 1\n#define g_height 1\nstatic char g_bits[] = {0x01};\n"));
  const TGraphic* held = picture.Graphic();
  EXPECT_THROW(picture.LoadFromFile(cut), EInvalidGraphic);
  EXPECT_EQ(picture.Graphic(), held);
}

// Qt's TIFF plugin writes the file; the program's own reader, not the plugin, reads it.
TEST_F(QtPictureReaderTest, TiffWrittenByQtsPluginReadsThroughTheProgramsReader) {
  if (!QImageWriter::supportedImageFormats().contains("tiff")) GTEST_SKIP() << "no TIFF plugin installed";
  QImage image(5, 3, QImage::Format_RGB32);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) image.setPixel(x, y, qRgb(x * 50, y * 100, 7));
  std::string path = dir_.file("scan.tif");
  ASSERT_TRUE(image.save(QString::fromStdString(path), "tiff"));
  TBitmap b = LoadPictureBitmap(path);
  ASSERT_EQ(b.Width(), 5);
  ASSERT_EQ(b.Height(), 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(b.PixelColor(x, y), RGBColor(x * 50, y * 100, 7));
}

TEST_F(QtPictureReaderTest, WebpAndTiffAsSheetSources) {
  for (const char* format : {"webp", "tiff"}) {
    SCOPED_TRACE(format);
    if (!QImageWriter::supportedImageFormats().contains(format)) GTEST_SKIP() << "no " << format << " plugin installed";
    // Half opaque red, half fully transparent: the clear half comes out white.
    QImage image(6, 2, QImage::Format_ARGB32);
    for (int x = 0; x < 6; ++x) {
      image.setPixel(x, 0, qRgba(200, 10, 10, 255));
      image.setPixel(x, 1, qRgba(0, 0, 0, 0));
    }
    QImageWriter writer(QString::fromStdString(dir_.file(std::string("a.") + format)), format);
    writer.setQuality(100);  // lossless WebP
    ASSERT_TRUE(writer.write(image)) << writer.errorString().toStdString();
    TBitmap b = LoadSourcePicture(dir_.file(std::string("a.") + format), true);
    ASSERT_EQ(b.Width(), 6);
    EXPECT_EQ(b.PixelColor(3, 0), RGBColor(200, 10, 10));
    EXPECT_EQ(b.PixelColor(3, 1), clWhite);

    const std::string broken = Put(dir_, std::string("broken.") + format, std::string(64, '\x42'));
    const std::string message = MessageOf([&] { LoadSourcePicture(broken, true); });
    const std::string upper = format[0] == 'w' ? "WEBP" : "TIFF";
    EXPECT_EQ(message.rfind("Cannot read picture \"" + broken + "\". " + upper + " image is not valid (", 0), 0u)
        << message;
  }
}

// The program's WebP reader gives the pixels Qt's plugin gave, for every kind of file.
TEST_F(QtPictureReaderTest, WebpReadsAsQtsPluginDid) {
  using namespace webp_fixtures;
  if (!QImageReader::supportedImageFormats().contains("webp")) GTEST_SKIP() << "no WebP plugin installed";
  EXPECT_STREQ(NewGraphicForExtension("webp")->ClassName(), "TWebPImage");
  const int w = 33, h = 21;
  // Every alpha level, and colours under each.
  const Bytes clear = Bgra(w, h, 9, [](int x, int y) { return (x * 8 + y * 13) & 255; });
  const Bytes opaque = Opaque(w, h, 10);
  struct Case {
    const char* name;
    Bytes file;
    bool frameOnly = false;
  } cases[] = {
      {"lossless", Encode(opaque, w, h, true, false)},
      {"lossless with alpha", Encode(clear, w, h, true, true)},
      {"lossy", Encode(opaque, w, h, false, false)},
      {"lossy with alpha", Encode(clear, w, h, false, true)},
      {"animation with alpha", Animation(48, 40, {{Encode(clear, w, h, true, true), 4, 8},
                                                  {Encode(Opaque(48, 40, 11), 48, 40, true, false), 0, 0}})},
      {"opaque animation", Animation(48, 40, {{Encode(opaque, w, h, false, false), 0, 0}}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TBitmap ours, qts;
    DecodeWebp(c.file.data(), c.file.size(), ours);
    DecodeWithQt("webp", c.file.data(), c.file.size(), qts);
    if (c.frameOnly) {
      // Qt left the canvas around an opaque animation's frame as allocated; ours is white.
      ours.SetWidth(w), ours.SetHeight(h);
      qts.SetWidth(w), qts.SetHeight(h);
    }
    EXPECT_EQ(FirstDifference(ours, qts), "");
  }
}
