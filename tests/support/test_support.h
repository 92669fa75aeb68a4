#pragma once
// Small helpers shared by the test programs.
#include <string>

#include "core/raster.h"

// A fresh empty folder under the system's temporary folder, removed when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A 24-bit raster of w x h with a deterministic pseudo-random picture.
TBitmap RandomBitmap(int w, int h, unsigned seed);

// True when both rasters have the same size and the same 24-bit pixel colours.
bool SamePixels(const TBitmap& a, const TBitmap& b);

std::string TestData(const std::string& relative);
