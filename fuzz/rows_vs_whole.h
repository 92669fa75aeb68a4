#pragma once
// Shared by the targets that read a picture by rows against reading it whole.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "formats/picture_rows.h"
#include "formats/source_picture.h"
#include "fuzz_support.h"

// The input written as name in the fuzz folder, read whole and by the rows open gives (none: nothing
// to compare): the same pixels (as a sheet's cell has them, a transparent colour on white) and the
// same refusal.
inline void CheckRowsAgainstWhole(const uint8_t* data, size_t size, const char* name,
                                  const std::function<std::unique_ptr<TPictureRows>(const std::string&)>& open) {
  const std::string path = FuzzFolder() + "/" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) std::abort();
  auto messageOf = [](const std::function<void()>& run) -> std::string {
    try {
      run();
    } catch (const Exception& e) {
      return e.what();
    }
    return "";
  };
  TBitmap whole;
  const std::string wholeError = messageOf([&] { whole = LoadSourcePicture(path, true); });
  TBitmap rows;
  const std::string rowsError = messageOf([&] {
    AboutSourcePicture(path, [&] {
      std::unique_ptr<TPictureRows> r = open(path);
      if (!r) return;
      rows.Allocate(r->Width(), r->Height(), TPixelFormat::pf24bit);
      for (int y = 0; y < r->Height(); ++y) r->ReadRow(y, rows.Row(y));
      r->Finish();
    });
  });
  FUZZ_CHECK(rowsError == wholeError);
  if (!wholeError.empty() || rows.Empty()) return;
  FUZZ_CHECK(rows.Width() == whole.Width() && rows.Height() == whole.Height());
  whole.SetPixelFormat(TPixelFormat::pf24bit);
  for (int y = 0; y < rows.Height(); ++y)
    FUZZ_CHECK(std::memcmp(rows.Row(y), whole.Row(y), size_t(rows.Width()) * 3) == 0);
}
