#include "raster/resample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "raster/resample_impl.h"
#include "support/test_support.h"

using namespace resample;

namespace {

struct Contributor {
  int weight, pixel;
  bool operator==(const Contributor& o) const { return weight == o.weight && pixel == o.pixel; }
};

// ---- Helpers ------------------------------------------------------------------------------------

std::vector<Contributor> Entry(const TContributorList& list, int i) {
  std::vector<Contributor> out;
  for (int k = 0; k < list[i].Count; ++k)
    out.push_back({list[i].Contributors[k].Weight, list[i].Contributors[k].Pixel});
  return out;
}

TBitmap Line(const std::vector<int>& values) {
  TBitmap b(int(values.size()), 1);
  for (size_t i = 0; i < values.size(); ++i) {
    uint8_t v = uint8_t(values[i]);
    b.ScanLine(0)[3 * i] = v, b.ScanLine(0)[3 * i + 1] = uint8_t(255 - v),
                      b.ScanLine(0)[3 * i + 2] = uint8_t(v / 2);
  }
  return b;
}

// Blue channel of a one-row raster.
std::vector<int> Blues(const TBitmap& b) {
  std::vector<int> out;
  for (int x = 0; x < b.Width(); ++x) out.push_back(b.ScanLine(0)[3 * x]);
  return out;
}

bool SameBytes(const TBitmap& a, const TBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
  for (int y = 0; y < a.Height(); ++y)
    if (std::memcmp(a.Row(y), b.Row(y), size_t(a.Width()) * 3) != 0) return false;
  return true;
}

// First differing pixel, for failure messages.
std::string FirstByteDifference(const TBitmap& a, const TBitmap& b) {
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < 3 * a.Width(); ++x)
      if (a.Row(y)[x] != b.Row(y)[x])
        return "byte " + std::to_string(x) + " of row " + std::to_string(y) + ": " +
               std::to_string(a.Row(y)[x]) + " vs " + std::to_string(b.Row(y)[x]);
  return "none";
}

std::vector<TKernel> Kernels() {
  std::vector<TKernel> out;
  for (TKernel k : {TKernel::Scalar, TKernel::Sse2, TKernel::Avx2})
    if (KernelAvailable(k)) out.push_back(k);
  return out;
}

const char* Name(TKernel k) {
  switch (k) {
    case TKernel::Scalar: return "scalar";
    case TKernel::Sse2: return "sse2";
    case TKernel::Avx2: return "avx2";
    default: return "auto";
  }
}

}  // namespace

// ---- Filters and contributor lists --------------------------------------------------------------

TEST(ResampleFilters, KnownValuesAndTheSignedBoxTest) {
  const double pi2 = M_PI * M_PI;
  struct Row {
    int filter;
    float x;
    double expected;  // worked out by hand from each filter's formula
  } rows[] = {
      // Box: 1 on (-0.5, 0.5]
      {0, 0.5f, 1.0}, {0, -0.5f, 0.0}, {0, 0.0f, 1.0}, {0, 0.75f, 0.0}, {0, 0.4999f, 1.0},
      // Triangle: 1 - |x|
      {1, 0.25f, 0.75}, {1, -0.5f, 0.5}, {1, 1.0f, 0.0}, {1, 0.9f, 0.1},
      // Hermite: 2|x|^3 - 3|x|^2 + 1
      {2, 0.5f, 0.5}, {2, 0.0f, 1.0}, {2, 0.25f, 0.84375}, {2, -0.75f, 0.15625},
      // Bell: 0.75 - x^2 inside 0.5, 0.5 (|x| - 1.5)^2 up to 1.5
      {3, 0.0f, 0.75}, {3, 1.0f, 0.125}, {3, -1.5f, 0.0}, {3, 0.25f, 0.6875}, {3, 0.5f, 0.5},
      // B-spline: |x|^3 / 2 - x^2 + 2/3 inside 1, (2 - |x|)^3 / 6 up to 2
      {4, 0.0f, 2.0 / 3}, {4, 1.0f, 1.0 / 6}, {4, 2.0f, 0.0}, {4, 0.5f, 23.0 / 48}, {4, -1.5f, 1.0 / 48},
      // Lanczos3: sinc(x) sinc(x / 3); at 0.5 that is (2 / pi)(3 / pi), at 1.5 -(2 / 3pi)(2 / pi),
      // at 2.5 (2 / 5pi)(3 / 5pi)
      {5, 0.0f, 1.0}, {5, 3.0f, 0.0}, {5, 0.5f, 6 / pi2}, {5, -1.5f, -4 / (3 * pi2)}, {5, 2.5f, 0.24 / pi2},
      // Mitchell (B = C = 1/3)
      {6, 0.0f, 8.0 / 9}, {6, 1.0f, 1.0 / 18}, {6, -2.0f, 0.0}, {6, 0.5f, 77.0 / 144}, {6, 1.5f, -5.0 / 144},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE("filter " + std::to_string(r.filter) + " at " + std::to_string(r.x));
    EXPECT_NEAR(FilterFunction(uint8_t(r.filter))(r.x), r.expected, 1e-6);
  }
  EXPECT_EQ(DefaultRadius(kLanczos3), 3.0f);
  // Lanczos3 at 1 and 2 is sin(pi) / pi in single precision: tiny, not zero.
  EXPECT_NEAR(FilterFunction(kLanczos3)(1.0f), 0.0f, 1e-6f);
}

