// The lossless WebP row decoder against libwebp: the input is a VP8L stream, put in a file of its
// own. Where libwebp decodes it, the rows are its pixels to the bit; where libwebp refuses it, it is
// refused; a refusal is the program's own error, and nothing is read or held out of bounds.
#include <webp/decode.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "formats/webp/vp8l_rows.h"
#include "formats/webp/webp_image.h"
#include "fuzz_support.h"

namespace {

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (size_t(1) << 20)) return 0;
  std::vector<uint8_t> file = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'L', 0, 0, 0, 0};
  file.insert(file.end(), data, data + size);
  if (size & 1) file.push_back(0);
  for (int i = 0; i < 4; ++i) file[size_t(4 + i)] = uint8_t((file.size() - 8) >> (8 * i));
  for (int i = 0; i < 4; ++i) file[size_t(16 + i)] = uint8_t(size >> (8 * i));

  // The declared size, as the header gives it (a stream shorter than it is read on in zeros).
  uint8_t head[5] = {};
  std::memcpy(head, data, std::min<size_t>(size, 5));
  const uint32_t bits = uint32_t(head[1] | head[2] << 8 | head[3] << 16) | uint32_t(head[4]) << 24;
  const uint64_t pixels = uint64_t((bits & 0x3fff) + 1) * uint64_t((bits >> 14 & 0x3fff) + 1);
  // Larger pictures are refused for their size (the fuzzing build's source limit is small).
  const bool compared = pixels <= kMaxSourcePixels;

  std::vector<uint32_t> ours;
  bool decoded = false;
  int width = 0, height = 0;
  try {
    // The stream runs on to the RIFF chunk's end, its padding byte included, as libwebp reads it.
    const size_t block = 1 + (size > 0 ? data[size - 1] % 64 : 0);
    TVp8lRows rows(std::make_unique<TVp8lMemoryInput>(file.data() + 20, file.data() + file.size(), block));
    width = rows.Width();
    height = rows.Height();
    for (int y = 0; y < height; ++y) {
      const uint32_t* r = rows.NextRow();
      ours.insert(ours.end(), r, r + width);
    }
    rows.Finish();
    FUZZ_CHECK(rows.HeldBytes() > 0);
    decoded = true;
  } catch (const EOutOfResources&) {
    FUZZ_CHECK(!compared);
  } catch (const Exception&) {
  }
  if (!compared) {
    FUZZ_CHECK(!decoded);
    return 0;
  }

  int w = 0, h = 0;
  uint8_t* theirs = WebPDecodeBGRA(file.data(), file.size(), &w, &h);
  FUZZ_CHECK(decoded == (theirs != nullptr));
  if (theirs) {
    FUZZ_CHECK(w == width && h == height);
    for (size_t i = 0; i < ours.size(); ++i) {
      const uint8_t* q = theirs + i * 4;
      const uint32_t p = uint32_t(q[0] | q[1] << 8 | q[2] << 16) | uint32_t(q[3]) << 24;
      FUZZ_CHECK(ours[i] == p);
    }
  }
  WebPFree(theirs);

  // The reader as the program uses it agrees.
  TBitmap out;
  bool whole = false;
  try {
    DecodeWebp(file.data(), file.size(), out);
    whole = true;
  } catch (const Exception&) {
  }
  FUZZ_CHECK(whole == decoded);
  return 0;
}
