#pragma once
// Paint Shop Pro reading: the picture a file shows, from its composite image or its only layer.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "raster/raster.h"

// Replaces out with the picture of the Paint Shop Pro file held in data as a pf24bit raster of the size
// its General Image Attributes give; out becomes the new raster entirely. Files of format versions 3
// (Paint Shop Pro 5, whose block headers also carry the length of their first chunk), 4 and 5 (Paint
// Shop Pro 6 and 7) are read; later versions keep that layout where these blocks are concerned and are
// read the same way. The picture is the full composite of the Composite Image Bank (not its
// thumbnail), raw, run-length, LZ77 (zlib) or JPEG; without one (Paint Shop Pro 5 writes none), the
// single raster layer of a one-layer file, placed at its rectangle with its opacity, on white where it
// does not reach. 1- and 4-bit paletted, 8-bit paletted or grey, and 24-bit pictures are read; a
// transparency mask, and a layer's opacity, are blended on white.
// A file with neither throws EInvalidGraphic "PSP image has no composite image"; a broken or cut-off
// file throws EInvalidGraphic "PSP image is not valid (<reason>)" (raw and run-length channels too short
// for the picture before it is made); a size over the source limit throws
// EOutOfResources before anything is allocated. out is left as it was when anything fails.
void DecodePsp(const uint8_t* data, size_t size, TBitmap& out);

class TPictureRows;
// The Paint Shop Pro file at path read a row at a time, each channel of its picture decoded a row at a
// time through a buffer, giving DecodePsp's rows and errors (a compressed channel is inflated once at
// opening to fail as DecodePsp does); null for a JPEG composite, left to DecodePsp.
std::unique_ptr<TPictureRows> OpenPspRows(const std::string& path);
