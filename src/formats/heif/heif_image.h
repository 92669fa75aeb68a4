#pragma once
// HEIF reading through libheif: HEIC (HEVC, decoded by libde265) and AVIF (AV1, by dav1d or aom); a
// picture of one coded frame through those codecs directly.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "raster/raster.h"

struct THeifPlanes;
class THeifFrameDecoder;

// Replaces out with the primary picture of the HEIF file held in data as a pf24bit raster, turned and
// mirrored as the file's irot and imir properties say and cropped by its clap; never its thumbnail
// or another of its pictures. Deeper samples (10 and 12 bits) are reduced to 8; an alpha channel is
// composited on white (premultiplied when the file says so). out becomes the new raster entirely,
// transparency off. A file libheif cannot read (a broken or cut-off file, a codec it lacks) throws
// EInvalidGraphic "HEIF image is not valid (<libheif's message>)"; a declared size over the source
// limit, one of libheif's own limits (a side of 32768 or more), or a decoding that would hold more
// than kMaxHeifDecodeBytes, throws EOutOfResources before anything is decoded. out is left as it was
// when anything fails. Safe to call from several threads at once.
void DecodeHeif(const uint8_t* data, size_t size, TBitmap& out);

// A HEIF file's primary picture, decoded in two steps: opening reads the file's boxes and checks the
// picture's size, Decode() decodes its pixels whole (libheif gives no rows before that), and the rows
// are then converted one by one. DecodeHeif and the row reader share it, so both give the same pixels
// and the same errors.
//
// A picture of one coded frame (or a grid of one, as libheif writes pictures of odd sides), with or
// without one alpha frame, is decoded by libheif's own codec and its rows converted from the codec's
// planes as libheif converts them: libheif would hold two more copies of the picture. What that does
// not give exactly as libheif would (see ReadHeifFrame, and UseFrame below) is decoded by libheif.
//
// Opened by bands, a picture that is a grid of tiles (what phones write for big pictures), with or
// without an alpha grid of the same layout, is instead decoded a band of tiles at a time, as its rows
// are read: a row of tiles, or a column of them when the picture is turned a quarter, from the bottom
// or the right when it is mirrored or turned that way. libheif decodes each band as the grid of those
// tiles alone (with the alpha grid of their alpha tiles), which gives the whole decoding's bytes.
// libheif puts the alpha on the picture untouched by its turn and mirror: with alpha, only pictures
// whose rows stay where they are (unturned, or mirrored left to right) are decoded by bands. Other
// pictures are decoded whole.
// The most the decoding of a whole picture, or of one band, may hold (DecodeBytes()); a picture that
// needs more is refused with EOutOfResources before anything is decoded. libheif's codecs decode
// whole frames, and a file of a few hundred bytes can declare a frame of 2^28 pixels.
constexpr uint64_t kMaxHeifDecodeBytes = uint64_t(256) << 20;

// The file's bytes a picture reads in place, whose frame data may be given back while the frame's
// codec decodes from its own copy, and must be put back before anything else reads them.
class THeifFileBytes {
 public:
  virtual ~THeifFileBytes() = default;
  virtual void GiveBack(uint64_t offset, uint64_t length) = 0;
  virtual void PutBack() = 0;
};

class THeifPicture {
 public:
  // data is read in place: it must outlive this. Throws as DecodeHeif does for the file's boxes and
  // declared size, and EOutOfResources where the decoding would hold over kMaxHeifDecodeBytes. A grid
  // whose tiles do not cover its size is refused here, by bands or not.
  // Opened with byFrame false, a picture of one coded frame is decoded by libheif as any other.
  THeifPicture(const uint8_t* data, size_t size, bool byBands = false, bool byFrame = true);
  ~THeifPicture();
  THeifPicture(const THeifPicture&) = delete;
  THeifPicture& operator=(const THeifPicture&) = delete;

  // The picture as shown: turned, mirrored and cropped.
  int Width() const { return width_; }
  int Height() const { return height_; }
  // Whether the picture is decoded by bands.
  bool Banded() const;
  // Whether the decoded picture is read from its codec's planes.
  bool FromFrame() const;
  // The most decoding holds at once: the codec's planes and libheif's interleaved picture, of the
  // whole picture or of its largest band.
  uint64_t DecodeBytes() const;
  // Decodes the pixels whole (nothing by bands); throws as DecodeHeif does. With bytes (those given
  // at construction), the frame's data is given back while its codec decodes it.
  void Decode(THeifFileBytes* bytes = nullptr);
  // Row y (0 <= y < Height()) of the picture, as blue, green, red; alpha on white. By bands, the band
  // the row lies in is decoded first unless it is held (rows are best read in order), which throws as
  // DecodeHeif does.
  void ReadRow(int y, uint8_t* bgr);
  // Frees the decoded pixels and the file's boxes; no row can be read after.
  void Release();

 private:
  // Whether, and how, the picture is decoded by bands (always whole unless byBands).
  void ChooseBands(const uint8_t* data, size_t size, bool byBands);
  // Whether a frame decoded by its codec gives the picture, which it then reads from.
  bool UseFrame(const THeifPlanes& planes);
  // Decodes the frame's alpha picture into the alpha plane; false where libheif's decoding could differ.
  bool DecodeFrameAlpha(THeifFrameDecoder& decoder);
  // Row y converted from the codec's planes.
  void ReadFrameRow(int y, uint8_t* bgr) const;
  // The row of Width() decoded pixels from p, step bytes apart, as blue, green, red on white; with
  // alpha, each pixel's alpha from alpha, 4 bytes apart.
  void ConvertRow(const uint8_t* p, ptrdiff_t step, const uint8_t* alpha, uint8_t* bgr) const;

  struct State;
  std::unique_ptr<State> state_;
  int width_ = 0, height_ = 0;
};
