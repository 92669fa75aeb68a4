#include "raster/resample.h"

#include <algorithm>
#include <cstring>
#include <atomic>
#include <cmath>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "base/parallel.h"
#include "raster/resample_impl.h"

namespace resample {

// ---- Filter table -------------------------------------------------------------------------------
//
// Values stored in single precision are floats; the arithmetic between two stores runs in double,
// as the wider registers of the original build did. The weights depend on every rounding step, so
// none of these expressions may be "simplified".

namespace {

float Box(float x) { return (x > -0.5f && x <= 0.5f) ? 1.0f : 0.0f; }

float Triangle(float x) {
  const double t = std::fabs(x);
  return t < 1.0 ? float(1.0 - t) : 0.0f;
}

float Hermite(float x) {
  const double t = std::fabs(x);
  return t < 1.0 ? float((2.0 * t - 3.0) * (t * t) + 1.0) : 0.0f;
}

float Bell(float x) {
  const double t = std::fabs(x);
  if (t < 0.5) return float(0.75 - t * t);
  if (t < 1.5) {
    const double d = t - 1.5;
    return float(0.5 * (d * d));
  }
  return 0.0f;
}

float BSpline(float x) {
  const double t = std::fabs(x);
  if (t < 1.0) return float(0.5 * (t * t * t) - t * t + 2.0 / 3.0);
  if (t < 2.0) {
    const double d = 2.0 - t;
    return float(d * d * d / 6.0);
  }
  return 0.0f;
}

float Sinc(float x) {
  if (x == 0.0f) return 1.0f;
  const float y = float(M_PI * double(x));
  return float(std::sin(double(y)) / double(y));
}

float Lanczos3(float x) {
  const float t = std::fabs(x);
  if (t < 3.0f) return float(double(Sinc(t)) * double(Sinc(float(double(t) / 3.0))));
  return 0.0f;
}

// The cubic with B = C = 1/3.
float Mitchell(float x) {
  const double t = std::fabs(x);
  const double t2 = t * t, t3 = t2 * t;
  if (t < 1.0) return float((7.0 * t3 - 12.0 * t2 + 16.0 / 3.0) / 6.0);
  if (t < 2.0) return float((-7.0 / 3.0 * t3 + 12.0 * t2 - 20.0 * t + 32.0 / 3.0) / 6.0);
  return 0.0f;
}

struct TFilterEntry {
  TFilterFunction function;
  float radius;   // default radius
  float support;  // the function is 0 for every |x| beyond this
};

constexpr TFilterEntry kFilters[kFilterCount] = {
    {Box, 0.5f, 0.5f},     {Triangle, 1.0f, 1.0f}, {Hermite, 1.0f, 1.0f},  {Bell, 1.5f, 1.5f},
    {BSpline, 2.0f, 2.0f}, {Lanczos3, 3.0f, 3.0f}, {Mitchell, 2.0f, 2.0f},
};

// A window wider than the kernel adds only zero weights, which are dropped. Cutting a large radius
// down to support + 1 therefore leaves every list unchanged (the one extra pixel absorbs the
// rounding of W and of a) and keeps an absurd radius from looping for ever.
float EffectiveRadius(TFilterFunction filter, float radius) {
  for (const TFilterEntry& e : kFilters)
    if (e.function == filter && radius > e.support + 1.0f) return e.support + 1.0f;
  return radius;
}

// Whether every weight of a reduction by scale s rounds to zero: the built-in filters never exceed 1
// in magnitude, so no weight does once s * kWeightScale is at most a half (which rounds to even, 0).
// A huge source fitted into a few pixels then costs no walk over its windows, which would evaluate
// the filter some 2 * radius times for every source pixel only to drop every weight.
bool AllWeightsVanish(TFilterFunction filter, double s) {
  for (const TFilterEntry& e : kFilters)
    if (e.function == filter) return s * kWeightScale <= 0.5;
  return false;
}

int32_t RoundWeight(double v) {
  const double r = std::nearbyint(v);  // default rounding mode: halves go to the even neighbour
  if (r >= 2147483647.0) return INT32_MAX;
  if (r <= -2147483648.0) return INT32_MIN;
  return int32_t(r);
}

// Left edge not repeated (-1 -> 1), right edge repeated (n -> n - 1); what still falls outside a
// very short line is clamped to its ends.
int32_t Mirror(int64_t j, int n) {
  if (j < 0)
    j = -j;
  else if (j >= n)
    j = 2 * int64_t(n) - 1 - j;
  return int32_t(std::clamp<int64_t>(j, 0, n - 1));
}

}  // namespace

TFilterFunction FilterFunction(uint8_t index) {
  if (index >= kFilterCount) throw EInvalidGraphic(Format("Invalid filter index %d", int(index)));
  return kFilters[index].function;
}

float DefaultRadius(uint8_t index) {
  if (index >= kFilterCount) throw EInvalidGraphic(Format("Invalid filter index %d", int(index)));
  return kFilters[index].radius;
}

float ScaleFactor(int nDst, int nSrc) {
  if (nSrc == 1 || nDst == 1) return float(double(nDst) / double(nSrc));
  return float(double(nDst - 1) / double(nSrc - 1));
}

TContributorList BuildContributorList(int nDst, int nSrc, float scale, float radius, TFilterFunction filter) {
  return BuildContributorEntries(0, std::max(nDst, 0), nSrc, scale, radius, filter);
}

TContributorList BuildContributorEntries(int first, int last, int nSrc, float scale, float radius,
                                         TFilterFunction filter) {
  radius = EffectiveRadius(filter, radius);
  const double s = scale;
  const bool reducing = scale < 1.0f;
  // Reducing stretches the kernel by 1 / S and scales its height by S; enlarging uses it as it is.
  const float width = reducing ? float(double(radius) / s) : radius;
  const double reserve = std::floor(2.0 * double(width) + 1.0);
  TContributorList list(size_t(std::max(last - first, 0)));
  if (reducing && AllWeightsVanish(filter, s)) return list;
  for (int i = first; i < last; ++i) {
    TContributorEntry& entry = list[size_t(i - first)];
    if (reserve > 0) entry.Contributors.reserve(size_t(std::min(reserve, 4096.0)));  // only a hint
    const float centre = float(double(i) / s);
    const double left = std::floor(double(centre) - double(width));
    const double right = std::ceil(double(centre) + double(width));
    if (!(left <= right)) continue;  // negative or NaN radius: an empty window
    for (int64_t j = int64_t(left); j <= int64_t(right); ++j) {
      int32_t w;
      if (reducing) {
        const float a = float((double(centre) - double(j)) * s);
        w = RoundWeight(double(filter(a)) * s * kWeightScale);
      } else {
        const float a = float(double(centre) - double(j));
        w = RoundWeight(double(filter(a)) * kWeightScale);
      }
      if (w != 0) entry.Contributors.push_back(TContributor{w, Mirror(j, nSrc)});
    }
    entry.Count = int32_t(entry.Contributors.size());
  }
  return list;
}

namespace {

// The dense window of an entry's contributors: its first source index and its length, a multiple of
// `multiple`; kept inside the line where it fits, so kernels read real pixels in its padding.
void Window(const TContributorEntry& e, int nSrc, int multiple, int& start, int& taps) {
  int lo = nSrc, hi = -1;
  for (int k = 0; k < e.Count; ++k) {
    lo = std::min(lo, e.Contributors[k].Pixel);
    hi = std::max(hi, e.Contributors[k].Pixel);
  }
  start = taps = 0;
  if (hi >= lo) {
    taps = (hi - lo + 1 + multiple - 1) / multiple * multiple;
    start = std::max(0, std::min(lo, nSrc - taps));
  }
}

// Appends an entry's packed window to p (whose nSrc is the line's length); simd stays true while
// the weights so far allow the vector kernels. Those weights are kept only as the vector kernels'
// int16 pairs, a third of the int32 weights and pairs both: an axis reducing a line of millions of
// pixels has millions of taps. The first entry that does not allow them turns the pairs back into
// int32 weights, kept from there on.
void PackEntry(TPackedAxis& p, const TContributorEntry& e, int multiple, bool& simd) {
  int start, taps;
  Window(e, p.nSrc, multiple, start, taps);
  uint32_t total = 0;
  for (int k = 0; k < e.Count; ++k) total += uint32_t(e.Contributors[k].Weight);
  const size_t used = p.offset.empty() ? 0 : p.offset.back() + size_t(p.taps.back());
  p.start.push_back(start);
  p.taps.push_back(taps);
  p.offset.push_back(used);
  p.total.push_back(int32_t(total));
  thread_local std::vector<int32_t> window;
  window.assign(size_t(taps), 0);
  int32_t* w = window.data();
  for (int k = 0; k < e.Count; ++k) {
    int32_t& slot = w[e.Contributors[k].Pixel - start];
    slot = int32_t(uint32_t(slot) + uint32_t(e.Contributors[k].Weight));
  }
  int64_t absSum = 0;
  bool fits = taps % 2 == 0;  // pairs of taps
  for (int t = 0; t < taps; ++t) {
    if (w[t] < INT16_MIN || w[t] > INT16_MAX) fits = false;
    absSum += std::abs(int64_t(w[t]));
  }
  if (absSum * 255 >= (int64_t(1) << 24) || std::abs(int64_t(int32_t(total))) >= (int64_t(1) << 16))
    fits = false;
  if (simd && !fits) {
    simd = false;
    p.weights.resize(used);
    for (size_t k = 0; k < used; ++k) p.weights[k] = TPackedAxis::Paired(p.pairs, k);
    std::vector<int32_t>().swap(p.pairs);
  }
  if (simd) {
    for (int t = 0; t < taps; t += 2)
      p.pairs.push_back(int32_t(uint32_t(uint16_t(w[t])) | uint32_t(uint16_t(w[t + 1])) << 16));
  } else {
    p.weights.insert(p.weights.end(), w, w + taps);
  }
  p.end = std::max(p.end, start + taps);
  p.nDst = int(p.start.size());
}

// The vector kernels' quotients, once all is packed.
void FinishPacking(TPackedAxis& p, bool simd) {
  p.simd = simd;
  if (simd) {
    p.reciprocal.resize(p.total.size());
    for (size_t i = 0; i < p.total.size(); ++i) {
      const int32_t t = p.total[i];
      p.reciprocal[i] = (t != 0 && t > -kReciprocalLimit && t < kReciprocalLimit) ? Reciprocal(t) : 0.0f;
    }
  }
}

// Lists are built a slice of destinations at a time: the lists of a whole axis reducing a line of
// millions of pixels would hold several times the packed weights.
constexpr int kListSlice = 1024;

}  // namespace

TPackedAxis PackAxis(const TContributorList& list, int nSrc, int multiple) {
  TPackedAxis p;
  p.nSrc = nSrc;
  bool simd = true;
  for (const TContributorEntry& e : list) PackEntry(p, e, multiple, simd);
  FinishPacking(p, simd);
  return p;
}

TPackedAxis BuildPackedAxis(int nDst, int nSrc, float scale, float radius, TFilterFunction filter, int multiple) {
  TPackedAxis p;
  p.nSrc = nSrc;
  bool simd = true;
  for (int i = 0; i < nDst; i += kListSlice)
    for (const TContributorEntry& e :
         BuildContributorEntries(i, std::min(nDst, i + kListSlice), nSrc, scale, radius, filter))
      PackEntry(p, e, multiple, simd);
  FinishPacking(p, simd);
  return p;
}

std::vector<TAxisPart> BuildAxisParts(int nDst, int nSrc, float scale, float radius, TFilterFunction filter,
                                      int multiple, int span) {
  std::vector<TAxisPart> parts;
  bool simd = true;
  int lo = 0, hi = 0;
  // A part is packed with the line's source indices, then made an axis over its own pixels.
  auto close = [&] {
    TAxisPart& part = parts.back();
    TPackedAxis& p = part.axis;
    for (int& start : p.start) start -= lo;
    part.x0 = lo;
    part.x1 = hi;
    p.nSrc = p.end = hi - lo;
    FinishPacking(p, simd);
  };
  int dest = 0;
  for (int i = 0; i < nDst; i += kListSlice) {
    for (const TContributorEntry& e :
         BuildContributorEntries(i, std::min(nDst, i + kListSlice), nSrc, scale, radius, filter)) {
      int start, taps;
      Window(e, nSrc, multiple, start, taps);
      if (parts.empty() || std::max(hi, start + taps) - std::min(lo, start) > span) {
        if (!parts.empty()) close();
        parts.emplace_back();
        parts.back().i0 = dest;
        parts.back().axis.nSrc = nSrc;
        simd = true;
        lo = start;
        hi = start + taps;
      }
      lo = std::min(lo, start);
      hi = std::max(hi, start + taps);
      PackEntry(parts.back().axis, e, multiple, simd);
      ++dest;
    }
  }
  if (!parts.empty()) close();
  return parts;
}

size_t LineBytes(const TPackedAxis& axis) { return size_t(std::max(axis.end, axis.nSrc)) * 3 + 64; }

// ---- Passes -------------------------------------------------------------------------------------

namespace {

bool CpuHasAvx2() {
#if defined(__x86_64__) || defined(__i386__)
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
#else
  return false;
#endif
}

TKernel Resolve(TKernel kernel) {
  if (kernel != TKernel::Auto) return kernel;
#if defined(__x86_64__) || defined(__i386__)
  return CpuHasAvx2() ? TKernel::Avx2 : TKernel::Sse2;
#else
  return TKernel::Scalar;
#endif
}

// Runs f(thread, begin, end) over [0, n) in chunks of `chunk` taken in turn by up to `threads`
// threads, the caller's among them (exact: that many, otherwise as many as the core budget lends).
// Handing out small chunks keeps both cores busy when one of them is briefly taken by another
// program; each chunk writes only its own rows, so the cut never changes a result.
template <class F>
void RunChunks(int n, int threads, int chunk, F f, bool exact) {
  const int chunks = (n + chunk - 1) / chunk;
  RunTasks(chunks, std::max(1, threads),
           [&](int k, int task) { f(k, task * chunk, std::min(n, (task + 1) * chunk)); }, exact);
}

// About eight chunks per thread, an even number of rows each (the AVX2 pass takes rows in pairs).
int ChunkFor(int n, int threads) { return std::max(2, (n / (8 * threads) + 1) & ~1); }

// Runs f(thread, j) for every target row j in [0, n), each thread walking its rows in order so its
// ring keeps serving consecutive windows. The rows are cut into one region per pair of threads; in
// a region one thread works down from the top and the other up from the bottom, each taking a few
// rows at a time, so they meet wherever the work happens to balance (one of them may have had to
// share its core) and only the rows around the meeting point are filtered twice.
template <class F>
void RunStreamed(int n, int threads, F f, bool exact) {
  struct TRegion {
    std::mutex lock;
    int lo = 0, hi = 0;
  };
  const int regions = (threads + 1) / 2;
  std::vector<TRegion> region(static_cast<size_t>(regions));
  for (int r = 0; r < regions; ++r) {
    region[size_t(r)].lo = int(int64_t(n) * r / regions);
    region[size_t(r)].hi = int(int64_t(n) * (r + 1) / regions);
  }
  const int step = std::max(1, n / (32 * threads));
  // Task i is the walk of region i / 2 from the top (i even) or the bottom; f gets the number of
  // the thread doing it, whose ring it uses.
  RunChunks(threads, threads, 1, [&](int k, int task, int) {
    TRegion& g = region[size_t(task / 2)];
    const bool down = task % 2 == 0;
    for (;;) {
      int b, e;
      {
        std::lock_guard<std::mutex> hold(g.lock);
        if (g.lo >= g.hi) return;
        if (down) {
          b = g.lo;
          e = g.lo = std::min(g.hi, g.lo + step);
        } else {
          e = g.hi;
          b = g.hi = std::max(g.lo, g.hi - step);
        }
      }
      if (down)
        for (int j = b; j < e; ++j) f(k, j);
      else
        for (int j = e - 1; j >= b; --j) f(k, j);
    }
  }, exact);
}

// Below this many multiply-adds a second thread costs more than it saves.
constexpr double kThreadWork = 4e5;

int ThreadsFor(const TResampleOptions& options, double work) {
  if (options.threads > 0) return options.threads;
  if (work < kThreadWork) return 1;
  return std::min(CoreCount(), 8);
}

double TapSum(const TPackedAxis& axis) {
  double s = 0;
  for (int t : axis.taps) s += t;
  return s;
}

// Lists of a few recent axes: a sheet reduces picture after picture of the same size, and the
// filter's sines for one axis cost as much as a small picture's arithmetic.
std::shared_ptr<const TPackedAxis> CachedAxis(int nDst, int nSrc, float radius, TFilterFunction filter,
                                              int multiple) {
  struct TEntry {
    int nDst, nSrc, multiple;
    float radius;
    TFilterFunction filter;
    std::shared_ptr<const TPackedAxis> axis;
  };
  static std::mutex lock;
  static std::vector<TEntry> entries;  // most recent last
  constexpr size_t kKept = 8;
  auto same = [&](const TEntry& e) {
    return e.nDst == nDst && e.nSrc == nSrc && e.multiple == multiple && e.filter == filter &&
           std::memcmp(&e.radius, &radius, sizeof radius) == 0;
  };
  {
    std::lock_guard<std::mutex> hold(lock);
    for (const TEntry& e : entries)
      if (same(e)) return e.axis;
  }
  auto axis = std::make_shared<const TPackedAxis>(
      BuildPackedAxis(nDst, nSrc, ScaleFactor(nDst, nSrc), radius, filter, multiple));
  std::lock_guard<std::mutex> hold(lock);
  if (entries.size() >= kKept) entries.erase(entries.begin());
  entries.push_back(TEntry{nDst, nSrc, multiple, radius, filter, axis});
  return axis;
}

// The pixels x0 <= x < x1 of a source's rows, zero past its last pixel.
class TRowPart : public TRowSource {
 public:
  TRowPart(const TRowSource& source, int x0, int x1) : source_(source), x0_(x0), x1_(x1) {}
  int Width() const override { return x1_ - x0_; }
  int Height() const override { return source_.Height(); }
  void ReadRow(int y, uint8_t* out) const override {
    const int end = std::min(x1_, source_.Width());
    source_.ReadRowPart(y, x0_, end, out);
    std::memset(out + size_t(end - x0_) * 3, 0, size_t(x1_ - end) * 3);
  }

