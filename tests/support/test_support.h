#pragma once
// Small helpers shared by the test programs.
#include <sys/resource.h>

#include <csignal>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "raster/raster.h"

// A fresh empty folder under the system's temporary folder, removed when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A 24-bit raster of w x h with a deterministic pseudo-random picture.
TBitmap RandomBitmap(int w, int h, unsigned seed);

// True when both rasters have the same size and the same 24-bit pixel colours.
bool SamePixels(const TBitmap& a, const TBitmap& b);

std::string TestData(const std::string& relative);

// The message of the error a call ends with, or "(no error)".
std::string MessageOf(const std::function<void()>& f);
// The first pixel where two rasters differ (or their sizes), or "" when they are the same.
std::string FirstDifference(const TBitmap& got, const TBitmap& want);

// A file's bytes, or "" when it cannot be read; and a file written with exactly these bytes.
std::string Slurp(const std::string& path);
// The names of a folder's entries, sorted.
std::vector<std::string> Listing(const std::string& dir);
void Spit(const std::string& path, const std::string& text);

// The bytes of the parts, one after another (files put together by hand).
inline std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const std::vector<uint8_t>& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// A 3 x 2 picture with six different colours, rows A B C / D E F: any flip, turn or swap shows.
namespace letters {
inline const TColor kA = RGBColor(255, 0, 0), kB = RGBColor(0, 255, 0), kC = RGBColor(0, 0, 255),
                    kD = RGBColor(255, 255, 0), kE = RGBColor(0, 255, 255), kF = RGBColor(128, 64, 32);
}  // namespace letters
TBitmap LetterPicture();

// Every pixel's colour, row by row.
using TColorRows = std::vector<std::vector<TColor>>;
TColorRows ColorRows(const TBitmap& b);

// A binary PPM (P6) of maxval 255, or 65535 rounded to 8 bits, as a pf24bit raster; throws
// std::runtime_error when the file is missing or not such a PPM. ImageMagick's reference decodes in
// tests/data are 16-bit where its own reduction to 8 bits would cut fractions off instead of rounding.
TBitmap ReadTestPpm(const std::string& path);

// Writes beyond limit bytes fail (EFBIG) for as long as the object lives, even for root: the way
// to make a save fail part-way in tests.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit small = old_;
    small.rlim_cur = limit;
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &small);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, previous_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_;
  void (*previous_)(int);
};

// How EncodeTestJpeg encodes. Sampling: the luma's horizontal and vertical factors (0: the library's
// 2 x 2). adobe: the Adobe marker of a CMYK file.
struct TJpegFixture {
  int quality = 90;
  bool adobe = true;
  bool progressive = false;
  int hSample = 0, vSample = 0;
  int restartRows = 0;
  int restartMcus = 0;  // a restart interval in MCUs, when restartRows is 0
};

// A JPEG of w x h from pixels, top row first, components bytes a pixel in the colour space space
// (a J_COLOR_SPACE). Fixtures only: valid input.
std::vector<uint8_t> EncodeTestJpeg(int w, int h, int space, int components, const std::vector<uint8_t>& pixels,
                                    const TJpegFixture& fixture = {});

// Writes a JPEG file of w x h (a smooth picture with some detail, quality 90): colour, or one-component
// greyscale when grey is set.
void WriteTestJpeg(const std::string& path, int w, int h, bool grey, unsigned seed = 1);

// How a body run in a child process ended.
struct ChildEnd {
  enum Kind { Returned, OutOfResources, OtherError, Killed } kind = Killed;
  std::string detail;  // the error's message, or the signal
  std::string Describe() const;
};

// Runs body in a forked child, so that limits and failures there cannot touch the test program. With
// addressSpace set, the child's address space (RLIMIT_AS) is limited to what it already maps plus
// addressSpace bytes before body runs. An exception leaving body is reported, never a crash.
// Heaps that earlier worker threads of this process reserved stay mapped and serve the child's
// allocations beyond the limit, so tests that need the limit to bite run in a process of their own,
// as ctest runs every test case.
ChildEnd RunInChild(const std::function<void()>& body, uint64_t addressSpace = 0);

// False where address-space limits cannot be used (sanitizer builds reserve terabytes up front).
bool AddressLimitsWork();

// The address space of this process in bytes (VmSize).
uint64_t MappedBytes();

// ---- Exif blocks --------------------------------------------------------------------------------

// One 12-byte entry of a TIFF directory: tag, type (3 SHORT, 4 LONG), count, and the value (a SHORT
// sits in the first two bytes of the value field).
struct TTiffEntry {
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  uint32_t value;
};
// A TIFF structure (the body of an Exif segment) whose IFD 0 sits at ifd0Offset (8 when it follows the
// header) with entries and the next-IFD offset nextIfd; Intel byte order, or Motorola when bigEndian.
// count overrides the directory's entry count when not negative.
std::vector<uint8_t> TiffBlock(const std::vector<TTiffEntry>& entries, uint32_t nextIfd = 0, bool bigEndian = false,
                               uint32_t ifd0Offset = 8, int count = -1);
// The TIFF structure of a camera: IFD 0 holds the orientation tag with value.
std::vector<uint8_t> OrientationTiff(int value, bool bigEndian = false);
// The APP1 Exif segment (marker, length, "Exif\0\0") around a TIFF structure.
std::vector<uint8_t> ExifSegment(const std::vector<uint8_t>& tiff);
// jpeg with segment put right after its start-of-image marker, where cameras put their Exif block.
std::vector<uint8_t> SpliceAfterSoi(const std::vector<uint8_t>& jpeg, const std::vector<uint8_t>& segment);

// The program's exit code and standard error after a run with args (each quoted); a command prefix
// (such as "env -i") may go before it.
struct TRun {
  int code;
  std::string err;
};
TRun RunZemplo(const std::vector<std::string>& args, const std::string& prefix = "");
