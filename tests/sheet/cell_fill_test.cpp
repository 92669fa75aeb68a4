#include "sheet/cell_fill.h"

#include <gtest/gtest.h>

#include "sheet/composite.h"

TEST(FillCellPlacement, CentredCropWithTheShapeOfASquaresRectangle) {
  struct Row {
    int n, w, h;
    TRect source;
  } rows[] = {
      {204, 640, 480, {82, 0, 557, 480}},   // 480 * 198 / 200 = 475.2 columns kept, centred
      {204, 480, 640, {0, 77, 480, 562}},   // 480 * 200 / 198 = 484.8 rows kept
      {204, 198, 200, {0, 0, 198, 200}},    // the rectangle's own shape: nothing cut
      {204, 200, 200, {1, 0, 199, 200}},    // a square is a little too wide for 198 x 200
      {204, 201, 200, {1, 0, 199, 200}},    // the odd column left over goes to the right
      {204, 1000, 1, {499, 0, 500, 1}},     // never less than one pixel
      {204, 1, 1000, {0, 499, 1, 500}},
      {64, 300, 151, {77, 0, 223, 151}},    // the smallest cell: 58 x 60
      {804, 4000, 3000, {503, 0, 3496, 3000}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.n << ": " << r.w << "x" << r.h);
    const TFillPlacement p = FillCellPlacement(r.n, r.w, r.h);
    EXPECT_EQ(p.dest, FitCellRect(r.n, 1, 1));
    EXPECT_EQ(p.source, r.source);
  }
  for (auto [w, h] : {std::pair{0, 5}, std::pair{5, 0}, std::pair{0, 0}}) {
    const TFillPlacement p = FillCellPlacement(204, w, h);
    EXPECT_EQ(p.dest, TRect{});
    EXPECT_EQ(p.source, TRect{});
  }
}