 private:
  const TRowSource& source_;
  int x0_, x1_;
};

struct TFreeWork {
  size_t bytes;
  void operator()(uint8_t* p) const { TPixelAllocator().deallocate(p, bytes); }
};

}  // namespace

bool KernelAvailable(TKernel kernel) {
  switch (kernel) {
    case TKernel::Auto:
    case TKernel::Scalar: return true;
#if defined(__x86_64__) || defined(__i386__)
    case TKernel::Sse2: return true;
    case TKernel::Avx2: return CpuHasAvx2();
#endif
    default: return false;
  }
}

void TRasterRows::ReadRow(int y, uint8_t* out) const {
  std::memcpy(out, raster_.Row(y), size_t(raster_.Width()) * 3);
}

void TRasterRows::ReadRowPart(int y, int x0, int x1, uint8_t* out) const {
  std::memcpy(out, raster_.Row(y) + size_t(x0) * 3, size_t(x1 - x0) * 3);
}

void ResampleIntoWith(const TResampleOptions& options, TFilterFunction filter, float radius,
                      const TBitmap& source, TBitmap& target) {
  if (source.Width() == 0 || source.Height() == 0 || target.Width() == 0 || target.Height() == 0) return;
  if (source.BitCount() != 24 || target.BitCount() != 24) throw EInvalidGraphic("Invalid pixel format");
  ResampleIntoWith(options, filter, radius, TRasterRows(source), target);
}

void ResampleIntoWith(const TResampleOptions& options, TFilterFunction filter, float radius,
                      const TRowSource& source, TBitmap& target) try {
  const int sw = source.Width(), sh = source.Height(), tw = target.Width(), th = target.Height();
  if (sw == 0 || sh == 0 || tw == 0 || th == 0) return;
  if (target.BitCount() != 24) throw EInvalidGraphic("Invalid pixel format");
  // The work image is a raster like any other and fails as one would, streamed or not.
  if (RowLength(tw, 24) * uint64_t(sh) > kMaxRasterBytes) throw EOutOfResources();
  TKernel kernel = Resolve(options.kernel);
  const bool exact = options.threads > 0;
  if (!KernelAvailable(kernel)) kernel = TKernel::Scalar;

  // Rows of many MB are read and filtered a part at a time, the parts of a row (or of a pair of rows,
  // as the AVX2 pass takes them) in turn, so the source is still asked for rows in order.
  const bool parted = source.ReadsRowParts() && (options.partPixels > 0 || size_t(sw) * 3 > kWholeRowBytes);
  std::shared_ptr<const TPackedAxis> acrossAxis, downAxis;
  std::vector<TAxisPart> parts;
  try {
    if (parted)
      parts = BuildAxisParts(tw, sw, ScaleFactor(tw, sw), radius, filter, 4,
                             options.partPixels > 0 ? options.partPixels : kPartPixels);
    else
      acrossAxis = CachedAxis(tw, sw, radius, filter, 4);
    downAxis = CachedAxis(th, sh, radius, filter, 2);
  } catch (const std::bad_alloc&) {
    throw EOutOfResources();
  }
  const TPackedAxis& down = *downAxis;
  const TKernel vKernel = down.simd ? kernel : TKernel::Scalar;
  auto filterRows = [&](const TPackedAxis& axis, const TRowSource& rows, const TWorkRows& work, int y0, int y1,
                        uint8_t* line) {
    switch (axis.simd ? kernel : TKernel::Scalar) {
#if defined(__x86_64__) || defined(__i386__)
      case TKernel::Avx2: HorizontalAvx2(axis, rows, work, y0, y1, line); break;
      case TKernel::Sse2: HorizontalSse2(axis, rows, work, y0, y1, line); break;
#endif
      default: HorizontalScalar(axis, rows, work, y0, y1, line); break;
    }
  };
  auto horizontal = [&](const TWorkRows& work, int y0, int y1, uint8_t* line) {
    if (!parted) return filterRows(*acrossAxis, source, work, y0, y1, line);
    for (int y = y0; y < y1; y += 2) {
      for (const TAxisPart& p : parts) {
        TWorkRows shifted = work;
        shifted.data += size_t(p.i0) * 3;
        filterRows(p.axis, TRowPart(source, p.x0, p.x1), shifted, y, std::min(y + 2, y1), line);
      }
    }
  };
  size_t lineBytes = parted ? 0 : 2 * LineBytes(*acrossAxis);
  double acrossTaps = parted ? 0 : TapSum(*acrossAxis);
  for (const TAxisPart& p : parts) {
    lineBytes = std::max(lineBytes, 2 * LineBytes(p.axis));
    acrossTaps += TapSum(p.axis);
  }
  auto vertical = [&](const TWorkRows& work, int j0, int j1) {
    switch (vKernel) {
#if defined(__x86_64__) || defined(__i386__)
      case TKernel::Avx2: VerticalAvx2(down, work, target, j0, j1); break;
      case TKernel::Sse2: VerticalSse2(down, work, target, j0, j1); break;
#endif
      default: VerticalScalar(down, work, target, j0, j1); break;
    }
  };

  const size_t stride = (size_t(tw) * 3 + 4 + 31) / 32 * 32;
  const double hWork = acrossTaps * sh * 3, vWork = TapSum(down) * tw * 3;
  // A ring must hold the widest window of the vertical pass. Streaming pays when windows are short
  // next to the image; otherwise threads would filter the same rows over and over.
  int window = 2;
  for (int t : down.taps) window = std::max(window, t);
  const int slots = window + 1;  // a window and one row beside it
  const bool streamed = options.schedule == TSchedule::Streamed ||
                        (options.schedule == TSchedule::Auto && int64_t(window) * 4 <= sh);

  if (streamed) {
    const int threads = std::max(1, std::min(ThreadsFor(options, hWork + vWork), th));
    struct TThreadRows {
      std::vector<uint8_t> ring, line;
      std::vector<int> held;        // source row in each slot, -1 for none
      std::vector<int32_t> window;  // a destination row's weights, unpacked
    };
    std::vector<TThreadRows> rows;
    try {
      rows.resize(size_t(threads));
      for (TThreadRows& r : rows) {
        r.ring.assign(stride * size_t(slots), 0);
        r.line.assign(lineBytes, 0);
        r.held.assign(size_t(slots), -1);
      }
    } catch (const std::bad_alloc&) {
      throw EOutOfResources();
    }
    RunStreamed(th, threads, [&](int k, int j) {
      TThreadRows& r = rows[size_t(k)];
      const TWorkRows ring{r.ring.data(), stride, sh, slots};
      // Filter the rows of j's window not yet in the ring, in runs of consecutive rows. The window and
      // a row beside it fall in distinct slots, so none of them pushes out another. Rows of zero weight
      // at the window's ends are read but never needed; those inside it are filtered all the same, as
      // the next window will want them. A run of odd length takes a neighbouring row along, the one
      // after it or else the one before (the AVX2 pass filters rows in pairs).
      const int32_t* w = down.Window(size_t(j), r.window);
      const int start = down.start[size_t(j)];
      int first = 0, last = down.taps[size_t(j)];  // the taps from the first to the last non-zero weight
      while (first < last && w[first] == 0) ++first;
      while (last > first && w[last - 1] == 0) --last;
      int run = -1;
      for (int t = first; t <= last; ++t) {
        const int y = start + t;
        const bool missing = t < last && r.held[size_t(y % slots)] != y;
        if (missing && run < 0) run = y;
        if (!missing && run >= 0) {
          int end = y;
          if ((end - run) % 2 != 0) {
            if (end < sh && r.held[size_t(end % slots)] != end)
              ++end;
            else if (run > 0 && r.held[size_t((run - 1) % slots)] != run - 1)
              --run;
          }
          horizontal(ring, run, end, r.line.data());
          for (int u = run; u < end; ++u) r.held[size_t(u % slots)] = u;
          run = -1;
        }
      }
      vertical(ring, j, j + 1);
    }, exact);
    return;
  }

  TWorkRows work{nullptr, stride, sh, sh};
  const size_t workBytes = stride * size_t(sh);
  std::unique_ptr<uint8_t, TFreeWork> workData(nullptr, TFreeWork{workBytes});
  std::vector<std::vector<uint8_t>> lines;
  const int hThreads = ThreadsFor(options, hWork);
  try {
    workData.reset(TPixelAllocator().allocate(workBytes));
    lines.assign(size_t(std::max(1, std::min(hThreads, sh))), std::vector<uint8_t>(lineBytes, 0));
  } catch (const std::bad_alloc&) {
    throw EOutOfResources();
  }
  work.data = workData.get();
  for (int y = 0; y < sh; ++y) std::fill(work.Row(y) + size_t(tw) * 3, work.Row(y) + stride, uint8_t(0));
  RunChunks(sh, hThreads, ChunkFor(sh, hThreads),
            [&](int thread, int y0, int y1) { horizontal(work, y0, y1, lines[size_t(thread)].data()); }, exact);
  lines.clear();
  const int vThreads = ThreadsFor(options, vWork);
  RunChunks(th, vThreads, ChunkFor(th, vThreads), [&](int, int j0, int j1) { vertical(work, j0, j1); }, exact);
} catch (...) {
  std::rethrow_exception(CurrentError());
}

}  // namespace resample

