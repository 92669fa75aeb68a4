#pragma once
// A BMP file read a row at a time, as 24-bit pixels, for work that streams through a picture once
// (the sheet's reductions) and never needs it whole.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/bmp/bmp.h"
#include "formats/picture_rows.h"
#include "raster/raster.h"
#include "raster/resample.h"

class TBmpRowReader : public TPictureRows {
 public:
  // Opens path and checks it as TBitmap::LoadFromFile would, throwing the same errors. Null when
  // the file is one only the whole-picture reader takes (empty, or with headers too long to take in
  // one read). Run-length data is read through once here, checked, and where each row starts noted;
  // a row is decoded from there when it is asked for.
  static std::unique_ptr<TBmpRowReader> Open(const std::string& path);
  ~TBmpRowReader() override;

  int Width() const override { return layout_.width; }
  int Height() const override { return layout_.height; }
  // Row y counted from the top, converted as SetPixelFormat(pf24bit) converts the raster's rows;
  // pixels the file lacks are zero, as the raster's would be.
  void ReadRow(int y, uint8_t* out) const override;
  // A wide row's part is read from the file alone; a run-length row is decoded whole once.
  void ReadRowPart(int y, int x0, int x1, uint8_t* out) const override;
  bool ReadsRowParts() const override { return true; }

 private:
  TBmpRowReader() = default;
  // The stored bytes of row y (RowLength bytes, zero where the file holds none).
  const uint8_t* StoredRow(int y) const;

  int fd_ = -1;
  uint64_t id_ = 0;  // tells the threads' row blocks of one reader from another's
  TBmpLayout layout_;
  TBitmap shape_;  // width x 0 raster of the stored format: table and masks for converting rows
  std::vector<TRleRowStart> rleRows_;  // run-length data: the rows it enters, bottom row first
  // Row y's start in the run-length data, or null when no code enters it; its codes read into codes
  // (grown to fit), and how many the file still has.
  const TRleRowStart* RleRow(int y) const;
  size_t ReadRleCodes(const TRleRowStart& row, std::vector<uint8_t>& codes) const;
};

// The same reader for the row registry (`resize`); null where Open gives null.
std::unique_ptr<TPictureRows> OpenBmpRows(const std::string& path);
