#pragma once
// A HEIF picture of one coded frame decoded by its codec's library (libde265 for HEVC, dav1d for AV1,
// the ones libheif uses), loaded when first needed. libheif copies the codec's planes into a picture
// of its own and converts that whole to RGB, three copies of the frame at once; read here, the rows
// are converted from the codec's planes as they are asked for.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "formats/heif/heif_grid.h"

// The decoded frame as its codec holds it: luma and, unless monochrome, two chroma planes subsampled
// by shiftX and shiftY; samples of 8 bits are bytes, deeper ones 16-bit words.
struct THeifPlanes {
  int width = 0, height = 0;
  int bits = 8;
  bool mono = false;
  int shiftX = 0, shiftY = 0;
  const uint8_t* plane[3] = {};
  ptrdiff_t stride[3] = {};  // in bytes
  // The colour description the stream carries.
  int primaries = 2, matrix = 2;
  bool fullRange = false;
};

class THeifFrameDecoder {
 public:
  THeifFrameDecoder();
  ~THeifFrameDecoder();
  THeifFrameDecoder(const THeifFrameDecoder&) = delete;
  THeifFrameDecoder& operator=(const THeifFrameDecoder&) = delete;

  // Decodes the coded picture of the file in data (which must outlive the planes). False where libheif's own
  // decoding could differ: the codec's library cannot be loaded, the stream fails or gives other than
  // one picture, its colour description is one libheif refuses, its samples are of mixed depths. The
  // caller then decodes through libheif, which gives the pixels or the reason.
  bool Decode(const uint8_t* data, size_t size, const THeifCoded& frame);
  // Decode() in two steps: Load() gives the frame's data to the codec, which keeps its own copy (so
  // data is not read after it); Run() decodes it.
  bool Load(const uint8_t* data, size_t size, const THeifCoded& frame);
  bool Run();
  // Valid after Decode() returned true, until Release().
  const THeifPlanes& Planes() const { return planes_; }
  void Release();

 private:
  struct State;
  std::unique_ptr<State> state_;
  THeifPlanes planes_;
};
