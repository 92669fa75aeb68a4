// The command line, run as the real program.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>
#include <cstdio>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>

#include "raster/bitmap_routines.h"
#include "base/fileio.h"
#include "formats/picture.h"
#include "raster/resample.h"
#include "formats/byte_sink.h"
#include "formats/jpeg/jpeg_writer.h"
#include "formats/png/png_writer.h"
#include "list/dropped_file.h"
#include "store/spec_file.h"
#include "support/test_support.h"
#include "support/webp_fixtures.h"
#include "qt/fake_dialogs.h"
#include "qt/window/main_window.h"
#include "update/updater.h"

TEST(Cli, ResizeMatchesTheResamplerForEveryFilterAndBmpLayout) {
  TempDir dir;
  const char* sources[] = {"bmpsuite/g/pal1.bmp", "bmpsuite/g/pal4.bmp", "bmpsuite/g/pal8rle.bmp",
                           "bmpsuite/g/pal4rle.bmp", "bmpsuite/g/rgb16.bmp", "bmpsuite/g/rgb16-565.bmp",
                           "bmpsuite/g/rgb24.bmp", "bmpsuite/g/rgb32bf.bmp", "bmpsuite/g/pal8os2.bmp",
                           "bmpsuite/g/pal8topdown.bmp"};
  int filter = 0;
  for (const char* source : sources) {
    std::string in = TestData(source);
    // Three runs for each source, with f at 0, 3 and 6, while filter counts on across the sources.
    // The first source gets filters 0, 4 and 1, the second 3, 0 and 4. Over the ten sources each
    // of the seven filters comes up without running all seventy pairs.
    for (int f = 0; f < 7; f += 3, ++filter) {
      int fl = (filter + f) % 7;
      SCOPED_TRACE(testing::Message() << source << " filter " << fl);
      std::string out = dir.file("out.bmp");
      TRun r = RunZemplo({"resize", "--filter", std::to_string(fl), "53", "29", in, out});
      ASSERT_EQ(r.code, 0) << r.err;
      TBitmap expected = LoadPictureBitmap(in);
      ResampleBitmap(53, 29, uint8_t(fl), 0.0f, expected);
      TBitmap got;
      got.LoadFromFile(out);
      // Whatever the depth of the source, from 1 bit up, the resized picture is written with 24
      // bits.
      EXPECT_EQ(got.PixelFormat(), TPixelFormat::pf24bit);
      EXPECT_TRUE(SamePixels(got, expected));
    }
  }
}

TEST(Cli, ResizeOfAJpegEqualsTheWholePictureReductionAndFailsAlike) {
  // Colour JPEGs are reduced as they are decoded; the file written and the errors must be those of
  // decoding the whole picture first.
  TempDir dir;
  const std::string jpg = dir.file("p.jpg");
  {
    TFileSink file(jpg);
    WriteJpeg(RandomBitmap(173, 131, 7), file);
    file.Commit();
  }
  // From 173 by 131 these shrink both sides, enlarge both, change the width alone, change the
  // height alone, and go down to a single pixel. A reduction made during decoding has to agree in
  // each of them.
  struct Case {
    int w, h, filter;
  } cases[] = {{40, 30, 5}, {301, 200, 5}, {17, 131, 0}, {173, 3, 6}, {1, 1, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " filter " << c.filter);
    const std::string out = dir.file("out.bmp");
    TRun r = RunZemplo({"resize", "--filter", std::to_string(c.filter), std::to_string(c.w), std::to_string(c.h), jpg, out});
    ASSERT_EQ(r.code, 0) << r.err;
    TBitmap expected = LoadPictureBitmap(jpg);
    ResampleBitmap(c.w, c.h, uint8_t(c.filter), 0.0f, expected);
    const std::vector<uint8_t> bytes = expected.SaveToBytes();
    // Compares the whole file, headers included, not just the pixels.
    EXPECT_EQ(Slurp(out), std::string(bytes.begin(), bytes.end()));
  }
  const std::string whole = Slurp(jpg);
  // Cut within the first 300 bytes, in the middle, and just before the last two bytes, where a
  // JPEG has its end marker. In the last case almost all picture data is there, and the short way
  // must still report what the whole decoding reports.
  for (size_t keep : {size_t(300), whole.size() / 2, whole.size() - 2}) {
    const std::string cut = dir.file("cut.jpg");
    Spit(cut, whole.substr(0, keep));
    std::string expected;
    try {
      // The picture itself is not wanted. The expected text comes from the reader that decodes
      // everything, so the test holds no wording of its own.
      LoadPictureBitmap(cut);
    } catch (const std::exception& e) {
      expected = ErrorLine(e);
    }
    // If the reader took the cut file there would be no message to compare with, and the check
    // below would mean nothing.
    ASSERT_FALSE(expected.empty()) << keep;
    TRun r = RunZemplo({"resize", "40", "30", cut, dir.file("cut.bmp")});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "zemplo: " + expected + "\n") << keep;
  }
}

