// The PNG reader: refusals are the program's own errors, and a picture it accepts is whole.
#include "core/errors.h"
#include "core/png_image.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TBitmap out;
  try {
    DecodePng(data, size, out);
  } catch (const Exception&) {
    FUZZ_CHECK(out.Empty());  // left as it was
    return 0;
  }
  FUZZ_CHECK(out.Width() > 0 && out.Height() > 0);
  // Every row is readable: the sanitizers see a buffer shorter than the size it claims.
  static volatile unsigned sink;
  unsigned sum = 0;
  for (int y = 0; y < out.Height(); ++y)
    for (int x = 0; x < out.RowBytes(); ++x) sum += out.Row(y)[x];
  sink = sum;
  (void)sink;
  return 0;
}
