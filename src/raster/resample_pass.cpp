// The plain passes over packed lists: any weights, 32-bit sums that wrap as the original's did.
#include <algorithm>
#include <cstring>
#include <vector>

#include "raster/resample_impl.h"

namespace resample {

void HorizontalScalar(const TPackedAxis& axis, const TRowSource& source, const TWorkRows& work, int y0, int y1,
                      uint8_t* line) {
  std::vector<int32_t> scratch;
  for (int y = y0; y < y1; ++y) {
    source.ReadRow(y, line);
    uint8_t* out = work.Row(y);
    for (int i = 0; i < axis.nDst; ++i) {
      const uint8_t* p = line + size_t(axis.start[i]) * 3;
      const int32_t* w = axis.Window(size_t(i), scratch);
      uint32_t b = 0, g = 0, r = 0;
      for (int t = 0; t < axis.taps[i]; ++t) {
        const uint32_t wt = uint32_t(w[t]);
        b += wt * p[3 * t];
        g += wt * p[3 * t + 1];
        r += wt * p[3 * t + 2];
      }
      const uint32_t total = uint32_t(axis.total[i]);
      out[3 * i] = Finish(b, total);
      out[3 * i + 1] = Finish(g, total);
      out[3 * i + 2] = Finish(r, total);
    }
  }
}

void VerticalScalar(const TPackedAxis& axis, const TWorkRows& work, TBitmap& target, int j0, int j1) {
  const size_t rowBytes = size_t(target.Width()) * 3;
  std::vector<uint32_t> sums(rowBytes);
  std::vector<int32_t> scratch;
  for (int j = j0; j < j1; ++j) {
    std::fill(sums.begin(), sums.end(), 0u);
    const int32_t* w = axis.Window(size_t(j), scratch);
    for (int t = 0; t < axis.taps[j]; ++t) {
      if (w[t] == 0) continue;
      const uint8_t* in = work.Row(std::min(axis.start[j] + t, work.rows - 1));
      const uint32_t wt = uint32_t(w[t]);
      for (size_t x = 0; x < rowBytes; ++x) sums[x] += wt * in[x];
    }
    const uint32_t total = uint32_t(axis.total[j]);
    uint8_t* out = target.Row(j);
    for (size_t x = 0; x < rowBytes; ++x) out[x] = Finish(sums[x], total);
  }
}

}  // namespace resample
