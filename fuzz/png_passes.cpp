// PNG rows against the whole decoding: the same pixels (as a sheet's cell has them, a transparent
// colour on white) and the same refusal. An interlaced picture is read by a reader for each pass
// whatever its size; one that is not, by the plain row reader.
#include <cstdint>
#include <cstring>

#include "formats/png/png_image.h"
#include "rows_vs_whole.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Pictures of millions of pixels are the png target's business: here they would only spend the
  // time limit decoding twice.
  if (size >= 24 && std::memcmp(data + 12, "IHDR", 4) == 0) {
    auto be = [&](size_t i) { return uint64_t(data[i]) << 24 | data[i + 1] << 16 | data[i + 2] << 8 | data[i + 3]; };
    if (be(16) * be(20) > (uint64_t(1) << 20)) return 0;
  }
  CheckRowsAgainstWhole(data, size, "passes.png", [](const std::string& path) { return OpenPngRows(path, 0); });
  return 0;
}
