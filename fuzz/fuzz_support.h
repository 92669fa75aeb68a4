#pragma once
// Shared by the fuzz targets: a fault found beyond what the sanitizers see ends the run loudly.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "base/errors.h"
#include "raster/raster.h"

#define FUZZ_CHECK(cond)                                                                  \
  do {                                                                                    \
    if (!(cond)) {                                                                        \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);       \
      std::abort();                                                                       \
    }                                                                                     \
  } while (0)

// A picture reader's contract: a refusal is the program's own error and leaves the raster as it was;
// a picture it accepts is whole, every row readable (the sanitizers see a buffer shorter than claimed).
template <typename Decode>
int FuzzPictureReader(Decode decode, const uint8_t* data, size_t size) {
  TBitmap out;
  try {
    decode(data, size, out);
  } catch (const Exception&) {
    FUZZ_CHECK(out.Empty());
    return 0;
  }
  FUZZ_CHECK(out.Width() > 0 && out.Height() > 0);
  static volatile unsigned sink;
  unsigned sum = 0;
  for (int y = 0; y < out.Height(); ++y)
    for (int x = 0; x < out.RowBytes(); ++x) sum += out.Row(y)[x];
  sink = sum;
  (void)sink;
  return 0;
}

// A folder of this run's own under TMPDIR (or /tmp), for targets that read files.
inline const std::string& FuzzFolder() {
  static const std::string folder = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zemplo-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    return pattern;
  }();
  return folder;
}
