#include "support/test_support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <random>
#include <algorithm>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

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

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void Spit(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

TBitmap LetterPicture() {
  using namespace letters;
  TBitmap b(3, 2);
  const TColor colors[2][3] = {{kA, kB, kC}, {kD, kE, kF}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) b.Canvas().SetPixel(x, y, colors[y][x]);
  return b;
}

TColorRows ColorRows(const TBitmap& b) {
  TColorRows rows(size_t(b.Height()));
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) rows[size_t(y)].push_back(b.PixelColor(x, y));
  return rows;
}

#if defined(__SANITIZE_ADDRESS__)
// The font library keeps a few allocations for the life of the process; they are not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }
#endif

void WriteTestJpeg(const std::string& path, int w, int h, bool grey, unsigned seed) {
  const int comps = grey ? 1 : 3;
  std::vector<JSAMPLE> pixels(size_t(w) * size_t(h) * size_t(comps));
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < comps; ++c)
        pixels[(size_t(y) * size_t(w) + size_t(x)) * size_t(comps) + size_t(c)] =
            JSAMPLE((x * 255 / std::max(1, w - 1) + y * (c + 1) * 97 / std::max(1, h) + int(rng() % 24)) & 255);
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);  // fixtures only: valid input
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = JDIMENSION(w);
  cinfo.image_height = JDIMENSION(h);
  cinfo.input_components = comps;
  cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 90, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = pixels.data() + size_t(cinfo.next_scanline) * size_t(w) * size_t(comps);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  Spit(path, std::string(reinterpret_cast<char*>(buffer), size));
  std::free(buffer);
}