TEST(ResampleFilters, EveryFilterIsSymmetricAndZeroPastItsRadius) {
  const float radii[7] = {0.5f, 1.0f, 1.0f, 1.5f, 2.0f, 3.0f, 2.0f};
  for (int f = 0; f < 7; ++f) {
    SCOPED_TRACE(f);
    TFilterFunction filter = FilterFunction(uint8_t(f));
    EXPECT_EQ(DefaultRadius(uint8_t(f)), radii[f]);
    for (int k = 1; k <= 4000; ++k) {
      const float x = k / 997.0f;
      if (f != 0) {  // the box is half-open
        ASSERT_EQ(filter(x), filter(-x)) << x;
      }
      if (x > radii[f]) {
        ASSERT_EQ(filter(x), 0.0f) << x;
      }
    }
  }
}

TEST(ResampleFilters, IndexOutsideTheTableIsRefused) {
  TBitmap b = RandomBitmap(4, 4, 1);
  EXPECT_THROW(ResampleBitmap(2, 2, 7, 0.0f, b), EInvalidGraphic);
  EXPECT_EQ(b.Width(), 4);
}

TEST(ResampleContributors, WorkedFiguresSevenToFourAndFourToSeven) {
  TFilterFunction lanczos = FilterFunction(kLanczos3);
  ASSERT_EQ(ScaleFactor(4, 7), 0.5f);
  TContributorList down = BuildContributorList(4, 7, 0.5f, 3.0f, lanczos);
  using C = Contributor;
  EXPECT_EQ(Entry(down, 0), (std::vector<C>{{3, 5}, {-17, 3}, {78, 1}, {128, 0}, {78, 1}, {-17, 3}, {3, 5}}));
  EXPECT_EQ(Entry(down, 3), (std::vector<C>{{3, 1}, {-17, 3}, {78, 5}, {128, 6}, {78, 6}, {-17, 4}, {3, 2}}));

  ASSERT_EQ(ScaleFactor(7, 4), 2.0f);
  TContributorList up = BuildContributorList(7, 4, 2.0f, 3.0f, lanczos);
  for (int i = 0; i < 7; i += 2) EXPECT_EQ(Entry(up, i), (std::vector<C>{{256, i / 2}})) << i;
  EXPECT_EQ(Entry(up, 1), (std::vector<C>{{6, 2}, {-35, 1}, {156, 0}, {156, 1}, {-35, 2}, {6, 3}}));
}

TEST(ResampleContributors, WeightsOfEveryEntrySumToOneInEighthBits) {
  // Each weight is rounded to 1/256 on its own: a window's weights sum to 256 give or take the
  // roundings, one half per weight at most.
  for (auto [dst, src] :
       {std::pair{259, 2}, std::pair{354, 8}, std::pair{354, 9}, std::pair{73, 95}, std::pair{104, 112}}) {
    SCOPED_TRACE(std::to_string(src) + " to " + std::to_string(dst));
    const float s = ScaleFactor(dst, src);
    TContributorList list = BuildContributorList(dst, src, s, 3.0f, FilterFunction(kLanczos3));
    for (int i = 0; i < dst; ++i) {
      int sum = 0;
      for (const TContributor& c : list[size_t(i)].Contributors) sum += c.Weight;
      // A reduction scales the filter by s: its window's integral is 256 all the same.
      ASSERT_LE(std::abs(sum - 256), list[size_t(i)].Count / 2 + 3) << i;
    }
  }
}

