#include "store/settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "store/ini_store.h"
#include "support/test_support.h"

namespace {

TSettings With(void (*change)(TSettings&)) {
  TSettings s;
  change(s);
  return s;
}

}  // namespace

TEST(SettingsFile, MissingFileGivesTheDefaults) {
  TempDir dir;
  TSettings s = ReadSettingsFile(dir.file("zemplo.ini"));
  EXPECT_EQ(s.folder, "");
  EXPECT_EQ(s.columns, 3);
  EXPECT_EQ(s.size, 200);
  EXPECT_EQ(s.color, 16777215);
  EXPECT_TRUE(s.chkUpdate);
  EXPECT_EQ(s.backBit, "");
  EXPECT_TRUE(s.frame);
  EXPECT_EQ(s.frameCol, 0);
  EXPECT_TRUE(s.skins);
  EXPECT_FALSE(s.allPictures);
  EXPECT_FALSE(s.fullSizePhotos);
  EXPECT_EQ(s, TSettings());
}

TEST(SettingsFile, ValuesAreReadLimitedOrReplacedByDefaults) {
  struct Case {
    const char* name;
    std::string text;
    TSettings expected;
  };
  std::mt19937 rng(7);
  std::string binary;
  for (int i = 0; i < 4096; ++i) binary += char(rng());
  // clang-format off
  const Case cases[] = {
      {"empty file", "", TSettings()},
      {"binary file", binary, TSettings()},
      {"other section only", "[Content]\nColumns=7\n", TSettings()},
      {"above the range", "[Options]\nColumns=50\nSize=10\n",
       With([](TSettings& s) { s.columns = 20; s.size = 60; })},
      {"below the range", "[Options]\nColumns=-5\nSize=801\n",
       With([](TSettings& s) { s.columns = 0; s.size = 800; })},
      {"no rounding to the size step", "[Options]\nSize=77\n", With([](TSettings& s) { s.size = 77; })},
      {"hexadecimal", "[Options]\nColumns=$a\nSize=0x12C\nColor=$FF00000F\n",
       With([](TSettings& s) { s.columns = 10; s.size = 300; s.color = -16777201; })},
      {"largest integer is limited", "[Options]\nColumns=2147483647\nSize=-2147483648\n",
       With([](TSettings& s) { s.columns = 20; s.size = 60; })},
      {"outside 32 bits", "[Options]\nColumns=99999999999\nColor=4294967296\nFrame=2147483648\n",
       TSettings()},
      {"not numbers", "[Options]\nColumns=three\nSize=12px\nColor=white\nChkUpdate=yes\nFrame=\nSkins=on\n",
       TSettings()},
      {"booleans: any number but 0 is true", "[Options]\nChkUpdate=0\nFrame=5\nSkins=-1\n",
       With([](TSettings& s) { s.chkUpdate = false; })},
      {"system and custom colours kept exactly", "[Options]\nColor=-16777201\nFrameCol=1193046\n",
       With([](TSettings& s) { s.color = -16777201; s.frameCol = 0x123456; })},
      {"texts as they stand", "[Options]\nFolder=/no/such folder/\nBackBit=/pics/tile \xC3\xA9.gif\n",
       With([](TSettings& s) { s.folder = "/no/such folder/"; s.backBit = "/pics/tile \xC3\xA9.gif"; })},
      {"names without regard to case", "[OPTIONS]\ncolumns=4\nSKINS=0\n",
       With([](TSettings& s) { s.columns = 4; s.skins = false; })},
  };
  // clang-format on
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Spit(dir.file("zemplo.ini"), c.text);
    TSettings got = ReadSettingsFile(dir.file("zemplo.ini"));
    EXPECT_EQ(got.folder, c.expected.folder);
    EXPECT_EQ(got.columns, c.expected.columns);
    EXPECT_EQ(got.size, c.expected.size);
    EXPECT_EQ(got.color, c.expected.color);
    EXPECT_EQ(got.chkUpdate, c.expected.chkUpdate);
    EXPECT_EQ(got.backBit, c.expected.backBit);
    EXPECT_EQ(got.frame, c.expected.frame);
    EXPECT_EQ(got.frameCol, c.expected.frameCol);
    EXPECT_EQ(got.skins, c.expected.skins);
  }
}

TEST(SettingsFile, WritesTheNineKeysInOrder) {
  TempDir dir;
  TSettings s;
  s.folder = "/home/ann/pics/";
  s.columns = 0;
  s.size = 800;
  s.color = -16777201;  // the button face
  s.chkUpdate = false;
  s.backBit = "";
  s.frame = true;
  s.frameCol = 255;
  s.skins = false;
  s.allPictures = true;
  s.fullSizePhotos = true;
  s.paper = "4x6in";
  s.landscape = true;
  s.margin = "0.25in";
  s.dpi = 600;
  WriteSettingsFile(dir.file("zemplo.ini"), s);
  EXPECT_EQ(Slurp(dir.file("zemplo.ini")),
            "[Options]\nFolder=/home/ann/pics/\nColumns=0\nSize=800\nColor=-16777201\nChkUpdate=0\nBackBit=\n"
            "Frame=1\nFrameCol=255\nSkins=0\n[Sources]\nAllPictures=1\nFullSizePhotos=1\n"
            "[Page]\nPaper=4x6in\nLandscape=1\nMargin=0.25in\nDpi=600\n");
  EXPECT_EQ(ReadSettingsFile(dir.file("zemplo.ini")), s);
}