TEST(Cli, ErrorsAndUsage) {
  TempDir dir;
  // Code 2 is for a command line that cannot be carried out as written, 1 for a job that failed.
  // An output name with a wrong ending gives 2 from resize but 1 from make.
  struct Row {
    std::vector<std::string> args;
    int code;
    // Only the start is compared, since what follows may be the usage text or the system's reason.
    std::string errStart;
  } rows[] = {
      {{"resize", "10", "10"}, 2, "zemplo: resize takes WIDTH HEIGHT IN OUT\nusage: zemplo resize"},
      {{"resize", "10", "10", dir.file("a.bmp"), dir.file("b.tif")}, 2, "zemplo: OUT must end in .bmp, .jpg, .png or .gif"},
      {{"resize", "10", "10", dir.file("a.bmp"), dir.file("b")}, 2, "zemplo: OUT must end in"},
      {{"resize", "--filter", "7", "10", "10", "a.bmp", "b.bmp"}, 2, "zemplo: --filter must be"},
      {{"resize", "0", "10", "a.bmp", "b.bmp"}, 2, "zemplo: WIDTH must be"},
      {{"resize", "10", "10", dir.file("none.bmp"), dir.file("b.bmp")}, 1,
       "zemplo: Cannot open file \"" + dir.file("none.bmp") + "\". "},
      {{"resize", "10", "10", dir.file("x.qqq"), dir.file("b.bmp")}, 1,
       "zemplo: " + dir.file("x.qqq") + ": Unknown picture file extension (.qqq)\n"},
      {{"frobnicate"}, 2, "zemplo: unknown command 'frobnicate'"},
      {{"make", "-o", dir.file("s.pngx"), dir.file("a.bmp")}, 1,
       "zemplo: Cannot save \"" + dir.file("s.pngx") + "\": the name must end in .bmp, .jpg, .png or .gif\n"},
      {{"make", "-o", dir.file("s.jpgfoo"), dir.file("a.bmp")}, 1, "zemplo: Cannot save"},
      {{"resize", "10", "10", dir.file("a.bmp"), dir.file("b.pngx")}, 2, "zemplo: OUT must end in"},
      {{"make", "--columns", "21", "-o", dir.file("s.bmp"), "a.bmp"}, 2, "zemplo: --columns must be"},
      {{"make", "-o", dir.file("s.bmp")}, 2, "zemplo: make needs"},
      {{"make", "--background", "#12345", "-o", dir.file("s.bmp"), "a.bmp"}, 2, "zemplo: --background must be"},
      {{"make", "--background", "#+12345", "-o", dir.file("s.bmp"), "a.bmp"}, 2, "zemplo: --background must be"},
      {{"make", "--font-color", "#0x1234", "-o", dir.file("s.bmp"), "a.bmp"}, 2, "zemplo: --font-color must be"},
      {{"make", "--frame-color", "# 12345", "-o", dir.file("s.bmp"), "a.bmp"}, 2, "zemplo: --frame-color must be"},
      {{"make", "--spec", "a.spec", "--spec", "b.spec", "-o", dir.file("s.bmp")}, 2,
       "zemplo: --spec can be given only once"},
      {{"make", "-o", dir.file("s.bmp"), dir.file("none.bmp")}, 1, "zemplo: Cannot open file"},
      {{"rotate", "--angle", "45", "a.bmp"}, 2, "zemplo: --angle takes"},
  };
  for (const Row& r : rows) {
    // A row may hold the command alone, as frobnicate does, so the second word is looked at only
    // when there is one.
    SCOPED_TRACE(r.args[0] + " " + (r.args.size() > 1 ? r.args[1] : ""));
    TRun run = RunZemplo(r.args);
    EXPECT_EQ(run.code, r.code);
    // rfind with position 0 can match only at the very start, so a result of 0 means that the text
    // begins with errStart.
    EXPECT_EQ(run.err.rfind(r.errStart, 0), 0u) << run.err;
  }
  EXPECT_FALSE(std::ifstream(dir.file("s.jpeg")).good());
}

