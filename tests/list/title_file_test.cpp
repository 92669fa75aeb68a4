#include "list/title_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/test_support.h"

namespace {

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

}  // namespace

TEST(TitleFile, TitlesBelongToTheFileNameInAnyCaseAndFolder) {
  TempDir dir;
  const std::string path = dir.file("zemplo.dat");
  TTitleFile titles(path);
  EXPECT_FALSE(std::filesystem::exists(path)) << "opening touches no disk";
  EXPECT_EQ(titles.Title("harbour.bmp"), "");

  titles.SetTitle("Harbour.bmp", "Evening");
  TTitleFile again(path);
  EXPECT_EQ(again.Title("HARBOUR.BMP"), "Evening");
  EXPECT_EQ(again.CaptionTitle("/other/folder/harbour.bmp"), "Evening");
  EXPECT_EQ(again.CaptionTitle("harbour.bmp"), "Evening");
  EXPECT_EQ(again.CaptionTitle("/other/harbour.bmp/"), "") << "no file-name part";

  // A second title replaces the first; the file keeps one Title key.
  titles.SetTitle("harbour.bmp", "Morning");
  EXPECT_EQ(titles.Title("Harbour.bmp"), "Morning");
  EXPECT_EQ(Occurrences(Slurp(path), "Title="), 1u);

  // An empty title is stored as such.
  titles.SetTitle("harbour.bmp", "");
  EXPECT_EQ(titles.CaptionTitle("/p/harbour.bmp"), "");
  EXPECT_EQ(Occurrences(Slurp(path), "Title="), 1u);
}

TEST(TitleFile, EntryTextIsUsedWholeButCaptionsUseTheFileName) {
  TempDir dir;
  TTitleFile titles(dir.file("zemplo.dat"));
  titles.SetTitle("sub/boat.bmp", "Whole entry");
  EXPECT_EQ(titles.Title("sub/boat.bmp"), "Whole entry");
  EXPECT_EQ(titles.CaptionTitle("/pics/sub/boat.bmp"), "");
  // ":" is an ordinary file-name character, not a separator.
  titles.SetTitle("12:30.bmp", "Noon-ish");
  EXPECT_EQ(titles.CaptionTitle("/pics/12:30.bmp"), "Noon-ish");
  // Titles and names of any bytes and outer blanks read back as written.
  titles.SetTitle("[draft] \xE9t\xE9.bmp", "  \"padded\"  ");
  EXPECT_EQ(titles.CaptionTitle("/x/[draft] \xE9t\xE9.bmp"), "  \"padded\"  ");
}

TEST(TitleFile, UnwritableTitleFileRaises) {
  TempDir dir;
  { std::ofstream(dir.file("plain")) << "x"; }
  const std::string path = dir.file("plain/zemplo.dat");
  TTitleFile titles(path);
  try {
    titles.SetTitle("a.bmp", "t");
    ADD_FAILURE() << "no error";
  } catch (const EIniFileException& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to write to " + path);
  }
  EXPECT_EQ(titles.Title("a.bmp"), "");
}
