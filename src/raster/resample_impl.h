#pragma once
// Inside the resampler: the filter table, the contributor lists and the pass kernels. Shared by the
// resampler's own files, its tests and its benchmarks; nothing else should need it.
#include <cstdint>
#include <vector>

#include "raster/raster.h"
#include "raster/resample.h"

namespace resample {

// ---- Filter table and contributor lists (the exact arithmetic of the weights) -------------------

constexpr int kFilterCount = 7;
// Weights are filter values scaled by 256 and rounded.
constexpr double kWeightScale = 256.0;

// The filter of index 0..6; EInvalidGraphic for any other index.
TFilterFunction FilterFunction(uint8_t index);
float DefaultRadius(uint8_t index);

// One weighted source pixel.
struct TContributor {
  int32_t Weight;
  int32_t Pixel;
};

// The contributors of one destination pixel; Count equals Contributors.size().
struct TContributorEntry {
  int32_t Count = 0;
  std::vector<TContributor> Contributors;
};

using TContributorList = std::vector<TContributorEntry>;

// Single-precision scale of an axis: nDst / nSrc when either is 1, else (nDst - 1) / (nSrc - 1).
float ScaleFactor(int nDst, int nSrc);

// The weights of every destination pixel along one axis, in window order, zero weights left out.
// Source indices outside the line are mirrored, then clamped into it.
TContributorList BuildContributorList(int nDst, int nSrc, float scale, float radius, TFilterFunction filter);
// The entries of destinations first <= i < last only, the list's entries i - first.
TContributorList BuildContributorEntries(int first, int last, int nSrc, float scale, float radius,
                                         TFilterFunction filter);

// ---- Packed lists: the same sums in a form the kernels like ------------------------------------

// Each destination's contributors folded into one dense window of source indices (repeated indices
// summed, gaps filled with zero weights), padded to a multiple of `multiple` taps. Integer sums are
// the same in any order, so every kernel over this form gives the contributor list's results.
struct TPackedAxis {
  int nDst = 0;
  int nSrc = 0;
  std::vector<int32_t> start;     // first source index of each window (may pass the line's end)
  std::vector<int32_t> taps;      // window length, a multiple of `multiple`
  std::vector<size_t> offset;     // position of the window's first weight (Weight(offset[i] + t))
  std::vector<int32_t> weights;   // unless simd: dense weights, wrapped to 32 bits like the sums
  std::vector<int32_t> total;     // sum of the entry's weights (32-bit, wrapping)
  std::vector<int32_t> pairs;     // when simd (the only form then): weights t and t + 1 as two int16
  std::vector<float> reciprocal;  // when simd: Reciprocal(total), or 0 where it cannot be used
  int end = 0;                    // largest start + taps: how far a kernel may read
  // All weights fit int16 and every |sum| stays below 2^24 with |total| below 2^16, so 16-bit
  // multiply-add is exact and a single-precision quotient truncates to the exact integer quotient.
  bool simd = false;

