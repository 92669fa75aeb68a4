// Sheets reduced straight from the files' rows must equal sheets made from whole pictures, on every
// BMP layout the reader takes, on files it refuses and on files cut short.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "formats/bmp/bmp_rows.h"
#include "base/fileio.h"
#include "formats/byte_sink.h"
#include "formats/gif/gif_writer.h"
#include "formats/jpeg/jpeg_writer.h"
#include "formats/picture_rows.h"
#include "formats/png/png_image.h"
#include "formats/png/png_writer.h"
#include "sheet/composite.h"
#include "support/test_support.h"

namespace {

std::vector<std::string> CorpusFiles() {
  std::vector<std::string> files;
  for (const char* dir : {"g", "q", "b"}) {
    const std::string folder = TestData(std::string("bmpsuite/") + dir);
    DIR* d = ::opendir(folder.c_str());
    if (!d) continue;
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name.size() > 4 && name.substr(name.size() - 4) == ".bmp") files.push_back(folder + "/" + name);
    }
    ::closedir(d);
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The sheet, or the error text when the build fails.
struct Outcome {
  TBitmap sheet;
  std::string error;
};

Outcome Build(const std::vector<std::string>& paths, int size, bool sharpen, bool whole, int threads,
              bool anyType = false) {
  TSheetOptions options;
  options.numberImages = false;
  options.anyPictureType = anyType;
  options.sharpen = sharpen;
  TSheetHooks hooks;
  hooks.wholePictures = whole;
  hooks.threads = threads;
  Outcome out;
  try {
    out.sheet = BuildComposite(paths, 2, size, clGray, options, hooks);
  } catch (const std::exception& e) {
    out.error = e.what();
  }
  return out;
}

void ExpectSame(const std::vector<std::string>& paths, const std::string& what, bool anyType = false) {
  struct Case {
    int size;
    bool sharpen;
    int threads;
  } cases[] = {{60, false, 1}, {200, true, 2}, {347, false, 3}};
  for (const Case& c : cases) {
    Outcome plain = Build(paths, c.size, c.sharpen, true, c.threads, anyType);
    Outcome rows = Build(paths, c.size, c.sharpen, false, c.threads, anyType);
    EXPECT_EQ(plain.error, rows.error) << what << " size " << c.size;
    if (plain.error.empty() && rows.error.empty()) {
      EXPECT_TRUE(SamePixels(plain.sheet, rows.sheet)) << what << " size " << c.size;
      EXPECT_EQ(plain.sheet.SaveToBytes(), rows.sheet.SaveToBytes()) << what;
    }
  }
}

}  // namespace

TEST(SheetFromRows, EqualsWholePictureSheetOnEveryCorpusFile) {
  const std::vector<std::string> files = CorpusFiles();
  ASSERT_GT(files.size(), 50u);
  for (const std::string& f : files) ExpectSame({f}, f);
}

TEST(SheetFromRows, EqualsWholePictureSheetOnFilesCutShort) {
  TempDir dir;
  int made = 0;
  for (const char* name : {"g/rgb24.bmp", "g/pal8topdown.bmp", "g/pal4.bmp", "g/pal1.bmp", "g/rgb16-565.bmp",
                           "g/rgb32bf.bmp", "g/pal8os2.bmp", "g/rgb16.bmp", "q/pal8offs.bmp", "g/pal8rle.bmp",
                           "g/pal4rle.bmp"}) {
    const std::string bytes = Slurp(TestData(std::string("bmpsuite/") + name));
    // Cut inside the headers, inside the first stored row and halfway through the rows.
    for (size_t keep : {size_t(30), size_t(140), bytes.size() / 2, bytes.size() - 7}) {
      if (keep >= bytes.size()) continue;
      const std::string path = dir.file("cut" + std::to_string(made++) + ".bmp");
      Spit(path, bytes.substr(0, keep));
      ExpectSame({path}, std::string(name) + " cut to " + std::to_string(keep));
    }
  }
}

TEST(SheetFromRows, ManyPicturesInOneSheetMatch) {
  // Cells of mixed layouts side by side, prepared on several threads in any order.
  std::vector<std::string> paths;
  for (const char* name : {"rgb24.bmp", "pal8.bmp", "rgb32bf.bmp", "pal4rle.bmp", "rgb16-565.bmp", "pal1wb.bmp",
                           "pal8topdown.bmp"})
    paths.push_back(TestData(std::string("bmpsuite/g/") + name));
  ExpectSame(paths, "mixed sheet");
}

