#pragma once
// YCbCr samples to 8-bit RGB exactly as libheif converts a decoded HEIF picture: nearest chroma, the
// matrix of the colour description in single-precision floats, deeper samples cut to 8 bits after.
#include <cstdint>

struct THeifColour {
  int matrix = 2;
  bool fullRange = true;
  int bits = 8;
  float rCr = 0, gCb = 0, gCr = 0, bCb = 0;  // the matrix's coefficients
};

// The conversion for a colour description (the matrix's and primaries' code points) and sample depth.
THeifColour MakeHeifColour(int matrix, int primaries, bool fullRange, int bits);

// One pixel's samples as blue, green, red.
void HeifToBgr(const THeifColour& c, int y, int cb, int cr, uint8_t* bgr);
