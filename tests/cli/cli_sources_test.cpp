// zemplo make with photographs: every picture type, upright or as stored, fitted or filling.
#include <gtest/gtest.h>

#include <QImage>
#include <QImageWriter>
#include <algorithm>
#include <cstdio>
#include <sys/wait.h>

#include "base/fileio.h"
#include "formats/jpeg/orientation.h"
#include "formats/picture.h"
#include "raster/resample.h"
#include "formats/jpeg/jpeg_writer.h"
#include "sheet/composite.h"
#include "support/test_support.h"
#include "qt/desktop/qt_picture_reader.h"

TEST(CliSources, MakeTakesEveryPictureTypeUprightOrAsStoredFittedOrFilling) {
  // The expected sheets are built in this process, which needs the Qt readers for that just as the
  // program does.
  InstallQtPictureReaders();
  if (!QImageWriter::supportedImageFormats().contains("webp")) GTEST_SKIP() << "no WebP plugin installed";
  TempDir dir;
  TMemorySink jpeg;
  WriteJpeg(RandomBitmap(90, 60, 1), jpeg);
  // Only the orientation tag is added: the stored pixels stay 90 by 60, while upright the picture
  // is 60 by 90. The runs with and without turning therefore have different shapes to fit.
  WriteFileAtomic(dir.file("turned.jpg"), SpliceAfterSoi(jpeg.bytes, ExifSegment(OrientationTiff(kOrientRotate270))));
  RandomBitmap(50, 70, 2).SaveToFile(dir.file("plain.bmp"));
  QImage webp(40, 30, QImage::Format_ARGB32);
  // Alpha 128 is about half clear, so the sheet's background has to show through this picture.
  webp.fill(qRgba(20, 120, 40, 128));
  QImageWriter writer(QString::fromStdString(dir.file("half clear.webp")), "webp");
  writer.setQuality(100);
  ASSERT_TRUE(writer.write(webp));
  const std::vector<std::string> paths = {dir.file("turned.jpg"), dir.file("plain.bmp"), dir.file("half clear.webp")};

  // Each row pairs the flags with the options they must amount to. For --no-orient the library is
  // called with orient false and fill false.
  struct Case {
    std::vector<std::string> flags;
    bool orient, fill;
  } cases[] = {{{}, true, false}, {{"--no-orient"}, false, false}, {{"--fill"}, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags.empty() ? "default" : c.flags[0]);
    std::vector<std::string> args = {"make", "--no-number", "--size", "80", "-o", dir.file("sheet.bmp")};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    args.insert(args.end(), paths.begin(), paths.end());
    const auto [code, err] = RunZemplo(args);
    ASSERT_EQ(code, 0) << err;
    TSheetOptions options;
    options.numberImages = false;
    options.anyPictureType = true;
    options.orient = c.orient;
    options.fill = c.fill;
    // The command was given neither columns nor background, so equal bytes also tie its defaults
    // to 3 columns and white.
    EXPECT_EQ(ReadWholeFile(dir.file("sheet.bmp")), BuildComposite(paths, 3, 80, clWhite, options).SaveToBytes());
  }
  // resize reads them as make does.
  const auto [code, err] = RunZemplo({"resize", "20", "15", dir.file("half clear.webp"), dir.file("small.bmp")});
  ASSERT_EQ(code, 0) << err;
  // The expected picture is made by the library's own steps, load and then resample from 40 by 30
  // to 20 by 15, with no sheet involved.
  TBitmap expected = LoadPictureBitmap(dir.file("half clear.webp"));
  ResampleBitmap(20, 15, kLanczos3, 0.0f, expected);
  TBitmap small;
  small.LoadFromFile(dir.file("small.bmp"));
  EXPECT_TRUE(SamePixels(small, expected));
}

TEST(CliSources, APictureNoReaderTakesIsNamed) {
  TempDir dir;
  RandomBitmap(20, 20, 1).SaveToFile(dir.file("a.bmp"));
  Spit(dir.file("broken.webp"), std::string(64, 'x'));
  // The length is given because the text holds a NUL after "II*"; without it the string would end
  // there. These four bytes are the signature of a little-endian TIFF, so the file starts well and
  // fails later.
  Spit(dir.file("broken.tif"), std::string("II*\0garbage", 11));
  for (const char* name : {"broken.webp", "broken.tif"}) {
    const auto [code, err] = RunZemplo({"make", "-o", dir.file("s.bmp"), dir.file("a.bmp"), dir.file(name)});
    EXPECT_EQ(code, 1);
    // The program's message alone: the readers' libraries print nothing of their own.
    EXPECT_EQ(err.rfind("zemplo: Cannot read picture \"" + dir.file(name) + "\". ", 0), 0u) << err;
    // One newline means one line, so anything a library printed after the message would fail here.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
  EXPECT_FALSE(ReadWholeFile(dir.file("a.bmp")).empty());
}

TEST(CliSources, ExactDecodesPhotographsAtFullSize) {
  TempDir dir;
  TMemorySink jpeg;
  WriteJpeg(RandomBitmap(1200, 900, 4), jpeg);
  WriteFileAtomic(dir.file("big.jpg"), jpeg.bytes);
  // The same stored pixels with a turn by tag only, so reduced and full decoding are both tried
  // together with turning.
  WriteFileAtomic(dir.file("turned.jpg"), SpliceAfterSoi(jpeg.bytes, ExifSegment(OrientationTiff(kOrientRotate90))));
  const std::vector<std::string> paths = {dir.file("big.jpg"), dir.file("turned.jpg")};
  std::vector<uint8_t> sheets[2];
  for (bool exact : {false, true}) {
    SCOPED_TRACE(exact ? "--exact" : "default");
    std::vector<std::string> args = {"make", "--no-number", "--size", "100", "-o", dir.file("sheet.bmp")};
    if (exact) args.push_back("--exact");
    args.insert(args.end(), paths.begin(), paths.end());
    const auto [code, err] = RunZemplo(args);
    ASSERT_EQ(code, 0) << err;
    TSheetOptions options;
    options.numberImages = false;
    options.anyPictureType = true;
    options.exact = exact;
    // The bool serves as the index: 0 holds the default sheet, 1 the exact one, and they are
    // compared after the loop.
    sheets[exact] = ReadWholeFile(dir.file("sheet.bmp"));
    EXPECT_EQ(sheets[exact], BuildComposite(paths, 3, 100, clWhite, options).SaveToBytes());
  }
  EXPECT_NE(sheets[0], sheets[1]);  // the default decodes them at a reduced scale
}
