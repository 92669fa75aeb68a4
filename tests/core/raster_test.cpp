/*
 * Checks the padded byte length of bitmap rows.
 */
#include <gtest/gtest.h>

#include "core/raster.h"
#include "support/test_support.h"

TEST(Raster, RowLengthPadsToFourBytes) {
  TBitmap b(3, 2);
  // 3 pixels of 3 bytes make 9, padded to 12.
  EXPECT_EQ(b.RowBytes(), 12);
}