TEST(ResampleContributors, ScaleFactorsOfShortLines) {
  struct Row {
    int dst, src;
    float expected;
  } rows[] = {{1, 5, 0.2f}, {1, 1, 1.0f}, {5, 1, 5.0f},
              {3, 5, 0.5f}, {5, 3, 2.0f}, {198, 3000, float(197.0 / 2999.0)}};
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.src) + " to " + std::to_string(r.dst));
    EXPECT_EQ(ScaleFactor(r.dst, r.src), r.expected);
  }
}

TEST(ResampleContributors, IndexesOutsideShortLinesStayInside) {
  // A 1- or 2-pixel line under a Lanczos3 window, and a reduction to a single pixel.
  for (auto [dst, src] : {std::pair{5, 1}, std::pair{7, 2}, std::pair{1, 9}, std::pair{2, 3}}) {
    SCOPED_TRACE(std::to_string(src) + " to " + std::to_string(dst));
    TContributorList list =
        BuildContributorList(dst, src, ScaleFactor(dst, src), 3.0f, FilterFunction(kLanczos3));
    for (const TContributorEntry& e : list) {
      ASSERT_EQ(e.Count, int(e.Contributors.size()));
      for (const TContributor& c : e.Contributors) {
        EXPECT_GE(c.Pixel, 0);
        EXPECT_LT(c.Pixel, src);
      }
    }
  }
}

TEST(ResampleContributors, SmallRadiusGrowsPastTheReservedRoom) {
  // Radius 0.3 reserves Trunc(2 * 0.3 + 1) = 1 entry; a same-size Box window still finds one pixel
  // and an enlarging Triangle window several.
  TContributorList list = BuildContributorList(9, 3, ScaleFactor(9, 3), 0.3f, FilterFunction(1));
  // Scale 4: destination 4 is centred on source pixel 1; pixels 0 and 2 sit at distance 1, where
  // the triangle is 0.
  EXPECT_EQ(Entry(list, 4), (std::vector<Contributor>{{256, 1}}));
  TContributorList wide = BuildContributorList(3, 30, ScaleFactor(3, 30), 0.3f, FilterFunction(kLanczos3));
  EXPECT_GT(wide[1].Count, 1);
}

TEST(ResampleContributors, AxesBuiltASliceAtATimeOrInPartsAreThePackedList) {
  // Lines longer than a slice of lists, reducing and enlarging, and a line whose weights all vanish.
  for (auto [dst, src] : {std::pair{2500, 3000}, std::pair{3100, 700}, std::pair{1030, 100000}, std::pair{40, 90000}}) {
    SCOPED_TRACE(std::to_string(src) + " to " + std::to_string(dst));
    const float s = ScaleFactor(dst, src);
    const TFilterFunction f = FilterFunction(kLanczos3);
    const TPackedAxis whole = PackAxis(BuildContributorList(dst, src, s, 3.0f, f), src, 4);
    const TPackedAxis built = BuildPackedAxis(dst, src, s, 3.0f, f, 4);
    EXPECT_EQ(built.nDst, whole.nDst);
    EXPECT_EQ(built.start, whole.start);
    EXPECT_EQ(built.taps, whole.taps);
    EXPECT_EQ(built.offset, whole.offset);
    EXPECT_EQ(built.weights, whole.weights);
    EXPECT_EQ(built.total, whole.total);
    EXPECT_EQ(built.pairs, whole.pairs);
    EXPECT_EQ(built.simd, whole.simd);
    EXPECT_EQ(built.end, whole.end);
    // Parts: consecutive runs of the same windows, each within its span of source pixels.
    for (int span : {1, 50, 4000}) {
      int next = 0;
      for (const TAxisPart& part : BuildAxisParts(dst, src, s, 3.0f, f, 4, span)) {
        ASSERT_EQ(part.i0, next);
        EXPECT_TRUE(part.axis.nDst == 1 || part.x1 - part.x0 <= span);
        for (int k = 0; k < part.axis.nDst; ++k) {
          const size_t i = size_t(part.i0 + k);
          ASSERT_EQ(part.axis.start[size_t(k)] + part.x0, whole.start[i]);
          ASSERT_EQ(part.axis.taps[size_t(k)], whole.taps[i]);
          for (int t = 0; t < whole.taps[i]; ++t)
            ASSERT_EQ(part.axis.Weight(part.axis.offset[size_t(k)] + size_t(t)), whole.Weight(whole.offset[i] + size_t(t)));
          ASSERT_GE(part.axis.start[size_t(k)], 0);
          ASSERT_LE(part.axis.start[size_t(k)] + part.axis.taps[size_t(k)], part.x1 - part.x0);
        }
        next += part.axis.nDst;
      }
      EXPECT_EQ(next, dst);
    }
  }
}

