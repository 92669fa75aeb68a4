// GIF rows against the whole decoding: the same pixels and the same refusal, an interlaced frame's
// first passes each read by a reader of its own whatever its size.
#include <cstdint>

#include "formats/gif/gif_image.h"
#include "rows_vs_whole.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Screens of millions of pixels are the gif target's business: here they would only spend the time
  // limit decoding twice.
  if (size >= 10 && uint64_t(data[6] | data[7] << 8) * uint64_t(data[8] | data[9] << 8) > (uint64_t(1) << 20))
    return 0;
  CheckRowsAgainstWhole(data, size, "passes.gif", [](const std::string& path) { return OpenGifRows(path, 0); });
  return 0;
}
