#include "list/folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "support/test_support.h"

namespace {

void Touch(const std::string& path) { std::ofstream(path, std::ios::binary) << "BM"; }

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

}  // namespace

TEST(ListFolderFiles, FindsRegularBmpFilesOnly) {
  TempDir dir;
  const std::string nonUtf8 = "caf\xE9-\xC3\xA9t\xC3\xA9.bmp";  // Latin-1 byte next to UTF-8
  for (const std::string name : {"a.bmp", ".hidden.bmp", "UPPER.BMP", "Mixed.BmP", "note.txt", "b.bmpx",
                                 "bmp", "a.bmp.txt"})
    Touch(dir.file(name));
  Touch(dir.file(nonUtf8));
  std::filesystem::create_directory(dir.file("folder.bmp"));
  std::filesystem::create_symlink(dir.file("a.bmp"), dir.file("link.bmp"));
  std::filesystem::create_symlink(dir.file("gone"), dir.file("dangling.bmp"));
  std::filesystem::create_symlink(dir.file("folder.bmp"), dir.file("dirlink.bmp"));

  const std::vector<std::string> expected =
      Sorted({"a.bmp", ".hidden.bmp", "UPPER.BMP", "Mixed.BmP", nonUtf8, "link.bmp"});
  EXPECT_EQ(Sorted(ListFolderFiles(dir.path(), "*.bmp")), expected);
  EXPECT_EQ(Sorted(ListFolderFiles(dir.path() + "/", "*.bmp")), expected);
}

TEST(ListFolderFiles, MissingOrNonFolderGivesNothing) {
  TempDir dir;
  Touch(dir.file("x.bmp"));
  EXPECT_TRUE(ListFolderFiles(dir.file("missing"), "*.bmp").empty());
  EXPECT_TRUE(ListFolderFiles(dir.file("x.bmp"), "*.bmp").empty());
  EXPECT_TRUE(ListFolderFiles("", "*.bmp").empty());
  std::filesystem::create_directory(dir.file("empty"));
  EXPECT_TRUE(ListFolderFiles(dir.file("empty"), "*.bmp").empty());
}

TEST(ListFolderFiles, UnreadableFolderGivesNothing) {
  TempDir dir;
  const std::string folder = dir.file("locked");
  std::filesystem::create_directory(folder);
  Touch(folder + "/x.bmp");
  // Only the folder's own mode may stand in the way.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0), 0);
  // Root reads any folder; as root, look at it through an ordinary user's eyes for this one call.
  bool asRoot = ::geteuid() == 0;
  if (asRoot && ::seteuid(65534) != 0) GTEST_SKIP() << "cannot drop to an ordinary user";
  std::vector<std::string> names = ListFolderFiles(folder, "*.bmp");
  if (asRoot) {
    ASSERT_EQ(::seteuid(0), 0);
  }
  ::chmod(folder.c_str(), 0700);
  EXPECT_TRUE(names.empty());
}

TEST(DeleteFile, DeletesFilesOnlyAndFailsQuietly) {
  TempDir dir;
  Touch(dir.file("a.bmp"));
  EXPECT_TRUE(DeleteFile(dir.file("a.bmp")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("a.bmp")));
  EXPECT_FALSE(DeleteFile(dir.file("a.bmp")));
  std::filesystem::create_directory(dir.file("folder.bmp"));
  EXPECT_FALSE(DeleteFile(dir.file("folder.bmp")));
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("folder.bmp")));
}
