#pragma once
// ZSoft Paintbrush (PCX) reading.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "raster/raster.h"

// Replaces out with the PCX file held in data as a pf24bit raster of the file's size; out becomes the
// new raster entirely, transparency off. Read, run-length encoded (runs may go on into the next plane
// or scan line) or stored as is (encoding 0):
// - 1 bit in 1 plane: black and white, a 0 bit black unless the header's first two colours are white
//   and black (as ImageMagick writes them);
// - 1 bit in 2, 3 or 4 planes, 2 or 4 bits in 1 plane: indexes into the header's 16-colour palette;
// - 8 bits in 1 plane: indexes into the 256-colour palette that closes the file (marker 0x0C 769
//   bytes from the end), or grey levels when the file has none;
// - 8 bits in 3 planes (red, green, blue) or 4 (the fourth alpha, composited on white, as ImageMagick
//   reads it).
// Bytes of a plane line past the width are padding. A broken or cut-off file throws EInvalidGraphic
// "PCX image is not valid (<reason>)" (runs too few for the lines before the raster is made); a size
// over the source limit throws EOutOfResources. out is left as it was when anything fails.
void DecodePcx(const uint8_t* data, size_t size, TBitmap& out);

class TPictureRows;
// The PCX file at path read a scan line at a time through a buffer, giving DecodePcx's rows and errors
// (runs that fall short fail where they end).
std::unique_ptr<TPictureRows> OpenPcxRows(const std::string& path);