// An axis keeps its weights as the vector kernels' int16 pairs while they allow those kernels; the
// first window that does not (a weight beyond int16) turns what is packed so far back into int32
// weights. Either way every weight reads back as the list's, repeated pixels summed.
TEST(ResampleContributors, PackedWeightsReadBackInEitherForm) {
  auto entry = [](std::vector<TContributor> c) {
    TContributorEntry e;
    e.Count = int32_t(c.size());
    e.Contributors = std::move(c);
    return e;
  };
  const TContributorList fitting = {entry({{100, 0}, {156, 1}}), entry({{-20, 1}, {200, 2}, {76, 3}}),
                                    entry({{128, 5}, {128, 5}})};
  TContributorList breaking(fitting);
  breaking.push_back(entry({{40000, 6}, {-39744, 7}}));
  breaking.push_back(entry({{256, 2}}));
  for (const TContributorList* list : {&fitting, static_cast<const TContributorList*>(&breaking)}) {
    const TPackedAxis axis = PackAxis(*list, 10, 2);
    EXPECT_EQ(axis.simd, list == &fitting);
    EXPECT_EQ(axis.simd ? axis.weights.size() : axis.pairs.size(), 0u);
    for (size_t i = 0; i < list->size(); ++i) {
      std::vector<int32_t> want(size_t(axis.taps[i]), 0);
      for (const TContributor& c : (*list)[i].Contributors) want[size_t(c.Pixel - axis.start[i])] += c.Weight;
      std::vector<int32_t> scratch;
      const int32_t* got = axis.Window(i, scratch);
      EXPECT_EQ(std::vector<int32_t>(got, got + axis.taps[i]), want) << i;
    }
  }
}

// ---- Results ------------------------------------------------------------------------------------

TEST(Resample, WorkedLineValue) {
  TBitmap b = Line({10, 20, 30, 40});
  ResampleBitmap(7, 1, kLanczos3, 0.0f, b);
  ASSERT_EQ(b.Width(), 7);
  std::vector<int> blue = Blues(b);
  EXPECT_EQ(blue[1], 13);  // 3350 / 254, truncated
  EXPECT_EQ(blue[0], 10);
  EXPECT_EQ(blue[2], 20);
  EXPECT_EQ(blue[4], 30);
  EXPECT_EQ(blue[6], 40);
  // The same four values as a column go through the vertical pass to the same results.
  TBitmap column(1, 4);
  for (int y = 0; y < 4; ++y) column.ScanLine(y)[0] = uint8_t(10 * (y + 1));
  ResampleBitmap(1, 7, kLanczos3, 0.0f, column);
  for (int y : {0, 1, 2, 4, 6}) EXPECT_EQ(column.ScanLine(y)[0], blue[size_t(y)]) << y;
}

