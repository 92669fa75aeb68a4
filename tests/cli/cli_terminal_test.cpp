// The command line as a terminal user meets it: folders among the images, the progress line, saves
// that fail or are interrupted.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "base/fileio.h"
#include "qt/fake_dialogs.h"
#include "qt/window/main_window.h"
#include "support/test_support.h"

namespace {

// Runs the program on a pseudo-terminal (script(1)) and gives what the terminal showed.
std::string OnTerminal(const std::vector<std::string>& args) {
  std::string cmd = std::string("'") + ZEMPLO_BINARY + "'";
  for (const std::string& a : args) cmd += " '" + a + "'";
  std::string line = "script -qec \"" + cmd + " >/dev/null\" /dev/null";
  FILE* p = popen(line.c_str(), "r");
  std::string shown;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, p)) shown.append(buf, n);
  pclose(p);
  return shown;
}

}  // namespace

TEST(CliFolders, AFolderGivesTheSheetOfTheWindowsListAll) {
  TempDir prog, pics;
  const char* names[] = {"img10.bmp", "img2.bmp", "B.bmp", "a.bmp", "img1.bmp"};
  for (int i = 0; i < 5; ++i) RandomBitmap(20 + 7 * i, 30 - 3 * i, unsigned(i + 1)).SaveToFile(pics.file(names[i]));
  Spit(pics.file("notes.txt"), "not a picture");
  WriteTestJpeg(pics.file("photo.jpg"), 16, 12, false);

  FakeDialogs dialogs;
  MainWindow form(prog.path());
  form.findChild<QLineEdit*>("Edit1")->setText(QString::fromStdString(pics.path()));
  form.findChild<QAbstractButton*>("Button3")->click();  // "List all": BMP files
  QListWidget* list = form.findChild<QListWidget*>("SelList");
  for (int i = 0; i < list->count(); ++i) list->item(i)->setCheckState(Qt::Checked);
  form.findChild<QAbstractButton*>("numBx")->setChecked(false);
  form.findChild<QAbstractButton*>("ImgFramBx")->setChecked(false);
  form.findChild<QAbstractButton*>("Button4")->click();
  form.WriteSheet(prog.file("window.bmp"));
  ASSERT_TRUE(dialogs.errors.isEmpty()) << dialogs.errors.join("\n").toStdString();

  // The window lists hidden files too; a folder on the command line skips them.
  RandomBitmap(9, 9, 9).SaveToFile(pics.file(".hidden.bmp"));
  TRun r = RunZemplo({"make", "--no-number", "--bmp-only", "-o", prog.file("cli.bmp"), pics.path()});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(ReadWholeFile(prog.file("cli.bmp")), ReadWholeFile(prog.file("window.bmp")));

  // Without --bmp-only the folder gives every picture type, and files and folders mix in the order given.
  r = RunZemplo({"make", "--no-number", "--fill", "-o", prog.file("all.bmp"), pics.file("img2.bmp"), pics.path()});
  ASSERT_EQ(r.code, 0) << r.err;
  r = RunZemplo({"make", "--no-number", "--fill", "-o", prog.file("listed.bmp"), pics.file("img2.bmp"),
                 pics.file("a.bmp"), pics.file("B.bmp"), pics.file("img1.bmp"), pics.file("img2.bmp"),
                 pics.file("img10.bmp"), pics.file("photo.jpg")});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(ReadWholeFile(prog.file("all.bmp")), ReadWholeFile(prog.file("listed.bmp")));

  std::filesystem::create_directory(pics.file("empty"));
  r = RunZemplo({"make", "-o", prog.file("none.bmp"), pics.file("empty")});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "zemplo: There are no pictures in \"" + pics.file("empty") + "\"\n");
}

