#include "store/program_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "support/test_support.h"

namespace {

// Sets an environment variable for one test and puts the old value back.
class EnvGuard {
 public:
  EnvGuard(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = std::string(old);
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~EnvGuard() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace

TEST(ProgramFolder, WritableExecutableFolderIsUsed) {
  TempDir dir;
  EXPECT_EQ(ProgramFolder(dir.file("zemplo")), dir.path());
  EXPECT_EQ(SettingsPath(dir.path()), dir.path() + "/zemplo.ini");
  EXPECT_EQ(TitlePath(dir.path() + "/"), dir.path() + "/zemplo.dat");
}

TEST(ProgramFolder, UnwritableFolderFallsBackToTheConfigFolder) {
  TempDir dir;
  { std::ofstream(dir.file("plain")) << "x"; }
  // Root can write to any real folder, so the executable's "folder" is a regular file here.
  const std::string exe = dir.file("plain/zemplo");

  {
    EnvGuard xdg("XDG_CONFIG_HOME", dir.file("cfg/deeper").c_str());
    const std::string expected = dir.file("cfg/deeper/zemplo");
    EXPECT_EQ(ProgramFolder(exe), expected);
    EXPECT_TRUE(std::filesystem::is_directory(expected)) << "created on demand";
    EXPECT_EQ(ProgramFolder("zemplo"), expected) << "no folder part";
  }
  for (const char* xdg : {static_cast<const char*>(nullptr), "", "relative/cfg"}) {
    SCOPED_TRACE(xdg ? xdg : "(unset)");
    EnvGuard unsetXdg("XDG_CONFIG_HOME", xdg);
    EnvGuard home("HOME", dir.file("home").c_str());
    EXPECT_EQ(ProgramFolder(exe), dir.file("home/.config/zemplo"));
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("home/.config/zemplo")));
  }
}

TEST(ProgramFolder, AnInstalledProgramKeepsItsFilesInTheConfigFolderEvenWhereItMayWrite) {
  TempDir dir;
  std::filesystem::create_directories(dir.file("usr/bin"));
  std::filesystem::create_directories(dir.file("usr/share/applications"));
  std::filesystem::create_directories(dir.file("portable/bin"));
  EnvGuard xdg("XDG_CONFIG_HOME", dir.file("cfg").c_str());
  // Without its desktop entry a bin folder is just a folder someone unpacked the program into.
  EXPECT_EQ(ProgramFolder(dir.file("usr/bin/zemplo")), dir.file("usr/bin"));
  { std::ofstream(dir.file("usr/share/applications/zemplo.desktop")) << "[Desktop Entry]\n"; }
  EXPECT_EQ(ProgramFolder(dir.file("usr/bin/zemplo")), dir.file("cfg/zemplo"));
  EXPECT_EQ(ProgramFolder(dir.file("portable/bin/zemplo")), dir.file("portable/bin"));
}

TEST(ProgramFolder, ExecutablePathIsThisProgram) {
  std::string exe = ExecutablePath();
  ASSERT_FALSE(exe.empty());
  EXPECT_EQ(exe.front(), '/');
  EXPECT_EQ(std::filesystem::path(exe).filename(), "test_store");
}
