#pragma once
// Separable filtered resampling of 24-bit rasters with integer contributor weights.
#include <cstdint>

#include "raster/raster.h"

// Filter indexes 0..6: Box, Triangle, Hermite, Bell, B-spline, Lanczos3, Mitchell.
constexpr uint8_t kLanczos3 = 5;

using TFilterFunction = float (*)(float);

// Resizes source in place to newWidth x newHeight (24-bit). radius 0 selects the filter's default
// radius. On failure source keeps its old size and pixels (converted to 24-bit).
void ResampleBitmap(int newWidth, int newHeight, uint8_t filter, float radius, TBitmap& source);

// Rows of a 24-bit picture handed out on request, so a picture can be resampled without being held
// whole (a file's rows converted as they are consumed).
class TRowSource {
 public:
  virtual ~TRowSource() = default;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  // Writes row y's Width() * 3 bytes (blue, green, red) to out; called from several threads at once.
  virtual void ReadRow(int y, uint8_t* out) const = 0;
  // Writes pixels x0 <= x < x1 of row y, as ReadRow would. Very wide rows are filtered a part at a
  // time, so that a row of tens of MB is not copied whole; a source that keeps its rows, or can read a
  // part of one from its file, overrides both of these (the default reads the whole row each time).
  virtual void ReadRowPart(int y, int x0, int x1, uint8_t* out) const;
  virtual bool ReadsRowParts() const { return false; }
};

// Fills target (already sized, 24-bit) from the rows with filter index 0..6 (radius 0: the filter's
// own); threads 0 picks as many as pay off. The result is ResampleBitmap's for the picture the rows
// make.
void ResampleRowsInto(uint8_t filter, float radius, const TRowSource& source, TBitmap& target, int threads = 0);

// The core: writes every pixel of target (already sized, 24-bit) from source (24-bit).
void ResampleInto(TFilterFunction filter, float radius, const TBitmap& source, TBitmap& target);