TEST(Cli, AnImageThatFailsIsNamedBeforeTheMessage) {
  TempDir dir;
  RandomBitmap(20, 20, 1).SaveToFile(dir.file("good.bmp"));
  std::vector<uint8_t> cut = ReadWholeFile(dir.file("good.bmp"));
  // 30 bytes are the 14 of the BMP file header and 16 of the header after it, so reading fails
  // before any pixel.
  cut.resize(30);  // the header ends early
  WriteFileAtomic(dir.file("cut.bmp"), cut);
  std::string message;
  try {
    LoadPictureBitmap(dir.file("cut.bmp"));
  } catch (const std::exception& e) {
    message = e.what();
  }
  ASSERT_FALSE(message.empty());
  // The expected line puts the path in front of this message. If the reader named the file by
  // itself, the program would have no need to add it and the comparison below would be wrong.
  ASSERT_EQ(message.find("cut.bmp"), std::string::npos);  // the reader's message names no file
  const std::string named = "zemplo: " + dir.file("cut.bmp") + ": " + message + "\n";
  // The bad picture stands between good ones, then alone without resampling, then as the input of
  // resize: the same line is due from all three.
  struct Row {
    std::vector<std::string> args;
  } rows[] = {
      {{"make", "-o", dir.file("s.bmp"), dir.file("good.bmp"), dir.file("cut.bmp"), dir.file("good.bmp")}},
      {{"make", "--no-resample", "-o", dir.file("s.png"), dir.file("cut.bmp")}},
      {{"resize", "10", "10", dir.file("cut.bmp"), dir.file("r.bmp")}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.args[0] + " " + r.args[1]);
    TRun run = RunZemplo(r.args);
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, named);
  }
  // A message that already holds the path is not given it twice.
  TRun missing = RunZemplo({"resize", "10", "10", dir.file("none.bmp"), dir.file("r.bmp")});
  // The first and the last place where the path is found are the same when it stands there once.
  EXPECT_EQ(missing.err.find(dir.file("none.bmp")), missing.err.rfind(dir.file("none.bmp"))) << missing.err;
}

// A single transparent colour is put on white before the picture is resized, as the sheet puts it;
// the same colour in a picture without transparency stays.
TEST(Cli, ResizePutsATransparentColourOnWhite) {
  TempDir dir;
  // Columns 0 to 9 get this colour and the other twenty stay random, so the resized picture has an
  // edge where the colour meets others.
  const TColor key = RGBColor(9, 8, 7);
  TBitmap source = RandomBitmap(30, 20, 5);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 10; ++x) source.Canvas().SetPixel(x, y, key);
  for (bool keyed : {true, false}) {
    SCOPED_TRACE(keyed ? "transparent colour" : "no transparency");
    const std::string in = dir.file("in.png"), out = dir.file("out.bmp");
    {
      TFileSink sink(in);
      // A null key writes the same pixels without transparency; the check after the block makes
      // sure that the file reads back that way.
      WritePng(source, keyed ? &key : nullptr, sink);
      sink.Commit();
    }
    ASSERT_EQ(LoadPictureBitmap(in).Transparent(), keyed);
    TRun r = RunZemplo({"resize", "13", "9", in, out});
    ASSERT_EQ(r.code, 0) << r.err;
    TBitmap expected = source;
    // White goes in before the resampling. The filter mixes neighbouring pixels, so replacing the
    // colour afterwards would leave traces of it along the edge.
    if (keyed) {
      for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 10; ++x) expected.Canvas().SetPixel(x, y, clWhite);
    }
    ResampleBitmap(13, 9, kLanczos3, 0.0f, expected);
    TBitmap got;
    got.LoadFromFile(out);
    EXPECT_TRUE(SamePixels(got, expected));
  }
}