  // Weight k of the pairs.
  static int32_t Paired(const std::vector<int32_t>& pairs, size_t k) {
    return int16_t(uint16_t(uint32_t(pairs[k / 2]) >> (16 * (k % 2))));
  }
  // The weight at position k, in either form.
  int32_t Weight(size_t k) const { return simd ? Paired(pairs, k) : weights[k]; }
  // Destination i's window of weights, as int32: in place, or unpacked into scratch.
  const int32_t* Window(size_t i, std::vector<int32_t>& scratch) const {
    if (!simd) return weights.data() + offset[i];
    scratch.resize(size_t(taps[i]));
    for (int t = 0; t < taps[i]; ++t) scratch[size_t(t)] = Weight(offset[i] + size_t(t));
    return scratch.data();
  }
};

TPackedAxis PackAxis(const TContributorList& list, int nSrc, int multiple);
// PackAxis(BuildContributorList(...), nSrc, multiple), without holding the whole list.
TPackedAxis BuildPackedAxis(int nDst, int nSrc, float scale, float radius, TFilterFunction filter, int multiple);

// A run of destination pixels whose windows lie within source pixels x0 <= x < x1, as an axis of its
// own over those pixels: kernels given it and a line holding just them write the run's pixels.
struct TAxisPart {
  TPackedAxis axis;
  int i0 = 0;          // the run's first destination pixel
  int x0 = 0, x1 = 0;  // x1 may pass the line's end (padding taps of zero weight)
};

// The packed axis cut into runs whose windows span at most span source pixels (a run of one window
// may span more), built without holding the whole axis: for lines too long to filter whole.
std::vector<TAxisPart> BuildAxisParts(int nDst, int nSrc, float scale, float radius, TFilterFunction filter,
                                      int multiple, int span);

// Division by multiplication, for 0 < |total| < kReciprocalLimit and |sum| < 2^24: the channel is
// Trunc(float(sum) * Reciprocal(total) + kQuotientNudge), in single precision, clamped. Up to a
// quotient of 256 the product is within 2^-15 of sum / total and the sum rounds by 2^-16 more; the
// nudge of 2^-12 exceeds that, so an exact quotient never truncates one too low, and stays below
// 1 / |total| minus that, so a fractional one never reaches the next integer. Negative quotients
// are at most -1 / |total|, still negative after the nudge, and clamp to 0 either way.
constexpr int32_t kReciprocalLimit = 1024;
constexpr float kQuotientNudge = 1.0f / 4096.0f;
inline float Reciprocal(int32_t total) { return float(1.0 / double(total)); }

// ---- Kernels ------------------------------------------------------------------------------------

enum class TKernel { Auto, Scalar, Sse2, Avx2 };

// Whole: the horizontal pass fills a work image of every source row, then the vertical pass reads
// it. Streamed: each thread walks its target rows and keeps only the work rows their windows need in
// a small ring, filtering each source row as it enters (less memory, and the rows stay in cache).
enum class TSchedule { Auto, Whole, Streamed };

struct TResampleOptions {
  TKernel kernel = TKernel::Auto;
  int threads = 0;  // 0: as many as pay off on this machine
  TSchedule schedule = TSchedule::Auto;
  // Source pixels a part of a row spans at most when rows are filtered a part at a time; 0: parts of
  // kPartPixels, and only for rows over kWholeRowBytes.
  int partPixels = 0;
};

// Rows longer than this are read and filtered a part at a time (see TRowSource::ReadRowPart).
constexpr size_t kWholeRowBytes = size_t(4) << 20;
constexpr int kPartPixels = 1 << 16;

// Whether this build and this processor can run the kernel.
bool KernelAvailable(TKernel kernel);

// ResampleInto with a chosen kernel, thread count and schedule; the result never depends on them.
void ResampleIntoWith(const TResampleOptions& options, TFilterFunction filter, float radius,
                      const TBitmap& source, TBitmap& target);
void ResampleIntoWith(const TResampleOptions& options, TFilterFunction filter, float radius,
                      const TRowSource& source, TBitmap& target);

// A 24-bit raster's rows as a row source.
class TRasterRows : public TRowSource {
 public:
  explicit TRasterRows(const TBitmap& raster) : raster_(raster) {}
  int Width() const override { return raster_.Width(); }
  int Height() const override { return raster_.Height(); }
  void ReadRow(int y, uint8_t* out) const override;
  void ReadRowPart(int y, int x0, int x1, uint8_t* out) const override;
  bool ReadsRowParts() const override { return true; }

 private:
  const TBitmap& raster_;
};

// Work rows: 3-byte pixels, rows padded so kernels may read and write whole vectors past a row's last
// pixel. Row y lives in slot y % slots: all of them for a whole work image, a ring when streamed.
struct TWorkRows {
  uint8_t* data = nullptr;
  size_t stride = 0;
  int rows = 0;   // source rows
  int slots = 0;  // rows held
  uint8_t* Row(int y) const { return data + size_t(y % slots) * stride; }
};

// Horizontal pass over source rows [y0, y1): each row filtered into the work row of the same index.
// `line` is scratch of 2 * LineBytes(axis) bytes owned by the calling thread, all zero at first (rows
// are copied into it; kernels read whole vectors past a row's end).
size_t LineBytes(const TPackedAxis& axis);
void HorizontalScalar(const TPackedAxis& axis, const TRowSource& source, const TWorkRows& work, int y0, int y1,
                      uint8_t* line);
// Vertical pass producing target rows [j0, j1) from the work rows.
void VerticalScalar(const TPackedAxis& axis, const TWorkRows& work, TBitmap& target, int j0, int j1);
#if defined(__x86_64__) || defined(__i386__)
void HorizontalSse2(const TPackedAxis& axis, const TRowSource& source, const TWorkRows& work, int y0, int y1,
                    uint8_t* line);
void VerticalSse2(const TPackedAxis& axis, const TWorkRows& work, TBitmap& target, int j0, int j1);
void HorizontalAvx2(const TPackedAxis& axis, const TRowSource& source, const TWorkRows& work, int y0, int y1,
                    uint8_t* line);
void VerticalAvx2(const TPackedAxis& axis, const TWorkRows& work, TBitmap& target, int j0, int j1);
#endif

// One destination value from an integer sum and its total, exactly as the plain algorithm does it.
inline uint8_t Finish(uint32_t sum, uint32_t total) {
  int64_t v;
  if (total != 0)
    v = int64_t(int32_t(sum)) / int64_t(int32_t(total));  // 64-bit: INT_MIN / -1 cannot trap
  else
    v = int64_t(sum >> 8);
  return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
}

}  // namespace resample
