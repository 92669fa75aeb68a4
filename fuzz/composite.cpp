// The sheet builder on a tiny folder of fuzzed files: up to three images and a background picture,
// cut from the input at each "-zemplo-", built with options taken from its first bytes. No text is
// drawn (there is no text renderer here).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/errors.h"
#include "fuzz_support.h"
#include "sheet/composite.h"

namespace {

// A plain write: the program's safe writing syncs every file, which would be most of the time here.
void WriteFile(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) std::abort();
}

std::vector<std::string> Pieces(const std::string& text) {
  static const std::string cut = "-zemplo-";
  std::vector<std::string> out;
  size_t from = 0;
  while (out.size() < 3) {
    size_t at = text.find(cut, from);
    if (at == std::string::npos) break;
    out.push_back(text.substr(from, at - from));
    from = at + cut.size();
  }
  out.push_back(text.substr(from));
  return out;
}

// Pixels the header of a BMP, PNG or GIF piece claims (0 when it is none of them). Pictures of
// hundreds of millions of pixels are the reader targets' business; here they would only spend the
// time limit resampling, so the builder's own logic gets the executions.
uint64_t ClaimedPixels(const std::string& p) {
  auto at = [&](size_t i) { return uint64_t(uint8_t(p[i])); };
  if (p.size() >= 26 && p.compare(0, 2, "BM") == 0) {
    if (at(14) == 12) return (at(18) | at(19) << 8) * (at(20) | at(21) << 8);
    int64_t w = int32_t(at(18) | at(19) << 8 | at(20) << 16 | at(21) << 24);
    int64_t h = int32_t(at(22) | at(23) << 8 | at(24) << 16 | at(25) << 24);
    return uint64_t(w < 0 ? -w : w) * uint64_t(h < 0 ? -h : h);
  }
  if (p.size() >= 24 && p.compare(1, 3, "PNG") == 0)
    return (at(16) << 24 | at(17) << 16 | at(18) << 8 | at(19)) * (at(20) << 24 | at(21) << 16 | at(22) << 8 | at(23));
  if (p.size() >= 10 && p.compare(0, 3, "GIF") == 0) return (at(6) | at(7) << 8) * (at(8) | at(9) << 8);
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t flags = data[0], layout = data[1], sizeByte = data[2];
  std::vector<std::string> pieces = Pieces(std::string(reinterpret_cast<const char*>(data) + 3, size - 3));

  for (const std::string& piece : pieces)
    if (ClaimedPixels(piece) > (uint64_t(1) << 20)) return 0;

  TSheetOptions options;
  options.numberImages = false;
  options.titleImages = false;
  options.resample = flags & 1;
  options.sharpen = flags & 2;
  options.frameImages = flags & 4;
  options.frameStyle = TFrameStyle(1 + (flags >> 3) % 3);
  options.frameColor = TColor(layout) << 8;
  std::vector<std::string> paths;
  const char* backgroundKinds[] = {"bmp", "png", "gif", "jpg"};
  for (size_t i = 0; i < pieces.size(); ++i) {
    bool background = i == 3;
    std::string path = FuzzFolder() + "/" + char('a' + i) + "." +
                       (background ? backgroundKinds[(flags >> 5) & 3] : "bmp");
    WriteFile(path, pieces[i]);
    if (background) {
      options.useColor = false;
      options.backgroundPicture = path;
    } else {
      paths.push_back(path);
    }
  }
  TSheetHooks hooks;
  hooks.threads = 1 + (flags >> 7);
  int columns = layout & 3;      // 0: one row
  int cellSize = sizeByte % 64;  // 0 stands for the default size
  try {
    TBitmap sheet = BuildComposite(paths, columns, cellSize, TColor(sizeByte) * 0x010101, options, hooks);
    FUZZ_CHECK(!sheet.Empty());
    if (layout & 4) FrameComposite(sheet);
  } catch (const Exception&) {
  }
  return 0;
}