TEST(Cli, ResizeWritesTheFormatTheOutputNames) {
  TempDir dir;
  TBitmap source = RandomBitmap(40, 30, 7);
  source.SaveToFile(dir.file("in.bmp"));
  TBitmap expected = source;
  ResampleBitmap(17, 11, kLanczos3, 0.0f, expected);
  struct Row {
    const char* name;
    // The first bytes of the format. They are taken as a C string, so a signature may be listed
    // only up to its first NUL.
    const char* magic;
    bool exact;  // lossless formats give the resampled pixels back
  } rows[] = {{"out.bmp", "BM", true}, {"out.png", "\x89PNG", true}, {"out.jpg", "\xFF\xD8\xFF", false},
              {"OUT.GIF", "GIF8", false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The ending alone picks the format, and OUT.GIF shows that capitals count as well.
    ASSERT_EQ(RunZemplo({"resize", "17", "11", dir.file("in.bmp"), dir.file(r.name)}).code, 0);
    std::vector<uint8_t> bytes = ReadWholeFile(dir.file(r.name));
    std::string magic(r.magic);
    // Without this many bytes the range taken on the next line would run past the end of the
    // vector.
    ASSERT_GE(bytes.size(), magic.size());
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + long(magic.size())), magic);
    TBitmap got = LoadPictureBitmap(dir.file(r.name));
    EXPECT_EQ(got.Width(), 17);
    EXPECT_EQ(got.Height(), 11);
    if (r.exact) {
      EXPECT_TRUE(SamePixels(got, expected));
    }
  }
}