TEST(CliProgress, ALongJobShowsOneUpdatingLineOnATerminalOnly) {
  TempDir dir;
  RandomBitmap(2400, 2400, 4).SaveToFile(dir.file("big.bmp"));
  std::vector<std::string> args = {"make", "--no-number", "--columns", "20", "--size", "60", "-o", dir.file("s.png")};
  // The line waits half a second before it shows: the job must outlast that on a fast machine too.
  for (int i = 0; i < 800; ++i) args.push_back(dir.file("big.bmp"));

  const std::string shown = OnTerminal(args);
  EXPECT_NE(shown.find("\rzemplo: "), std::string::npos) << shown;
  EXPECT_NE(shown.find(" of 800 pictures, "), std::string::npos) << shown;
  EXPECT_NE(shown.find(" elapsed, "), std::string::npos) << shown;
  EXPECT_NE(shown.find(" left"), std::string::npos) << shown;
  EXPECT_EQ(shown.find('\n'), std::string::npos) << "one line, rewritten: " << shown;
  ASSERT_GE(shown.size(), 4u);
  EXPECT_EQ(shown.substr(shown.size() - 4), "\r\033[K") << "the line is cleared at the end";

  args.push_back("--quiet");
  EXPECT_EQ(OnTerminal(args), "");
  args.pop_back();
  TRun r = RunZemplo(args);  // standard error is a pipe here
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
}

TEST(CliSaves, FaultsDuringASaveLeaveNoFileBehind) {
  TempDir dir;
  RandomBitmap(40, 30, 5).SaveToFile(dir.file("a.bmp"));
  const std::string out = dir.file("sheet.png");
  ASSERT_EQ(RunZemplo({"make", "--no-number", "-o", out, dir.file("a.bmp")}).code, 0);
  const std::string before = Slurp(out);

  // A file-size limit: the message, exit 1, no temporary file, the old sheet kept.
  TRun r = RunZemplo({"make", "--no-number", "--size", "800", "-o", out, dir.file("a.bmp"), dir.file("a.bmp")},
                     "ulimit -f 1;");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "zemplo: Cannot create file \"" + out + "\". File too large\n");
  EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"a.bmp", "sheet.png"}));
  EXPECT_EQ(Slurp(out), before);

  // A name of the file system's full length saves.
  const std::string longName = dir.file(std::string(251, 'n') + ".bmp");
  r = RunZemplo({"make", "--no-number", "-o", longName, dir.file("a.bmp")});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(std::filesystem::exists(longName));
}

TEST(CliSaves, UnderAnAddressSpaceLimitANumberedGifSheetSucceedsOrSaysItRanOut) {
  if (!AddressLimitsWork()) GTEST_SKIP() << "address-space limits do not work under the sanitizer";
  TempDir dir;
  RandomBitmap(300, 200, 6).SaveToFile(dir.file("a.bmp"));
  std::vector<std::string> args = {"make", "--size", "400", "--columns", "5", "-o", dir.file("s.gif")};
  for (int i = 0; i < 20; ++i) args.push_back(dir.file("a.bmp"));
  // Fontconfig short of memory may find no font in a folder and write that down in its cache: such
  // a cache goes to a folder of the test's own, never to the system's, which every later test reads.
  TempDir fonts;
  Spit(fonts.file("fonts.conf"), "<?xml version=\"1.0\"?>\n<fontconfig>\n  <cachedir>" + fonts.path() +
                                     "</cachedir>\n  <include ignore_missing=\"yes\">/etc/fonts/fonts.conf</include>\n"
                                     "</fontconfig>\n");
  // From too little to load the Qt part at all to enough for the whole sheet: never a crash or the
  // loader's abort, only the sheet or one line saying what ran out.
  for (int limit = 100000; limit <= 500000; limit += 25000) {
    SCOPED_TRACE("ulimit -v " + std::to_string(limit));
    TRun r = RunZemplo(args, "export FONTCONFIG_FILE='" + fonts.file("fonts.conf") + "'; ulimit -v " +
                                 std::to_string(limit) + ";");
    if (r.code == 0) {
      EXPECT_EQ(r.err, "");
      continue;
    }
    EXPECT_EQ(r.code, 1) << r.err;
    // The program says what ran out in a line of its own; libraries (fontconfig) may complain too.
    EXPECT_TRUE(r.err.rfind("zemplo: ", 0) == 0 || r.err.find("\nzemplo: ") != std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("ABORT"), std::string::npos) << r.err;
    for (const std::string& name : Listing(dir.path())) EXPECT_TRUE(name == "a.bmp" || name == "s.gif") << name;
  }
}
