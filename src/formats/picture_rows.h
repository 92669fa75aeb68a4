#pragma once
// Pictures read a row at a time by their format's own decoder, so that a reduction (a sheet's cell,
// `resize`) never holds the picture whole: what a cell costs is its rows in flight, not the file's
// declared size.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "raster/resample.h"

// What the caller will do with the rows.
struct TRowsRequest {
  // The size the rows' picture will be resampled to, given its size as it will be shown (turned
  // upright when orient is set); a reader that can decode at a reduced scale (JPEG's DCT scaling)
  // uses it to pick its scale. Empty: the full size is wanted.
  std::function<void(int width, int height, int* w, int* h)> targetFor;
  // Whether the file's rotation and mirroring are wanted (see Orientation()).
  bool orient = true;
};

// A picture's rows, 24-bit (blue, green, red), decoded top to bottom as they are asked for.
class TPictureRows : public TRowSource {
 public:
  // Memory the reader holds besides a few rows (a progressive JPEG's coefficients, an interlaced
  // PNG's passes, a picture its library only decodes whole), for the sheet's memory budget.
  virtual uint64_t HeldBytes() const { return 0; }
  // The EXIF orientation (1 to 8) the caller still has to apply to the rows' picture: 1 when the
  // request did not ask for it, the file has none, or the reader applied it itself.
  virtual int Orientation() const { return 1; }
  // The full-size picture's dimensions, before any reduced decoding scale and orientation.
  virtual int FullWidth() const { return Width(); }
  virtual int FullHeight() const { return Height(); }
  // After the last row was used: checks the rest of the data, so the file fails here exactly when the
  // whole-picture reader would fail on it.
  virtual void Finish() {}
  // Rows are asked for from one thread, in rising order; one of the last kRowsKept may be asked again
  // (of the last two only, when rows are so wide that kRowsKept of them would hold more than
  // kKeptBytes). A file whose data ends before row y throws its reader's error at y (or gives the
  // rows its format's rule gives for missing data), never decoding past the end.
  static constexpr int kRowsKept = 8;
  static constexpr size_t kKeptBytes = size_t(16) << 20;
  // How many of the last rows of rowBytes bytes are kept for asking again.
  static int RowsKept(size_t rowBytes) {
    return int(std::max<size_t>(2, std::min<size_t>(kRowsKept, kKeptBytes / std::max<size_t>(rowBytes, 1))));
  }
};

// A TPictureRows over a decoder that produces rows strictly in order: DecodeRow(y, out) is called for
// y = 0, 1, 2, ... exactly once each; the last RowsKept(its row's bytes) rows are kept for asking again.
class TSequentialRows : public TPictureRows {
 public:
  TSequentialRows(int width, int height);
  int Width() const override { return width_; }
  int Height() const override { return height_; }
  void ReadRow(int y, uint8_t* out) const override;
  void ReadRowPart(int y, int x0, int x1, uint8_t* out) const override;
  bool ReadsRowParts() const override { return true; }

 protected:
  // Writes row y's Width() * 3 bytes; throws the format's error when its data is missing.
  virtual void DecodeRow(int y, uint8_t* out) = 0;

 private:
  // The row's bytes in the ring, decoded up to it first.
  const uint8_t* Kept(int y) const;

  int width_, height_;
  int kept_;  // rows the ring holds
  mutable std::mutex mu_;
  mutable std::unique_ptr<uint8_t[]> ring_;
  mutable int next_ = 0;  // the next row DecodeRow gives
};

// Opens the picture at path for rows through the row reader registered for its extension (case
// ignored). Null when the extension has none, or the reader leaves this file to the whole-picture
// reader (which then gives the same picture and the same errors). Errors are the format reader's,
// as the whole-picture path gives them (the caller names the file).
std::unique_ptr<TPictureRows> OpenPictureRows(const std::string& path, const TRowsRequest& request);

// Returns null to leave a file to the whole-picture reader.
using TRowReaderFactory =
    std::function<std::unique_ptr<TPictureRows>(const std::string& path, const TRowsRequest& request)>;
// The last registration of an extension wins.
void RegisterRowReader(const std::string& extension, TRowReaderFactory factory);