TEST(Cli, AnUnreadableBackgroundPictureIsAWarningAndTheSheetIsMade) {
  TempDir dir;
  RandomBitmap(20, 20, 1).SaveToFile(dir.file("a.bmp"));
  std::ofstream(dir.file("tile.bmp")) << "not a picture";
  for (const std::string& tile : {dir.file("tile.bmp"), dir.file("none.bmp")}) {
    SCOPED_TRACE(tile);
    // Removed before each run, so the second cannot pass on the sheet that the first one left.
    std::remove(dir.file("s.bmp").c_str());
    TRun r = RunZemplo({"make", "--no-number", "--background-picture", tile, "-o", dir.file("s.bmp"), dir.file("a.bmp")});
    EXPECT_EQ(r.code, 0);
    // The run exits with 0, so the warning on standard error is the only sign that the background
    // is missing.
    EXPECT_EQ(r.err.rfind("zemplo: warning: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(tile), std::string::npos) << r.err;
    TBitmap sheet;
    sheet.LoadFromFile(dir.file("s.bmp"));
    // Three columns of 204, although there is just one picture: the width follows the columns, not
    // the number of pictures.
    EXPECT_EQ(sheet.Width(), 612);
    EXPECT_EQ(sheet.PixelColor(0, 0), clWhite);  // the sheet is left white, as in the window
  }
}

TEST(Cli, AnUnknownFontFamilyNamesTheOneUsedInstead) {
  TempDir dir;
  RandomBitmap(20, 20, 1).SaveToFile(dir.file("a.bmp"));
  TRun unknown = RunZemplo({"make", "--font", "Nosuch Family Zq", "-o", dir.file("s.bmp"), dir.file("a.bmp")});
  EXPECT_EQ(unknown.code, 0);
  // The check stops at the opening quote of the second name, because the family used instead
  // depends on the fonts installed.
  EXPECT_EQ(unknown.err.rfind("zemplo: warning: there is no font family \"Nosuch Family Zq\"; \"", 0), 0u)
      << unknown.err;
  EXPECT_NE(unknown.err.find("\" is used instead\n"), std::string::npos) << unknown.err;
  // Set-up installs this family; naming it, in any case, is no cause for a warning.
  TRun known = RunZemplo({"make", "--font", "dejavu sans", "-o", dir.file("s.bmp"), dir.file("a.bmp")});
  EXPECT_EQ(known.code, 0);
  EXPECT_EQ(known.err, "");
}

TEST(Cli, TheWindowWithoutADisplayIsOneLineAndExitOne) {
  const std::string line =
      "zemplo: no display to open the window on; the command line works without one (zemplo --help)\n";
  // Nothing names a display; then a display named that no server answers.
  for (const std::string& env : {std::string("env -i"), std::string("env -i DISPLAY=:8731")}) {
    SCOPED_TRACE(env);
    // The second argument goes in front of the program's command. env -i empties the environment,
    // so neither a display nor a Qt platform chosen for the tests reaches the program.
    TRun r = RunZemplo({}, env);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, line);
  }
  TRun help = RunZemplo({"--help"}, "env -i");  // the command line needs none
  EXPECT_EQ(help.code, 0);
}

TEST(Cli, RotateTurnsEachFileAndNamesTheOnesThatFail) {
  TempDir dir;
  TBitmap pic = RandomBitmap(5, 3, 4);
  pic.SaveToFile(dir.file("a.bmp"));
  pic.SaveToFile(dir.file("b.bmp"));
  std::ofstream(dir.file("bad.bmp")) << "this text is not a picture at all";
  // The file that fails stands after the good one. The run ends with 1, yet the first file must
  // have been turned and saved.
  TRun r = RunZemplo({"rotate", dir.file("a.bmp"), dir.file("bad.bmp")});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("bad.bmp"), std::string::npos) << r.err;
  TBitmap a;
  a.LoadFromFile(dir.file("a.bmp"));
  // Rotate90 counts its angle against the clock, so 270 is the clockwise quarter turn that the
  // command makes by default. The 5 by 3 picture becomes 3 by 5.
  EXPECT_TRUE(SamePixels(a, Rotate90(270, pic)));  // a quarter turn clockwise
  // The text written above has 33 characters, so the file that could not be read was left at its
  // old size.
  EXPECT_EQ(ReadWholeFile(dir.file("bad.bmp")).size(), 33u);
  ASSERT_EQ(RunZemplo({"rotate", "--angle", "180", dir.file("b.bmp")}).code, 0);
  TBitmap b;
  b.LoadFromFile(dir.file("b.bmp"));
  EXPECT_TRUE(SamePixels(b, Rotate90(180, pic)));
}

