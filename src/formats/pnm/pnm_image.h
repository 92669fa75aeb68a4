#pragma once
// Portable map reading: PBM, PGM and PPM, plain and raw (P1 to P6), and PAM (P7).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "raster/raster.h"

// Replaces out with the portable map held in data as a pf24bit raster; out becomes the new raster
// entirely, transparency off. Only the first image of a file is read.
// - P1 to P6: comments (# to the end of the line) may stand wherever blanks may in the header and
//   between plain samples, and a comment right after the last header value stands for the single
//   blank before raw pixels. Maxval 1 to 65535; raw samples over 255 are two bytes, big-endian.
// - P7: the header lines WIDTH, HEIGHT, DEPTH (1 to 4), MAXVAL and ENDHDR are read, TUPLTYPE is not:
//   depth 1 is grey (BLACKANDWHITE is grey with maxval 1), 2 grey and alpha, 3 RGB, 4 RGB and alpha.
// Samples are scaled from 0..maxval to 0..255 to the nearest; alpha is laid on white. A sample over
// maxval counts as maxval, as ImageMagick reads it (a plain bitmap digit other than 0 is black).
// A broken or cut-off file throws EInvalidGraphic "PBM/PGM/PPM/PAM image is not valid (<reason>)" (by
// the file's magic number; "PNM" when it has none); a size over the source limit throws
// EOutOfResources before anything is allocated. out is left as it was when anything fails.
void DecodePnm(const uint8_t* data, size_t size, TBitmap& out);

class TPictureRows;
// The portable map at path read a row at a time through a small buffer, giving DecodePnm's rows and
// errors (a cut-off row fails where it is reached).
std::unique_ptr<TPictureRows> OpenPnmRows(const std::string& path);