TEST(BmpRowReader, RowsAreTheWholePictureRowsIn24Bits) {
  for (const std::string& f : CorpusFiles()) {
    if (f.find("/g/") == std::string::npos) continue;
    std::unique_ptr<TBmpRowReader> rows = TBmpRowReader::Open(f);
    TBitmap whole;
    whole.LoadFromFile(f);
    ASSERT_TRUE(rows) << f;
    whole.SetPixelFormat(TPixelFormat::pf24bit);
    ASSERT_EQ(rows->Width(), whole.Width()) << f;
    ASSERT_EQ(rows->Height(), whole.Height()) << f;
    std::vector<uint8_t> row(size_t(rows->Width()) * 3);
    for (int y = 0; y < rows->Height(); ++y) {
      rows->ReadRow(y, row.data());
      ASSERT_TRUE(std::equal(row.begin(), row.end(), whole.Row(y))) << f << " row " << y;
    }
  }
}

TEST(BmpRowReader, ShortCoreTablesAndRunsCutAtTheRowEndMatchTheWholePicture) {
  // A core header's table ended by the data offset is read by the row reader as by the whole one; a
  // run-length file whose runs pass the rows' ends makes the same sheet either way.
  const std::string os2 = TestData("bmpsuite/q/pal8os2sp.bmp");
  const std::string rle = TestData("formats/bmp/rle8-width5.bmp");
  std::unique_ptr<TBmpRowReader> rows = TBmpRowReader::Open(os2);
  ASSERT_TRUE(rows);
  TBitmap whole;
  whole.LoadFromFile(os2);
  whole.SetPixelFormat(TPixelFormat::pf24bit);
  TBitmap reference;
  reference.LoadFromFile(TestData("bmpsuite/g/pal8.bmp"));  // the same picture, full table
  reference.SetPixelFormat(TPixelFormat::pf24bit);
  EXPECT_TRUE(SamePixels(whole, reference));
  std::vector<uint8_t> row(size_t(rows->Width()) * 3);
  for (int y = 0; y < rows->Height(); ++y) {
    rows->ReadRow(y, row.data());
    ASSERT_TRUE(std::equal(row.begin(), row.end(), whole.Row(y))) << "row " << y;
  }
  EXPECT_TRUE(TBmpRowReader::Open(rle));
  ExpectSame({os2, rle}, "short core table and cut runs");
}

TEST(SheetFromRows, PngAndGifCellsEqualTheWholePictureSheetsAlsoCutShort) {
  // Both put their transparent colour on white; the cut copies fail with the whole reader's message,
  // naming the file as it does.
  TempDir dir;
  TBitmap picture = RandomBitmap(301, 203, 4);
  const TColor key = picture.PixelColor(0, 0);
  std::vector<std::string> all;
  for (const char* ext : {"png", "gif"}) {
    TMemorySink sink;
    if (std::string(ext) == "png")
      WritePng(picture, &key, sink);
    else
      WriteGif(picture, true, sink);
    const std::string bytes(sink.bytes.begin(), sink.bytes.end());
    for (size_t keep : {bytes.size(), size_t(20), bytes.size() / 2, bytes.size() - 3}) {
      const std::string path = dir.file("p" + std::to_string(keep) + "." + ext);
      Spit(path, bytes.substr(0, keep));
      ExpectSame({path}, path, true);
    }
    all.push_back(dir.file("p" + std::to_string(bytes.size()) + "." + ext));
  }
  ExpectSame(all, "PNG and GIF", true);
}