TEST(Cli, MakeWritesTheSameBmpAsTheWindow) {
  TempDir prog, pics;
  RandomBitmap(64, 40, 1).SaveToFile(pics.file("a.bmp"));
  RandomBitmap(30, 50, 2).SaveToFile(pics.file("b.bmp"));

  FakeDialogs dialogs;
  MainWindow form(prog.path());
  form.findChild<QLineEdit*>("Edit1")->setText(QString::fromStdString(pics.path()));
  form.findChild<QAbstractButton*>("Button3")->click();
  QListWidget* list = form.findChild<QListWidget*>("SelList");
  // The order is read back from the window's list and handed to the command, so the test does not
  // depend on how the list sorts.
  std::vector<std::string> order;
  for (int i = 0; i < list->count(); ++i) {
    list->item(i)->setCheckState(Qt::Checked);
    order.push_back(pics.file(list->item(i)->text().toStdString()));
  }
  form.findChild<QSpinBox*>("ColSpin")->setValue(2);
  form.findChild<QSpinBox*>("sizespin")->setValue(100);
  form.findChild<QAbstractButton*>("ImgFramBx")->setChecked(true);
  form.findChild<QAbstractButton*>("sharpbx")->setChecked(true);
  form.findChild<QAbstractButton*>("FramBx")->setChecked(true);
  form.findChild<QAbstractButton*>("Button4")->click();
  // Button4 has to be clicked first: the sheet is saved with the settings made above it.
  form.WriteSheet(prog.file("window.bmp"));
  // Checked before the files are compared, so a failure in the window is reported in its own words
  // and not as a difference in bytes.
  ASSERT_TRUE(dialogs.errors.isEmpty()) << dialogs.errors.join("\n").toStdString();

  // Each flag stands for one control set above: two columns, size 100, the raised frame for
  // ImgFramBx, sharpening for sharpbx and the frame round the sheet for FramBx. A default changed
  // on one side only would make the files differ.
  std::vector<std::string> args = {"make", "--columns", "2", "--size", "100", "--frame", "raised", "--sharpen",
                                   "--composite-frame", "-o", prog.file("cli.bmp")};
  args.insert(args.end(), order.begin(), order.end());
  TRun r = RunZemplo(args);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(ReadWholeFile(prog.file("cli.bmp")), ReadWholeFile(prog.file("window.bmp")));
}

TEST(Cli, MakeFromAJobFileWithOverrides) {
  TempDir dir;
  RandomBitmap(20, 20, 1).SaveToFile(dir.file("a.bmp"));
  RandomBitmap(20, 20, 2).SaveToFile(dir.file("b c.bmp"));
  TSpecJob job;
  job.folder = dir.path();
  // A name with a space and a picture listed twice: both entries of a.bmp count, which makes three
  // pictures.
  job.entries = {"b c.bmp", "a.bmp", "a.bmp"};
  job.columns = 1;
  job.color = clRed;
  SaveSpecFile(dir.file("job.spec"), job);

  TRun r = RunZemplo({"make", "--spec", dir.file("job.spec"), "--no-number", "--columns", "3", "-o", dir.file("s.png")});
  ASSERT_EQ(r.code, 0) << r.err;
  TBitmap sheet = LoadPictureBitmap(dir.file("s.png"));
  // The job asks for one column, which would stack the three pictures. Three columns put them in
  // one row, 3 * 204 = 612 wide and 204 high.
  EXPECT_EQ(sheet.Width(), 612);  // the override: three columns
  EXPECT_EQ(sheet.Height(), 204);
  EXPECT_EQ(sheet.PixelColor(1, 1), clRed);  // the job's colour

  TRun missing = RunZemplo({"make", "--spec", dir.file("none.spec"), "-o", dir.file("t.png")});
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.err.find("none.spec"), std::string::npos);
}

namespace {

// A code of -1 stands for an end that was not an ordinary exit.
struct TFullRun {
  int code;
  std::string out, err;
};

// Runs the program with args (each quoted), keeping standard output and standard error apart.
TFullRun ZemploFull(const std::vector<std::string>& args, const std::string& errFile) {
  std::string cmd = std::string("'") + ZEMPLO_BINARY + "'";
  // Single quotes let spaces and other shell characters through unchanged. An argument must not
  // hold a single quote itself, for that would end the quoting.
  for (const std::string& a : args) cmd += " '" + a + "'";
  cmd += " 2>'" + errFile + "'";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  // pclose waits for the command to end, so the file with standard error is complete when it is
  // read on the next line.
  int status = pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out, Slurp(errFile)};
}

}  // namespace

