// GIF rows against the whole decoding: the same pixels and the same refusal, an interlaced frame's
// first passes each read by a reader of its own whatever its size.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "formats/gif/gif_image.h"
#include "formats/picture_rows.h"
#include "formats/source_picture.h"
#include "fuzz_support.h"

namespace {

const std::string& Path() {
  static const std::string path = FuzzFolder() + "/passes.gif";
  return path;
}

std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Screens of millions of pixels are the gif target's business: here they would only spend the time
  // limit decoding twice.
  if (size >= 10 && uint64_t(data[6] | data[7] << 8) * uint64_t(data[8] | data[9] << 8) > (uint64_t(1) << 20))
    return 0;
  FILE* f = std::fopen(Path().c_str(), "wb");
  if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) std::abort();
  TBitmap whole;
  const std::string wholeError = MessageOf([&] { whole = LoadSourcePicture(Path(), true); });
  TBitmap rows;
  const std::string rowsError = MessageOf([&] {
    AboutSourcePicture(Path(), [&] {
      std::unique_ptr<TPictureRows> r = OpenGifRows(Path(), 0);
      rows.Allocate(r->Width(), r->Height(), TPixelFormat::pf24bit);
      for (int y = 0; y < r->Height(); ++y) r->ReadRow(y, rows.Row(y));
      r->Finish();
    });
  });
  FUZZ_CHECK(rowsError == wholeError);
  if (!wholeError.empty() || rows.Empty()) return 0;
  FUZZ_CHECK(rows.Width() == whole.Width() && rows.Height() == whole.Height());
  whole.SetPixelFormat(TPixelFormat::pf24bit);
  for (int y = 0; y < rows.Height(); ++y)
    FUZZ_CHECK(std::memcmp(rows.Row(y), whole.Row(y), size_t(rows.Width()) * 3) == 0);
  return 0;
}
