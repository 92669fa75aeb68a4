#include "store/spec_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "store/ini_store.h"
#include "support/test_support.h"

namespace {

using Names = std::vector<std::string>;

// Pieces that names are made of: separators, quotes, control characters, multi-byte characters, and
// bytes that are not UTF-8 at all (a lone lead byte right before a quote must not swallow it).
// clang-format off
const std::vector<std::string> kPieces = {
    "a", "Z", ".bmp", " ", "  ", "\t", ",", "\"", "\"\"", "\x01", "\x1F", "\x7F", "!", "=", ";", "[", "]",
    "\xC3\xA9",          // é
    "\xE6\x97\xA5",      // 日
    "\xF0\x9F\x93\xB7",  // camera emoji
    "\xC3", "\xE6\x97", "\xF0\x9F", "\x80", "\xBF", "\xFF", "\xFE",
};
// clang-format on

Names RandomNames(std::mt19937& rng, int maxCount, int maxPieces) {
  Names names(rng() % unsigned(maxCount + 1));
  for (std::string& n : names) {
    int pieces = int(rng() % unsigned(maxPieces + 1));
    for (int i = 0; i < pieces; ++i) n += kPieces[rng() % kPieces.size()];
  }
  return names;
}

}  // namespace

TEST(CommaList, Writing) {
  const struct {
    const char* name;
    Names entries;
    std::string text;
  } cases[] = {
      {"no entries", {}, ""},
      {"one empty entry", {""}, "\"\""},
      {"plain names joined", {"a.bmp", "b.bmp"}, "a.bmp,b.bmp"},
      {"blank and comma quoted", {"my file.bmp", "a,b.bmp", "c.bmp"}, "\"my file.bmp\",\"a,b.bmp\",c.bmp"},
      {"quotes doubled", {"say \"hi\".bmp"}, "\"say \"\"hi\"\".bmp\""},
      {"control characters quoted", {"tab\there", std::string("\x01") + "x"}, "\"tab\there\",\"\x01x\""},
      {"empty entries leave adjacent commas", {"a", "", "b", ""}, "a,,b,"},
      {"two empty entries", {"", ""}, ","},
      {"non-ASCII unquoted", {"B\xC3\xA4ume.bmp", "\xE6\x97\xA5.bmp"}, "B\xC3\xA4ume.bmp,\xE6\x97\xA5.bmp"},
      {"other punctuation unquoted", {"a=b;[c].bmp"}, "a=b;[c].bmp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WriteCommaList(c.entries), c.text);
  }
}

TEST(CommaList, Reading) {
  const struct {
    const char* name;
    std::string text;
    Names entries;
  } cases[] = {
      {"empty text", "", {}},
      {"blanks only", " \t\x01 ", {}},
      {"blank after the comma", "a.bmp, b.bmp", {"a.bmp", "b.bmp"}},
      {"blank before the comma", "a.bmp ,b.bmp", {"a.bmp", "b.bmp"}},
      {"unquoted blank separates", "my file.bmp", {"my", "file.bmp"}},
      {"names separated by blanks", "  a.bmp b.bmp\t\tc.bmp  ", {"a.bmp", "b.bmp", "c.bmp"}},
      {"empty middle entry", "a,,b", {"a", "", "b"}},
      {"leading comma", ",a", {"", "a"}},
      {"trailing comma", "a,", {"a", ""}},
      {"comma then blank at the end", "a, ", {"a"}},
      {"single comma", ",", {"", ""}},
      {"two quotes alone", "\"\"", {""}},
      {"quoted with doubled quotes", "\"say \"\"hi\"\"\",x", {"say \"hi\"", "x"}},
      {"quote inside an unquoted entry", "a\"b,c", {"a\"b", "c"}},
      {"text right after a closing quote", "\"a\"b", {"a", "b"}},
      {"unclosed quote loses its last character", "x,\"abc", {"x", "ab"}},
      {"unclosed after a doubled quote", "\"ab\"\"c", {"ab\""}},
      {"unclosed ending in a doubled quote", "\"ab\"\"", {"ab"}},
      {"lone quote", "\"", {""}},
      {"unclosed loses a whole multi-byte character", "\"a\xC3\xA9", {"a"}},
      {"unclosed loses a four-byte character", "\"\xF0\x9F\x93\xB7", {""}},
      {"unclosed loses one stray byte", "\"ab\xC3", {"ab"}},
      {"stray lead byte before a closing quote", "\"\xC3\",b", {"\xC3", "b"}},
      {"stray lead byte before a comma", "\xE6,b", {"\xE6", "b"}},
      {"multi-byte names",
       "\xE6\x97\xA5.bmp, \"B\xC3\xA4ume 1.bmp\"",
       {"\xE6\x97\xA5.bmp", "B\xC3\xA4ume 1.bmp"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadCommaList(c.text), c.entries);
  }
}

TEST(CommaList, AnyNamesRoundTrip) {
  std::mt19937 rng(20240611);
  for (int i = 0; i < 20000; ++i) {
    Names names = RandomNames(rng, 6, 6);
    std::string text = WriteCommaList(names);
    ASSERT_EQ(ReadCommaList(text), names) << "text: " << text;
  }
}

TEST(SpecFile, AnyNamesRoundTripThroughTheFile) {
  TempDir dir;
  std::mt19937 rng(99);
  for (int i = 0; i < 25; ++i) {
    TSpecJob job;
    job.entries = RandomNames(rng, 5, 5);
    job.folder = "/pics/" + (job.entries.empty() ? std::string("x") : job.entries[0]);
    SaveSpecFile(dir.file("job.spec"), job);
    ASSERT_EQ(LoadSpecFile(dir.file("job.spec")).entries, job.entries) << WriteCommaList(job.entries);
  }
}

TEST(SpecFile, WritesTheSevenKeysInOrder) {
  TempDir dir;
  TSpecJob job;
  job.folder = "/home/ann/pics/";
  job.entries = {"my file.bmp", "a,b.bmp", "c.bmp"};
  job.columns = 4;
  job.size = 120;
  job.color = -16777201;
  job.bitmap = "/home/ann/tile.gif";
  job.useColor = false;
  SaveSpecFile(dir.file("job.spec"), job);
  EXPECT_EQ(
      Slurp(dir.file("job.spec")),
      "[Content]\nFolder=/home/ann/pics/\nFiles=\"my file.bmp\",\"a,b.bmp\",c.bmp\nColumns=4\nSize=120\n"
      "Color=-16777201\nBitmap=/home/ann/tile.gif\nUseColor=0\n");
  EXPECT_EQ(LoadSpecFile(dir.file("job.spec")), job);
}

TEST(SpecFile, SpecialListsSurviveTheStore) {
  // The store unquotes a value wrapped in quotes; these lists must still come back as written.
  const Names lists[] = {{}, {""}, {"", ""}, {"\"a\""}, {"a b", "c d"}, {" lead"}, {"trail "}};
  TempDir dir;
  for (const Names& names : lists) {
    SCOPED_TRACE(WriteCommaList(names));
    TSpecJob job;
    job.entries = names;
    SaveSpecFile(dir.file("job.spec"), job);
    EXPECT_EQ(LoadSpecFile(dir.file("job.spec")).entries, names);
  }
}

TEST(SpecFile, ThousandsOfNames) {
  TempDir dir;
  TSpecJob job;
  for (int i = 0; i < 5000; ++i)
    job.entries.push_back(i % 3 == 0 ? "photo " + std::to_string(i) + ", \"copy\".bmp"
                                     : "img" + std::to_string(i) + ".bmp");
  SaveSpecFile(dir.file("big.spec"), job);
  EXPECT_EQ(LoadSpecFile(dir.file("big.spec")).entries, job.entries);
}

TEST(SpecFile, MissingFileOrSectionGivesEveryDefault) {
  TempDir dir;
  Spit(dir.file("other.spec"), "[Options]\nColumns=7\nFiles=a.bmp\n");
  for (const std::string& path : {dir.file("missing.spec"), dir.file("other.spec")}) {
    SCOPED_TRACE(path);
    TSpecJob job = LoadSpecFile(path);
    EXPECT_EQ(job, TSpecJob());
    EXPECT_EQ(job.columns, 3);
    EXPECT_EQ(job.size, 200);
    EXPECT_EQ(job.color, 16777215);
    EXPECT_TRUE(job.useColor);
    EXPECT_TRUE(job.entries.empty());
  }
}

TEST(SpecFile, NumbersAreLimitedOrDefaulted) {
  const struct {
    const char* text;
    int columns, size;
    TColor color;
    bool useColor;
  } cases[] = {
      {"Columns=50\nSize=10\n", 20, 60, clWhite, true},
      {"Columns=-1\nSize=9000\nUseColor=0\n", 0, 800, clWhite, false},
      {"Columns=x\nSize=\nColor=red\nUseColor=maybe\n", 3, 200, clWhite, true},
      {"Columns=99999999999\nColor=$FF00000F\nUseColor=2\n", 3, 200, -16777201, true},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Spit(dir.file("job.spec"), std::string("[Content]\n") + c.text);
    TSpecJob job = LoadSpecFile(dir.file("job.spec"));
    EXPECT_EQ(job.columns, c.columns);
    EXPECT_EQ(job.size, c.size);
    EXPECT_EQ(job.color, c.color);
    EXPECT_EQ(job.useColor, c.useColor);
  }
}

TEST(SpecFile, HandEditedFilesWithUnbalancedQuotes) {
  TempDir dir;
  Spit(dir.file("job.spec"), "[Content]\nFiles=a.bmp \"b c.bmp, d.bmp\n");
  EXPECT_EQ(LoadSpecFile(dir.file("job.spec")).entries, (Names{"a.bmp", "b c.bmp, d.bm"}));
}

TEST(SpecFile, SavingKeepsTheRestOfAnExistingFile) {
  TempDir dir;
  Spit(dir.file("job.spec"), "; my job\n[Content]\nFiles=old.bmp\nNote=keep\n[Mine]\nx=1\n");
  TSpecJob job;
  job.entries = {"new.bmp"};
  SaveSpecFile(dir.file("job.spec"), job);
  TIniFile ini(dir.file("job.spec"));
  EXPECT_EQ(ini.ReadString("Content", "Files", ""), "new.bmp");
  EXPECT_EQ(ini.ReadString("Content", "Note", ""), "keep");
  EXPECT_EQ(ini.ReadString("Mine", "x", ""), "1");
}

TEST(SpecFile, AFailedWriteNamesTheFile) {
  TempDir dir;
  Spit(dir.file("blocker"), "a regular file");
  const std::string blocked = dir.file("blocker") + "/job.spec";
  try {
    SaveSpecFile(blocked, TSpecJob());
    FAIL() << "no error";
  } catch (const EIniFileException& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to write to " + blocked);
  }

  // A name holding a line break cannot be kept in one INI line: the save stops at "Files".
  TSpecJob job;
  job.folder = "/pics/";
  job.entries = {"ok.bmp", "two\nlines.bmp"};
  EXPECT_THROW(SaveSpecFile(dir.file("job.spec"), job), EIniFileException);
  TIniFile ini(dir.file("job.spec"));
  EXPECT_EQ(ini.ReadString("Content", "Folder", "<missing>"), "/pics/");
  EXPECT_EQ(ini.ReadString("Content", "Files", "<missing>"), "<missing>");
  EXPECT_EQ(ini.ReadString("Content", "Columns", "<missing>"), "<missing>");
}