TEST(Cli, ShrinkWritesTheSameBytesAsADrop) {
  TempDir in, out, ref;
  WriteTestJpeg(in.file("wide.jpg"), 900, 500, false, 1);
  // Capitals in the ending are accepted, while the .jpeg of skip.jpeg below is not one of the
  // endings taken.
  WriteTestJpeg(in.file("tall.JPG"), 300, 700, false, 2);
  WriteTestJpeg(in.file("grey.jpg"), 500, 500, true, 3);
  WriteTestJpeg(in.file("small.jpg"), 120, 80, true, 4);
  WriteTestJpeg(in.file("skip.jpeg"), 50, 50, false, 5);
  Spit(in.file("broken.jpg"), "not a picture");

  TFullRun r = ZemploFull({"shrink", "--size", "400", out.path(), in.file("wide.jpg"), in.file("skip.jpeg"),
                           in.file("broken.jpg"), in.file("tall.JPG"), in.file("grey.jpg"), in.file("small.jpg")},
                          in.file("err.txt"));
  EXPECT_EQ(r.code, 1) << r.err;  // broken.jpg failed; the others were still done
  // One line for each file written, in the order of the arguments. The skipped and the broken
  // picture have no line here; they are named on standard error.
  EXPECT_EQ(r.out, out.file("wide.bmp") + "\n" + out.file("tall.bmp") + "\n" + out.file("grey.bmp") + "\n" +
                       out.file("small.bmp") + "\n");
  EXPECT_NE(r.err.find("skipped \"" + in.file("skip.jpeg") + "\""), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\"" + in.file("broken.jpg") + "\": JPEG error #"), std::string::npos) << r.err;
  for (const char* name : {"wide.jpg", "tall.JPG", "grey.jpg", "small.jpg"}) {
    SCOPED_TRACE(name);
    // Makes the reference in a folder of its own through the code for dropped files. It returns
    // the name of the BMP, which is looked up in both folders.
    std::string bmp = ConvertDroppedFile(in.file(name), ref.path(), 400);
    EXPECT_EQ(Slurp(out.file(bmp)), Slurp(ref.file(bmp)));
  }
  TBitmap wide;
  wide.LoadFromFile(out.file("wide.bmp"));
  EXPECT_EQ(wide.Width(), 400);
  EXPECT_EQ(wide.Height(), 222);  // 500 * 400 / 900 = 222.2
  EXPECT_FALSE(std::ifstream(out.file("broken.bmp")).good());

  // The default size is 800, and a run where everything is done exits 0 (skips are not failures).
  r = ZemploFull({"shrink", out.path() + "/", in.file("wide.jpg"), in.file("skip.jpeg")}, in.file("err.txt"));
  EXPECT_EQ(r.code, 0) << r.err;
  // The folder was given with a slash at its end, and the printed path must not show a second one.
  EXPECT_EQ(r.out, out.file("wide.bmp") + "\n");
  wide.LoadFromFile(out.file("wide.bmp"));
  EXPECT_EQ(wide.Width(), 800);

  // Usage errors.
  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {"shrink", out.path()}, {"shrink", "--size", "99", out.path(), in.file("wide.jpg")},
           {"shrink", "--size", "1001", out.path(), in.file("wide.jpg")}}) {
    r = ZemploFull(bad, in.file("err.txt"));
    // No picture at all, and sizes of 99 and 1001: these are refused as usage, with 2, before any
    // picture is the matter.
    EXPECT_EQ(r.code, 2) << r.err;
  }
  // A folder that does not exist fails each image.
  r = ZemploFull({"shrink", out.file("nowhere"), in.file("wide.jpg")}, in.file("err.txt"));
  // A missing folder is not a usage error: it shows when the picture is to be written, so the code
  // is 1 as for a picture that fails.
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("Cannot create file"), std::string::npos) << r.err;
}

