// The WebP reader (libwebp's incremental decoder, the first frame of an animation): refusals are the
// program's own errors, and a picture it accepts is whole.
#include "formats/webp/webp_image.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return FuzzPictureReader(DecodeWebp, data, size);
}
