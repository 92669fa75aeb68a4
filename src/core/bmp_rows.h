#pragma once
// A BMP file read a row at a time straight from the mapped file, as 24-bit pixels, for work that
// streams through a picture once (the sheet's reductions) and never needs it whole.
#include <memory>
#include <string>

#include "core/bmp.h"
#include "core/fileio.h"
#include "core/raster.h"
#include "core/resample.h"

class TBmpRowReader : public TRowSource {
 public:
  // Maps path and checks it as TBitmap::LoadFromFile would, throwing the same errors. Null when the
  // file is one only the whole-picture reader takes (empty, or run-length coded).
  static std::unique_ptr<TBmpRowReader> Open(const std::string& path);

  int Width() const override { return layout_.width; }
  int Height() const override { return layout_.height; }
  // Row y counted from the top, converted as SetPixelFormat(pf24bit) converts the raster's rows;
  // pixels the file lacks are zero, as the raster's would be.
  void ReadRow(int y, uint8_t* out) const override;
  // Bits per pixel as stored.
  int BitCount() const { return int(layout_.bits); }

 private:
  explicit TBmpRowReader(const std::string& path) : file_(path) {}
  // The stored bytes of row y, or null when the file holds none of them; partial rows are copied
  // into scratch, zero-filled.
  const uint8_t* StoredRow(int y, uint8_t* scratch) const;

  TMappedFile file_;
  TBmpLayout layout_;
  TBitmap shape_;  // width x 0 raster of the stored format: table and masks for converting rows
};
