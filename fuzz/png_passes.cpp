// PNG rows against the whole decoding: the same pixels (as a sheet's cell has them, a transparent
// colour on white) and the same refusal. An interlaced picture is read by a reader for each pass
// whatever its size; one that is not, by the plain row reader.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "formats/picture_rows.h"
#include "formats/png/png_image.h"
#include "formats/source_picture.h"
#include "fuzz_support.h"

namespace {

const std::string& Path() {
  static const std::string path = FuzzFolder() + "/passes.png";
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
  // Pictures of millions of pixels are the png target's business: here they would only spend the
  // time limit decoding twice.
  if (size >= 24 && std::memcmp(data + 12, "IHDR", 4) == 0) {
    auto be = [&](size_t i) { return uint64_t(data[i]) << 24 | data[i + 1] << 16 | data[i + 2] << 8 | data[i + 3]; };
    if (be(16) * be(20) > (uint64_t(1) << 20)) return 0;
  }
  FILE* f = std::fopen(Path().c_str(), "wb");
  if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) std::abort();
  TBitmap whole;
  const std::string wholeError = MessageOf([&] { whole = LoadSourcePicture(Path(), true); });
  TBitmap rows;
  const std::string rowsError = MessageOf([&] {
    AboutSourcePicture(Path(), [&] {
      std::unique_ptr<TPictureRows> r = OpenPngRows(Path(), 0);
      if (!r) return;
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