TEST(SheetFromRows, InterlacedPngCellsReadByPassesEqualTheWholePictureSheets) {
  // Small files take the pass readers only with no budget for decoding whole; the usual reader comes
  // back after.
  struct PassReaders {
    PassReaders() {
      RegisterRowReader("png", [](const std::string& path, const TRowsRequest&) { return OpenPngRows(path, 0); });
    }
    ~PassReaders() {
      RegisterRowReader("png", [](const std::string& path, const TRowsRequest&) { return OpenPngRows(path); });
    }
  } passReaders;
  TempDir dir;
  RandomBitmap(301, 203, 6).SaveToFile(dir.file("p.bmp"));
  std::vector<std::string> paths;
  const struct {
    const char* format;
    const char* alpha;
  } files[] = {{"PNG24", ""},
               // A gradient of alpha: the picture is put on white by every level of it.
               {"PNG32", " \\( -size 301x203 gradient: \\) -alpha off -compose CopyOpacity -composite"}};
  for (const auto& f : files) {
    const std::string path = dir.file(std::string(f.format) + ".png");
    const std::string command = "/usr/bin/convert " + dir.file("p.bmp") + f.alpha + " -interlace PNG " + f.format +
                                ":" + path + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command << " (scripts/setup.sh installs ImageMagick)";
    ASSERT_TRUE(OpenPngRows(path, 0)) << path;
    paths.push_back(path);
    const std::string bytes = Slurp(path);
    const std::string cut = dir.file(std::string(f.format) + "-cut.png");
    Spit(cut, bytes.substr(0, bytes.size() / 3));
    ExpectSame({path, cut}, path, true);
  }
  ExpectSame(paths, "interlaced PNGs", true);
}

TEST(SheetFromRows, RefusesWhatTheWholePictureReaderRefuses) {
  TempDir dir;
  const std::string fifo = dir.file("pipe.bmp");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string claim = TestData("hostile/claim-26000x27000.bmp");
  ExpectSame({claim}, "2^28-pixel claim");
  EXPECT_EQ(Build({claim}, 60, false, false, 2).error, "Out of system resources");
  ExpectSame({fifo}, "FIFO");
  EXPECT_NE(Build({fifo}, 60, false, false, 1).error.find("Not a regular file"), std::string::npos);
  ExpectSame({dir.path()}, "folder");
}

TEST(SheetFromRows, ChargesTheMemoryBudgetOnlyForItsSmallBuffers) {
  TempDir dir;
  TBitmap picture;
  picture.Allocate(1200, 900, TPixelFormat::pf24bit);
  for (int y = 0; y < picture.Height(); ++y)
    for (int x = 0; x < picture.Width() * 3; ++x) picture.Row(y)[x] = uint8_t(x * 7 + y);
  std::vector<std::string> paths;
  for (int i = 0; i < 4; ++i) {
    paths.push_back(dir.file("p" + std::to_string(i) + ".bmp"));
    picture.SaveToFile(paths.back());
  }
  uint64_t peak[2] = {0, 0};
  for (int whole = 0; whole < 2; ++whole) {
    TSheetOptions options;
    options.numberImages = false;
    TSheetHooks hooks;
    hooks.wholePictures = whole == 1;
    hooks.threads = 2;
    hooks.peakMemory = &peak[whole];
    BuildComposite(paths, 2, 100, clGray, options, hooks);
  }
  const uint64_t raster = uint64_t(1200) * 3 * 900;
  EXPECT_GE(peak[1], raster);           // a whole picture counts at least its raster
  EXPECT_LT(peak[0], uint64_t(2) << 20);  // rows: the cell, a ring of rows and a block per thread
}

TEST(SheetFromRows, PictureTypesAndFilledCellsMatchTheWholePictureSheet) {
  // With every picture type on, BMP cells still come from their rows and the others from their own
  // readers; filled cells are cropped from the whole picture.
  TempDir dir;
  const std::string jpg = dir.file("photo.jpg");
  {
    TMemorySink sink;
    WriteJpeg(RandomBitmap(90, 70, 3), sink);
    WriteFileAtomic(jpg, sink.bytes);
  }
  const std::vector<std::string> paths = {TestData("bmpsuite/g/rgb24.bmp"), jpg, TestData("bmpsuite/g/pal8.bmp")};
  for (bool fill : {false, true}) {
    Outcome out[2];
    for (int whole = 0; whole < 2; ++whole) {
      TSheetOptions options;
      options.numberImages = false;
      options.anyPictureType = true;
      options.fill = fill;
      TSheetHooks hooks;
      hooks.wholePictures = whole == 1;
      hooks.threads = 2;
      try {
        out[whole].sheet = BuildComposite(paths, 3, 80, clGray, options, hooks);
      } catch (const std::exception& e) {
        out[whole].error = e.what();
      }
    }
    EXPECT_EQ(out[0].error, "") << "fill " << fill;
    EXPECT_EQ(out[1].error, "") << "fill " << fill;
    EXPECT_EQ(out[0].sheet.SaveToBytes(), out[1].sheet.SaveToBytes()) << "fill " << fill;
  }
}