TEST(SettingsFile, SourcesAreReadFromTheirOwnSection) {
  TempDir dir;
  struct Case {
    const char* text;
    bool allPictures, fullSize;
  } cases[] = {
      {"[Sources]\nAllPictures=1\n", true, false},
      {"[Sources]\nAllPictures=7\n", true, false},
      {"[Sources]\nAllPictures=0\nFullSizePhotos=1\n", false, true},
      {"[Sources]\nAllPictures=yes\nFullSizePhotos=on\n", false, false},  // not numbers: the defaults
      {"[Options]\nAllPictures=1\nFullSizePhotos=1\n", false, false},  // another section's keys mean nothing here
  };
  for (const Case& c : cases) {
    Spit(dir.file("zemplo.ini"), c.text);
    TSettings s = ReadSettingsFile(dir.file("zemplo.ini"));
    EXPECT_EQ(s.allPictures, c.allPictures) << c.text;
    EXPECT_EQ(s.fullSizePhotos, c.fullSize) << c.text;
    EXPECT_EQ(s.columns, 3) << c.text;
  }
}

TEST(SettingsFile, PageSetupIsReadFromItsOwnSectionWithTheResolutionLimited) {
  TempDir dir;
  struct Case {
    const char* text;
    const char* paper;
    bool landscape;
    const char* margin;
    int dpi;
  } cases[] = {
      {"", "A4", false, "10mm", 300},
      {"[Page]\nPaper=Letter\nLandscape=1\nMargin=0.5in\nDpi=150\n", "Letter", true, "0.5in", 150},
      {"[Page]\nDpi=20\n", "A4", false, "10mm", 72},
      {"[Page]\nDpi=5000\n", "A4", false, "10mm", 1200},
      {"[Page]\nDpi=fine\nLandscape=yes\n", "A4", false, "10mm", 300},
      {"[Options]\nPaper=A3\nDpi=600\n", "A4", false, "10mm", 300},  // not the page's section
  };
  for (const Case& c : cases) {
    Spit(dir.file("zemplo.ini"), c.text);
    TSettings s = ReadSettingsFile(dir.file("zemplo.ini"));
    EXPECT_EQ(s.paper, c.paper) << c.text;
    EXPECT_EQ(s.landscape, c.landscape) << c.text;
    EXPECT_EQ(s.margin, c.margin) << c.text;
    EXPECT_EQ(s.dpi, c.dpi) << c.text;
  }
}

TEST(SettingsFile, WritingReplacesOnlyItsOwnKeys) {
  TempDir dir;
  Spit(dir.file("zemplo.ini"), "; kept\n[Options]\nSize=10\nExtra=keep me\n[Server]\nName=example.org\n");
  TSettings s = ReadSettingsFile(dir.file("zemplo.ini"));
  WriteSettingsFile(dir.file("zemplo.ini"), s);
  TIniFile ini(dir.file("zemplo.ini"));
  EXPECT_EQ(ini.ReadString("Options", "Size", ""), "60");
  EXPECT_EQ(ini.ReadString("Options", "Extra", ""), "keep me");
  EXPECT_EQ(ini.ReadString("Server", "Name", ""), "example.org");
  EXPECT_EQ(ini.ReadString("Options", "Frame", ""), "1");
  EXPECT_EQ(Slurp(dir.file("zemplo.ini")).rfind("; kept\n", 0), 0u);
}

TEST(SettingsFile, FolderAndPictureWithBlanksAndQuotesReadBack) {
  TempDir dir;
  TSettings s;
  s.folder = " /lead and trail/ ";
  s.backBit = "\"quoted.bmp\"";
  WriteSettingsFile(dir.file("zemplo.ini"), s);
  EXPECT_EQ(ReadSettingsFile(dir.file("zemplo.ini")), s);
}

TEST(SettingsFile, AFailedWriteNamesTheFileAndStopsAtTheFailingKey) {
  TempDir dir;
  Spit(dir.file("blocker"), "a regular file");
  const std::string blocked = dir.file("blocker") + "/zemplo.ini";
  try {
    WriteSettingsFile(blocked, TSettings());
    FAIL() << "no error";
  } catch (const EIniFileException& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to write to " + blocked);
  }

  // A value the store cannot hold fails at its own key; the keys before it are already written.
  TSettings s;
  s.backBit = "two\nlines.bmp";
  const std::string path = dir.file("zemplo.ini");
  EXPECT_THROW(WriteSettingsFile(path, s), EIniFileException);
  TIniFile ini(path);
  EXPECT_EQ(ini.ReadString("Options", "ChkUpdate", "<missing>"), "1");
  EXPECT_EQ(ini.ReadString("Options", "BackBit", "<missing>"), "<missing>");
  EXPECT_EQ(ini.ReadString("Options", "Frame", "<missing>"), "<missing>");
}