void TRowSource::ReadRowPart(int y, int x0, int x1, uint8_t* out) const {
  std::vector<uint8_t> row(size_t(Width()) * 3);
  ReadRow(y, row.data());
  std::memcpy(out, row.data() + size_t(x0) * 3, size_t(x1 - x0) * 3);
}

void ResampleInto(TFilterFunction filter, float radius, const TBitmap& source, TBitmap& target) {
  resample::ResampleIntoWith(resample::TResampleOptions{}, filter, radius, source, target);
  target.Touch();
}

void ResampleRowsInto(uint8_t filter, float radius, const TRowSource& source, TBitmap& target, int threads) {
  const TFilterFunction function = resample::FilterFunction(filter);
  if (radius == 0.0f) radius = resample::DefaultRadius(filter);
  resample::TResampleOptions options;
  options.threads = threads;
  resample::ResampleIntoWith(options, function, radius, source, target);
  target.Touch();
}

void ResampleBitmap(int newWidth, int newHeight, uint8_t filter, float radius, TBitmap& source) try {
  const TFilterFunction function = resample::FilterFunction(filter);
  if (radius == 0.0f) radius = resample::DefaultRadius(filter);
  TBitmap target;
  if (!source.Empty() && newWidth > 0 && newHeight > 0) {
    target.Allocate(newWidth, newHeight, TPixelFormat::pf24bit);  // every pixel is written below
  } else {
    target.SetPixelFormat(TPixelFormat::pf24bit);
    target.SetWidth(newWidth);
    target.SetHeight(newHeight);
  }
  source.SetPixelFormat(TPixelFormat::pf24bit);
  ResampleInto(function, radius, source, target);
  // Source becomes a copy of the target; its change handler stays with it.
  std::function<void()> onChange = std::move(source.OnChange);
  source.Swap(target);
  source.OnChange = std::move(onChange);
  source.Changed();
} catch (...) {
  std::rethrow_exception(CurrentError());
}
