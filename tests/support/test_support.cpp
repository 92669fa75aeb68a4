#include "support/test_support.h"

#include <cstdlib>
#include <filesystem>
#include <random>

TempDir::TempDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "zemplo-test-XXXXXX").string();
  char* p = ::mkdtemp(templ.data());
  path_ = p ? p : templ;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

TBitmap RandomBitmap(int w, int h, unsigned seed) {
  TBitmap bmp(w, h, TPixelFormat::pf24bit);
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = bmp.ScanLine(y);
    for (int x = 0; x < 3 * w; ++x) row[x] = uint8_t(rng());
  }
  return bmp;
}

bool SamePixels(const TBitmap& a, const TBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x)
      if (a.PixelColor(x, y) != b.PixelColor(x, y)) return false;
  return true;
}

std::string TestData(const std::string& relative) { return std::string(ZEMPLO_TESTDATA) + "/" + relative; }

#if defined(__SANITIZE_ADDRESS__)
// The font library keeps a few allocations for the life of the process; they are not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }
#endif