TEST(Resample, SameSizeLanczosKeepsEveryPixel) {
  for (auto [w, h] :
       {std::pair{1, 1}, std::pair{1, 9}, std::pair{2, 2}, std::pair{37, 23}, std::pair{300, 5}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    TBitmap b = RandomBitmap(w, h, unsigned(w * 31 + h));
    TBitmap before = b;
    ResampleBitmap(w, h, kLanczos3, 0.0f, b);
    EXPECT_TRUE(SameBytes(b, before)) << FirstByteDifference(b, before);
  }
}

TEST(Resample, FlatColourStaysFlatThroughEveryFilter) {
  for (int f = 0; f < 7; ++f) {
    SCOPED_TRACE(f);
    TBitmap b(50, 40);
    TCanvas c = b.Canvas();
    c.SetBrushColor(RGBColor(17, 200, 99));
    c.FillRect(c.ClipRect());
    ResampleBitmap(23, 71, uint8_t(f), 0.0f, b);
    for (int y = 0; y < b.Height(); ++y)
      for (int x = 0; x < b.Width(); ++x)
        ASSERT_EQ(b.PixelColor(x, y), RGBColor(17, 200, 99)) << x << "," << y;
  }
}

TEST(Resample, RingingAtAnEdgeClampsInsteadOfWrapping) {
  std::vector<int> values(12, 0);
  for (int i = 6; i < 12; ++i) values[i] = 255;
  TBitmap b = Line(values);
  const int tw = 41;
  TContributorList list = BuildContributorList(tw, 12, ScaleFactor(tw, 12), 3.0f, FilterFunction(kLanczos3));
  ResampleBitmap(tw, 1, kLanczos3, 0.0f, b);
  bool under = false, over = false;
  for (int i = 0; i < tw; ++i) {
    int64_t sum = 0, total = 0;
    for (const TContributor& c : list[i].Contributors)
      sum += int64_t(c.Weight) * values[c.Pixel], total += c.Weight;
    const int64_t raw = sum / total;
    under |= raw < 0;
    over |= raw > 255;
    EXPECT_EQ(Blues(b)[i], raw < 0 ? 0 : raw > 255 ? 255 : raw) << i;
  }
  EXPECT_TRUE(under);
  EXPECT_TRUE(over);
}

TEST(Resample, AllWeightsRoundingToZeroGiveBlack) {
  // Reducing 600 pixels to 1: S * 256 < 0.5, so every weight is 0 and the count is 0.
  TBitmap b(600, 3);
  ResampleBitmap(1, 3, kLanczos3, 0.0f, b);
  ASSERT_EQ(b.Width(), 1);
  for (int y = 0; y < 3; ++y) EXPECT_EQ(b.PixelColor(0, y), clBlack) << y;
}

namespace {
// Odd between the integers: weights cancel at half-pixel centres, so the total there is 0.
float OddFilter(float x) {
  if (x == 0.0f) return 1.0f;
  return std::fabs(x) < 1.0f ? x : 0.0f;
}
}  // namespace

TEST(Resample, ZeroTotalTakesTheUnsignedSumShiftedBy8) {
  // 4 to 7 puts every odd destination half-way: (128, k) and (-128, k + 1). A negative sum read as
  // unsigned is huge and clamps to 255; a positive one is divided by 256.
  const std::vector<int> expected = {10, 255, 50, 15, 20, 255, 200};
  for (TKernel k : Kernels()) {
    SCOPED_TRACE(Name(k));
    TBitmap src = Line({10, 50, 20, 200}), dst(7, 1);
    ResampleIntoWith(TResampleOptions{k, 1}, OddFilter, 1.0f, src, dst);
    EXPECT_EQ(Blues(dst), expected);
  }
}

TEST(Resample, ZeroInTheSizeGivesAnEmptyResultOfThatSize) {
  TBitmap b = RandomBitmap(30, 20, 5);
  ResampleBitmap(0, 100, kLanczos3, 0.0f, b);
  EXPECT_EQ(b.Width(), 0);
  EXPECT_EQ(b.Height(), 100);
  EXPECT_TRUE(b.Empty());
  TBitmap c = RandomBitmap(30, 20, 5);
  ResampleBitmap(12, 0, kLanczos3, 0.0f, c);
  EXPECT_EQ(c.Width(), 12);
  EXPECT_EQ(c.Height(), 0);
}

TEST(Resample, EmptySourceGivesWhiteRasterOfTheRequestedSize) {
  TBitmap b;
  ResampleBitmap(5, 4, kLanczos3, 0.0f, b);
  ASSERT_EQ(b.Width(), 5);
  ASSERT_EQ(b.Height(), 4);
  EXPECT_EQ(b.PixelFormat(), TPixelFormat::pf24bit);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(b.PixelColor(x, y), clWhite);
}

TEST(Resample, RadiusZeroAndThreeAreTheSameLanczos) {
  TBitmap a = RandomBitmap(61, 47, 9), b = a;
  ResampleBitmap(20, 90, kLanczos3, 0.0f, a);
  ResampleBitmap(20, 90, kLanczos3, 3.0f, b);
  EXPECT_TRUE(SameBytes(a, b));
}

TEST(Resample, OtherFormatsAreConvertedFirst) {
  TBitmap direct = RandomBitmap(33, 21, 4);
  TBitmap wide = direct;
  wide.SetPixelFormat(TPixelFormat::pf32bit);
  ResampleBitmap(14, 40, kLanczos3, 0.0f, direct);
  ResampleBitmap(14, 40, kLanczos3, 0.0f, wide);
  EXPECT_EQ(wide.PixelFormat(), TPixelFormat::pf24bit);
  EXPECT_TRUE(SameBytes(direct, wide));
}

TEST(Resample, ResultFiresOneChangeAndKeepsTheHandler) {
  TBitmap b = RandomBitmap(10, 10, 2);
  int changes = 0;
  b.OnChange = [&] { ++changes; };
  ResampleBitmap(5, 5, kLanczos3, 0.0f, b);
  EXPECT_GE(changes, 1);
  EXPECT_TRUE(b.OnChange);
}

TEST(Resample, FailureLeavesTheSourceAsItWas) {
  // The target cannot be created: nothing has happened to the source yet.
  TBitmap a = RandomBitmap(8, 6, 3);
  a.SetPixelFormat(TPixelFormat::pf32bit);
  TBitmap before = a;
  EXPECT_THROW(ResampleBitmap(70000, 70000, kLanczos3, 0.0f, a), EOutOfResources);
  EXPECT_EQ(a.PixelFormat(), TPixelFormat::pf32bit);
  EXPECT_TRUE(SamePixels(a, before));
  // The target fits but the work image (800000 x 1000) does not: the source is 24-bit by then.
  TBitmap b = RandomBitmap(2, 1000, 3);
  b.SetPixelFormat(TPixelFormat::pf32bit);
  EXPECT_THROW(ResampleBitmap(800000, 1, kLanczos3, 0.0f, b), EOutOfResources);
  EXPECT_EQ(b.Width(), 2);
  EXPECT_EQ(b.Height(), 1000);
  EXPECT_EQ(b.PixelFormat(), TPixelFormat::pf24bit);
  EXPECT_TRUE(SamePixels(b, RandomBitmap(2, 1000, 3)));
}

// ---- The vector kernels' quotients --------------------------------------------------------------

TEST(ResampleArithmetic, SinglePrecisionQuotientsTruncateLikeIntegerDivision) {
  // Sums next to every multiple of the total are the hardest cases: a quotient that is exactly an
  // integer and fractions of 1 / |total| on either side of one.
  std::vector<int> totals;
  for (int t = 1; t < 2048; ++t) totals.push_back(t);
  for (int t = 2048; t < 65536; t += 61) totals.push_back(t);
  totals.push_back(65535);
  auto clamp = [](int64_t v) { return v < 0 ? 0 : v > 255 ? 255 : int(v); };
  for (int magnitude : totals)
    for (int t : {magnitude, -magnitude})
      for (int64_t n = -2; n <= 258; ++n)
        for (int64_t d = -1; d <= 1; ++d) {
          const int64_t sum = n * t + d;
          if (sum <= -(int64_t(1) << 24) || sum >= (int64_t(1) << 24)) continue;
          const int expected = clamp(sum / t);
          const float quotient = float(sum) / float(t);
          ASSERT_EQ(clamp(int64_t(quotient)), expected) << sum << " / " << t;
          if (magnitude < kReciprocalLimit) {
            const float product = float(sum) * Reciprocal(t);
            const float nudged = product + kQuotientNudge;
            ASSERT_EQ(clamp(int64_t(nudged)), expected) << sum << " * 1/" << t;
          }
        }
}

// ---- Every fast path against the plain one ------------------------------------------------------
//
// The scalar kernel on one thread over a whole work image is the reference: the tests above check it
// against values worked out by hand. The vector kernels, the threads and the streamed schedule are
// only faster ways to the same bytes.

namespace {

// Blocks of random colour with noise: hard edges for ringing, flat parts for mid-range quotients.
TBitmap TestPicture(int w, int h, std::mt19937& rng) {
  TBitmap b(w, h);
  const int block = 1 + int(rng() % 9);
  std::vector<uint8_t> colours(3 * 64);
  for (uint8_t& c : colours) c = uint8_t(rng());
  const int noise = int(rng() % 3) * 20;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < 3 * w; ++x) {
      int v = colours[(((x / 3) / block + (y / block) * 7) % 64) * 3 + x % 3];
      if (noise) v += int(rng() % (2 * noise + 1)) - noise;
      b.ScanLine(y)[x] = uint8_t(std::clamp(v, 0, 255));
    }
  return b;
}

// Large weights (beyond int16, sums past 2^31) force the plain kernel with its wrapping sums.
float HugeLanczos(float x) { return FilterFunction(kLanczos3)(x) * 40000.0f; }

struct Case {
  int sw, sh, tw, th, filter;
  float radius;
  TFilterFunction function;
};

void CheckCase(const Case& c, std::mt19937& rng) {
  SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh) + " to " + std::to_string(c.tw) + "x" +
               std::to_string(c.th) + " filter " + std::to_string(c.filter) + " radius " +
               std::to_string(c.radius));
  const TBitmap src = TestPicture(c.sw, c.sh, rng);
  TFilterFunction lib = c.function ? c.function : FilterFunction(uint8_t(c.filter));
  const float radius = c.radius != 0 ? c.radius : DefaultRadius(uint8_t(c.filter));
  TBitmap expected(c.tw, c.th);
  ResampleIntoWith(TResampleOptions{TKernel::Scalar, 1, TSchedule::Whole}, lib, radius, src, expected);
  // Rows read a part at a time: parts of one window (1 pixel) and of a few.
  for (TKernel k : Kernels())
    for (TSchedule schedule : {TSchedule::Whole, TSchedule::Streamed})
      for (int threads : {1, 2, 3})
        for (int part : {0, 1, 23}) {
          SCOPED_TRACE(std::string(Name(k)) + (schedule == TSchedule::Whole ? " whole" : " streamed") +
                       " threads " + std::to_string(threads) + " parts of " + std::to_string(part));
          TBitmap got(c.tw, c.th);
          ResampleIntoWith(TResampleOptions{k, threads, schedule, part}, lib, radius, src, got);
          ASSERT_TRUE(SameBytes(got, expected)) << FirstByteDifference(got, expected);
        }
}

}  // namespace

