#pragma once
// JPEG reading through libjpeg's 6.2 interface.
#include <cstddef>
#include <cstdint>

#include "raster/raster.h"

// Replaces out with the JPEG file held in data, decoded at full size with the accurate integer
// transform and smooth chroma upsampling:
// - colour (YCbCr or RGB) files give pf24bit, decoded straight into the raster's rows;
// - greyscale files give pf8bit with 236 grey levels (error-diffused), as the reference decoder did;
// - CMYK and YCCK files give pf24bit (Adobe's inverted CMYK recognised by its marker).
// out becomes the new raster entirely, transparency off. A broken or cut-off file throws EInvalidGraphic
// "JPEG error #%d" (the library's message code); a size no raster can hold throws EOutOfResources. out is
// left as it was when anything fails.
// A file whose decoder would keep the whole picture's coefficients (a progressive or multi-scan one,
// about 2 bytes a sample) over kMaxJpegCoefficientBytes throws EOutOfResources before decoding.
void DecodeJpeg(const uint8_t* data, size_t size, TBitmap& out);

// The same at the reduced scale eighths / 8 (1..8) of libjpeg's scaled transform: the picture is
// ceil(width * eighths / 8) x ceil(height * eighths / 8).
void DecodeJpegScaled(const uint8_t* data, size_t size, int eighths, TBitmap& out);

// The most a decoder may keep of a progressive picture's coefficients.
constexpr uint64_t kMaxJpegCoefficientBytes = uint64_t(256) << 20;

// The eighths (1, 2, 4 or 8) at which a picture of width x height is decoded for a reduction to
// target width x height: the smallest scale that still leaves it at least kJpegScaleGap times the
// target on both sides (full size when none does). The scaled transform averages each block much as a
// box filter would, so what Lanczos3 has left to reduce decides how close the cell stays to the exact
// one. Twice the target, not just the target, measured on 24 photograph-like 4000 x 3000 pictures
// at cell sizes 100 to 800: the difference from the full-size sheet about halves (mean per channel
// 0.29 to 0.35 against 0.47 to 0.96; largest 4 to 44 against 7 to 91, the largest at sharp edges),
// for 0 to 25% more processor time; either is about half the time of decoding at full size. Only
// the scales with libjpeg's fast transforms are used (3/8, 5/8, 6/8 and 7/8 have plain ones): a
// larger picture from them decodes faster (200 pages' cells from 3000 x 2000 photographs at 4/8
// instead of 3/8: 6% less time), and only comes closer to the exact cell.
constexpr int kJpegScaleGap = 2;
int JpegScaleFor(int width, int height, int targetWidth, int targetHeight);

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "formats/picture_rows.h"
#include "raster/resample.h"

// A colour JPEG decoded a row at a time, top to bottom, while the reader filters, so a reduction
// never holds the full-size picture. With a core to spare, a sequential file is decoded in two
// halves at once (the reader's thread decodes the top half as it asks for it; a thread skips it and
// decodes the bottom half, at most 64 MB, ahead); otherwise a thread decodes a few dozen rows ahead
// of the reader, or, without a core, the reader's thread decodes. Rows are those DecodeJpeg gives;
// asking again for one of the last few rows is allowed, going further back is not. Rows are to be
// asked for from one thread.
class TJpegRows : public TPictureRows {
 public:
  // Chooses the decoding scale in eighths (1..8) from the picture's full width and height.
  using TScaleFor = std::function<int(int width, int height)>;
  // Reads the header of the file held in bytes (kept by the reader); throws as DecodeJpeg does for
  // a broken header, a size no raster can hold or coefficients over kMaxJpegCoefficientBytes. Null
  // for greyscale, CMYK and YCCK files, which only the whole-picture decoder takes. Without
  // scaleFor the rows are full size.
  static std::unique_ptr<TJpegRows> Open(std::vector<uint8_t> bytes, const TScaleFor& scaleFor = nullptr);
  // The same for the file at path, read a block at a time by the decoding thread; errors opening
  // it as ReadWholeFile gives them.
  static std::unique_ptr<TJpegRows> OpenFile(const std::string& path, const TScaleFor& scaleFor = nullptr);
  ~TJpegRows() override;
  int Width() const override;
  int Height() const override;
  int FullWidth() const override;
  int FullHeight() const override;
  // The coefficients a progressive file keeps, and the bottom half's rows when decoded in halves.
  uint64_t HeldBytes() const override;
  int Orientation() const override { return orientation_; }
  void SetOrientation(int orientation) { orientation_ = orientation; }
  // The eighths of full size the rows are decoded at.
  int Scale() const;
  // Starts decoding ahead of the reader. The first row asked for starts it otherwise: a reader let go
  // after a look at the size costs no decoding.
  void Begin();
  // Throws "JPEG error #%d" when the data breaks off before the row.
  void ReadRow(int y, uint8_t* out) const override;
  // Decodes the rows never asked for and checks the end of the data: the file fails here exactly
  // when DecodeJpeg would fail on it.
  void Finish() override;

 private:
  struct Job;
  TJpegRows() = default;
  static std::unique_ptr<TJpegRows> Start(std::unique_ptr<TJpegRows> r, const TScaleFor& scaleFor);
  std::vector<uint8_t> bytes_;
  std::unique_ptr<Job> job_;
  int orientation_ = 1;
};

// The row reader of the sheet and of `resize` for the JPEG file at path: a colour file's rows
// (null for the others), at the scale JpegScaleFor picks for request.targetFor, at full size
// without one. With request.orient the file's orientation tag is left to the caller; a turned file
// at full size is null, so it keeps the whole-picture path's bytes (turned, then resampled).
std::unique_ptr<TPictureRows> OpenJpegRows(const std::string& path, const TRowsRequest& request);

// Reduces the colour JPEG file at path through TJpegRows, into a new pf24bit raster of the size
// sizeFor gives for the picture's (width, height). Returns false, target untouched, when the file
// is not a colour JPEG (its extension read as JPEG, and its content), when sizeFor keeps the
// picture's size, or for sizes the resampler refuses
// (the whole-picture path then reports them after the file's own errors). Errors name the file.
bool ReduceJpegFile(const std::string& path, const std::function<void(int width, int height, int* w, int* h)>& sizeFor,
                    uint8_t filter, float radius, TBitmap& target);
