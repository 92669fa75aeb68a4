// HEIF pictures of one coded frame, decoded by their codecs and converted row by row: whatever the
// file says, every row of a picture read is whole and read from within the codec's planes (the
// sanitizers see the reads). Files that are not one frame are left to heif_grid. libheif and the
// codecs leak on damaged streams: what they allocate is left out of the leak check.
#include <sanitizer/lsan_interface.h>

#include <cstdint>
#include <vector>

#include "base/errors.h"
#include "formats/heif/heif_grid.h"
#include "formats/heif/heif_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  THeifFrame frame;
  if (!ReadHeifFrame(data, size, frame)) return 0;
  __lsan_disable();
  try {
    THeifPicture picture(data, size, true);
    // Pictures of a megapixel or less: a larger claim only takes the codec longer to fill in.
    if (int64_t(picture.Width()) * picture.Height() <= (int64_t(1) << 20)) {
      picture.Decode();
      std::vector<uint8_t> row(size_t(picture.Width()) * 3);
      static volatile unsigned sink;
      for (int y = 0; y < picture.Height(); ++y) {
        picture.ReadRow(y, row.data());
        for (uint8_t v : row) sink = sink + v;
      }
    }
  } catch (const Exception&) {
  }
  __lsan_enable();
  return 0;
}
