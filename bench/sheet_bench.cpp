// The sheet of 24 photographs of 3000 x 2000 pixels, 3 columns, size 200, resampling on.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "sheet/composite.h"

namespace {

// Smooth gradients with a little texture: closer to a photograph than noise is.
TBitmap PhotoLike(int w, int h, int seed) {
  TBitmap b(w, h, TPixelFormat::pf24bit);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = b.Row(y);
    for (int x = 0; x < w; ++x) {
      int t = (x * 7 + y * 13 + seed * 101) & 15;
      row[3 * x] = uint8_t((x * 255 / w + seed * 37 + t) & 255);
      row[3 * x + 1] = uint8_t((y * 255 / h + seed * 11) & 255);
      row[3 * x + 2] = uint8_t(int(127 + 120 * std::sin((x + y + seed * 50) / 90.0)) ^ t);
    }
  }
  return b;
}

struct SheetFiles {
  std::string dir;
  std::vector<std::string> paths;
  SheetFiles() {
    std::string templ = (std::filesystem::temp_directory_path() / "zemplo-bench-XXXXXX").string();
    dir = ::mkdtemp(templ.data());
    for (int i = 0; i < 24; ++i) {
      std::string path = dir + "/img" + std::to_string(i) + ".bmp";
      PhotoLike(3000, 2000, i).SaveToFile(path);
      paths.push_back(path);
    }
  }
  ~SheetFiles() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

void BM_Sheet24x3000x2000(benchmark::State& state) {
  static SheetFiles files;
  TSheetOptions options;
  options.numberImages = false;
  TSheetHooks hooks;
  hooks.threads = int(state.range(0));
  for (auto _ : state) {
    TBitmap sheet = BuildComposite(files.paths, 3, 200, clWhite, options, hooks);
    benchmark::DoNotOptimize(sheet.Row(0));
  }
}
BENCHMARK(BM_Sheet24x3000x2000)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