TEST(ResampleKernels, NamedShapesMatchThePlainPath) {
  std::mt19937 rng(7);
  const Case cases[] = {
      {1, 1, 1, 1, 5, 0, nullptr},          {1, 1, 9, 7, 5, 0, nullptr},
      {2, 2, 13, 3, 5, 0, nullptr},         {2, 5, 1, 1, 5, 0, nullptr},
      {9, 1, 2, 1, 5, 0, nullptr},          {7, 4, 4, 7, 5, 0, nullptr},
      {1100, 3, 2, 3, 5, 0, nullptr},       {3, 1300, 3, 2, 5, 0, nullptr},
      {1100, 3, 2100, 2, 5, 0, nullptr},    {5000, 2, 1500, 3, 5, 0, nullptr},
      {1600, 2, 3, 1, 0, 0, nullptr},       {300, 200, 19, 13, 5, 0, nullptr},
      {640, 480, 161, 119, 5, 0, nullptr},  {45, 33, 301, 97, 5, 0, nullptr},
      {50, 50, 50, 50, 6, 0, nullptr},      {31, 17, 67, 5, 5, 0.4f, nullptr},
      {64, 64, 30, 30, 5, 7.5f, nullptr},   {40, 30, 17, 45, 5, 0, HugeLanczos},
      {23, 19, 11, 40, 5, 2.0f, OddFilter},
  };
  for (const Case& c : cases) CheckCase(c, rng);
}

TEST(ResampleKernels, RandomShapesFiltersAndRadiiMatchThePlainPath) {
  std::mt19937 rng(20240611);
  auto size = [&] {
    switch (rng() % 4) {
      case 0: return 1 + int(rng() % 3);
      case 1: return 1 + int(rng() % 20);
      default: return 1 + int(rng() % 120);
    }
  };
  for (int n = 0; n < 300; ++n) {
    Case c{size(), size(), size(), size(), int(rng() % 7), 0, nullptr};
    if (rng() % 4 == 0) c.radius = 0.25f + float(rng() % 40) / 8.0f;
    CheckCase(c, rng);
    if (HasFatalFailure()) return;
  }
}
