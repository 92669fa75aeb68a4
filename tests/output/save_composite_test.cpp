#include "output/save_composite.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>

#include "base/fileio.h"
#include "support/test_support.h"
#include "support/writer_test_util.h"

namespace fs = std::filesystem;

namespace {

std::string SaveError(const std::string& path) {
  try {
    SaveComposite(path, FPicture(), false, false, clWhite);
  } catch (const EFileError& e) {
    return e.what();
  }
  return "no error";
}

}  // namespace

TEST(FormatChoice, ExtensionKeyAndFormatByName) {
  struct Row {
    const char* path;
    const char* key;
    TSaveFormat format;
  } rows[] = {
      {"sheet.jpg", ".jpg", TSaveFormat::Jpeg},
      {"sheet.JPG", ".jpg", TSaveFormat::Jpeg},
      {"sheet.jpeg", ".jpeg", TSaveFormat::Jpeg},
      {"sheet.JPE", ".jpe", TSaveFormat::Jpeg},
      {"sheet.jfif", ".jfif", TSaveFormat::Jpeg},
      {"sheet.pngx", ".pngx", TSaveFormat::None},  // compared whole
      {"sheet.jpgfoo", ".jpgfoo", TSaveFormat::None},
      {"sheet", "", TSaveFormat::None},
      {"/home/u/out.old/sheet", "", TSaveFormat::None},
      {"sheet.tif", ".tif", TSaveFormat::None},
      {"a.b.BmP", ".bmp", TSaveFormat::Bmp},
      {"x.GIF", ".gif", TSaveFormat::Gif},
      {"sheet.png:old", "", TSaveFormat::None},  // ":" ends the extension as a separator would
      {"sheet.pn", ".pn", TSaveFormat::None},    // the length counts
      {"sheet.", ".", TSaveFormat::None},
      {"sheet.\xC3\x89PG", ".\xC3\x89pg", TSaveFormat::None},  // only A to Z change case
      {"dir.png/", "", TSaveFormat::None},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path);
    EXPECT_EQ(ExtensionKey(r.path), r.key);
    EXPECT_EQ(FormatOfPath(r.path), r.format);
  }
}

TEST(FormatChoice, UnknownExtensionWritesNothingAndSaysNothing) {
  TempDir dir;
  for (const char* name : {"sheet.pngx", "sheet", "sheet.tif", "sheet.png:x"}) {
    SCOPED_TRACE(name);
    TSaveResult r;
    EXPECT_NO_THROW(r = SaveComposite(dir.file(name), FPicture(), true, true, clWhite));
    EXPECT_EQ(r.written, TSaveFormat::None);
    EXPECT_FALSE(r.transparencyOff);
  }
  fs::create_directory(dir.file("out.old"));
  EXPECT_EQ(SaveComposite(dir.file("out.old/sheet"), FPicture(), false, false, clWhite).written,
            TSaveFormat::None);
  EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"out.old"}));
  EXPECT_TRUE(fs::is_empty(dir.file("out.old")));
}

TEST(FormatChoice, ContentFollowsTheKeyNotTheName) {
  TempDir dir;
  SaveComposite(dir.file("sheet.PnG"), FPicture(), false, false, clWhite);
  SaveComposite(dir.file("sheet.Gif"), FPicture(), false, false, clWhite);
  SaveComposite(dir.file("sheet.jpeg"), FPicture(), false, false, clWhite);
  EXPECT_FALSE(PngChunks(ReadWholeFile(dir.file("sheet.PnG"))).empty());
  std::vector<uint8_t> gif = ReadWholeFile(dir.file("sheet.Gif"));
  EXPECT_EQ(std::string(gif.begin(), gif.begin() + 3), "GIF");
  std::vector<uint8_t> jpg = ReadWholeFile(dir.file("sheet.jpeg"));
  EXPECT_EQ(jpg[0], 0xFF);
  EXPECT_EQ(jpg[1], 0xD8);
  EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"sheet.Gif", "sheet.PnG", "sheet.jpeg"}));
}

TEST(BmpOutput, WritesTheRastersOwnBmpBytes) {
  TBitmap pic = FPicture();
  TempDir dir;
  EXPECT_EQ(SaveComposite(dir.file("sheet.bmp"), pic, true, true, clWhite).written, TSaveFormat::Bmp);
  std::vector<uint8_t> file = ReadWholeFile(dir.file("sheet.bmp"));
  EXPECT_EQ(file, pic.SaveToBytes());
  ASSERT_GE(file.size(), 54u);
  EXPECT_EQ(file[0], 'B');
  EXPECT_EQ(file[1], 'M');
  EXPECT_EQ(file[18], 6);   // width
  EXPECT_EQ(file[22], 5);   // height
  EXPECT_EQ(file[28], 24);  // bits per pixel
  // 6 pixels of 3 bytes pad to 20 bytes a row; five rows follow the headers.
  EXPECT_EQ(file.size(), 54u + 5 * 20);
}

TEST(SaveErrors, FileThatCannotBeCreatedNamesPathAndReason) {
  TempDir dir;
  WriteFileAtomic(dir.file("plain"), std::vector<uint8_t>{1});
  fs::create_directory(dir.file("folder.png"));
  struct Row {
    std::string path;
    std::string reason;
  } rows[] = {
      {dir.file("missing/sheet.png"), "No such file or directory"},
      {dir.file("plain/sheet.jpg"), "Not a directory"},
      {dir.file("folder.png"), "Is a directory"},
      {dir.file("missing/sheet.gif"), "No such file or directory"},
      {dir.file("missing/sheet.bmp"), "No such file or directory"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path);
    EXPECT_EQ(SaveError(r.path), "Cannot create file \"" + r.path + "\". " + r.reason);
  }
  EXPECT_TRUE(fs::is_directory(dir.file("folder.png")));
  EXPECT_TRUE(fs::is_empty(dir.file("folder.png")));
}

TEST(SaveErrors, SaveFailingMidwayLeavesThePreviousFileWhole) {
  // A file size limit makes the write fail part of the way through, as a full disk would.
  TempDir dir;
  std::string path = dir.file("sheet.png");
  std::vector<uint8_t> old(3000, 0x5A);
  WriteFileAtomic(path, old);
  TBitmap big = RandomBitmap(400, 300, 2);  // about 360 KB of PNG

  std::string message;
  for (const char* name : {"sheet.png", "sheet.jpg", "sheet.gif"}) {
    std::string target = dir.file(name);
    if (target != path) WriteFileAtomic(target, old);
    FileSizeLimit limit(100000);
    try {
      SaveComposite(target, big, true, true, clWhite);
      message += std::string(name) + ": no error; ";
    } catch (const EFileError& e) {
      if (std::string(e.what()) != "Cannot create file \"" + target + "\". File too large")
        message += std::string(name) + ": " + e.what() + "; ";
    }
  }

  EXPECT_EQ(message, "");
  for (const char* name : {"sheet.png", "sheet.jpg", "sheet.gif"})
    EXPECT_EQ(ReadWholeFile(dir.file(name)), old) << name;
  // No temporary file is left behind.
  EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"sheet.gif", "sheet.jpg", "sheet.png"}));
}