// The executable links no Qt; the numbers, the desktop's colours and the window load it.
TEST(Cli, QtIsLoadedOnlyForTextTheDesktopsColoursAndTheWindow) {
  TempDir dir;
  Spit(dir.file("a.bmp"), Slurp(TestData("bmpsuite/g/rgb24.bmp")));
  Spit(dir.file("b.bmp"), Slurp(TestData("bmpsuite/g/rgb24.bmp")));
  const webp_fixtures::Bytes webp = webp_fixtures::Encode(webp_fixtures::Opaque(8, 6, 1), 8, 6, true, false);
  Spit(dir.file("c.webp"), std::string(webp.begin(), webp.end()));
  const struct {
    std::vector<std::string> args;
    // Whether the Qt library must have been loaded. False is checked as strictly as true, so a
    // needless load fails the test too.
    bool qt;
  } cases[] = {
      {{"--version"}, false},
      // WebP is read by the program's own reader.
      {{"make", "--no-number", "-o", dir.file("webp.bmp"), dir.file("c.webp")}, false},
      {{"resize", "5", "4", dir.file("c.webp"), dir.file("w.png")}, false},
      {{"make", "--no-number", "-o", dir.file("plain.bmp"), dir.file("a.bmp")}, false},
      {{"resize", "5", "4", dir.file("a.bmp"), dir.file("r.png")}, false},
      {{"rotate", dir.file("b.bmp")}, false},
      {{"make", "-o", dir.file("numbered.bmp"), dir.file("a.bmp")}, true},
      {{"make", "--no-number", "--frame", "raised", "-o", dir.file("framed.bmp"), dir.file("a.bmp")}, true},
      {{}, true},  // the window; the offscreen platform quits at once with no window system to show on
  };
  for (const auto& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    if (!c.args.empty()) {
      // With LD_DEBUG=files the dynamic loader of glibc reports the libraries it handles on
      // standard error, those opened while the program runs included. The captured error text
      // therefore tells whether Qt came in.
      TRun r = RunZemplo(c.args, "env LD_DEBUG=files");
      EXPECT_EQ(r.code, 0);
      EXPECT_EQ(r.err.find("libQt6Core") != std::string::npos, c.qt);
    } else {
      // env -i clears the environment first, so LD_DEBUG and DISPLAY are set after it on the same
      // line. The run ends with 1 for want of a display, but the window's part must have been
      // loaded by then.
      TRun r = RunZemplo(c.args, "env -i LD_DEBUG=files DISPLAY=:8731");
      EXPECT_EQ(r.code, 1);
      EXPECT_NE(r.err.find("libQt6Core"), std::string::npos);
      EXPECT_NE(r.err.find("no display to open the window on"), std::string::npos);
    }
  }
  // The update check reads the version from the executable's file.
  EXPECT_EQ(GetFileVersionText(ZEMPLO_BINARY, false), ZEMPLO_VERSION);
}

// An executable copied away from its Qt part still runs batch work, and names what it misses.
TEST(Cli, WithoutItsQtPartTheProgramSaysWhatIsMissing) {
  TempDir dir;
  const std::string exe = dir.file("zemplo");
  // Copies the bytes only. The new file has no execute permission until the chmod below, and
  // nothing else of the program lies in this folder.
  Spit(exe, Slurp(ZEMPLO_BINARY));
  ASSERT_EQ(chmod(exe.c_str(), 0755), 0);
  Spit(dir.file("a.bmp"), Slurp(TestData("bmpsuite/g/rgb24.bmp")));
  // Takes the arguments as one piece of shell text, so the callers quote the paths themselves.
  // Each run overwrites the file err, which is read back once the command has ended.
  auto run = [&](const std::string& args) {
    const std::string cmd = "'" + exe + "' " + args + " 2>'" + dir.file("err") + "' >/dev/null";
    const int status = std::system(cmd.c_str());
    return std::make_pair(WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(dir.file("err")));
  };
  EXPECT_EQ(run("make --no-number -o '" + dir.file("s.bmp") + "' '" + dir.file("a.bmp") + "'").first, 0);
  // Without --no-number the sheet needs text and with it the Qt part; that is the only difference
  // from the run before.
  const auto [code, err] = run("make -o '" + dir.file("t.bmp") + "' '" + dir.file("a.bmp") + "'");
  EXPECT_EQ(code, 1);
  // Beside the executable, then where an install puts it.
  const std::string said = "zemplo: the window and text part is missing (looked for " + dir.file("zemplo-qt.so") + ", ";
  EXPECT_EQ(err.substr(0, said.size()), said);
  // Only the end of the second place is checked, since what comes before lib depends on where the
  // program looks from.
  EXPECT_NE(err.find("lib/zemplo/zemplo-qt.so)\n"), std::string::npos) << err;
}
