#pragma once
// Truevision Targa (TGA) reading.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "raster/raster.h"

// Replaces out with the Targa file held in data as a pf24bit raster of the file's size; out becomes
// the new raster entirely, transparency off. Read: colour-mapped (8- or 16-bit indexes into a map of
// 15-, 16-, 24- or 32-bit entries that starts at the header's first entry; an index outside the map is
// black), true colour of 15, 16, 24 and 32 bits, grey of 8 bits and of 16 (grey then attribute byte),
// each uncompressed or run-length encoded (packets may cross row ends), in any of the four row and
// column orders the descriptor names. The ID field and the colour map of a true-colour file are skipped.
// Alpha, composited on white:
// - with a TGA 2.0 extension area, its attributes type decides: 3 is alpha, 4 is premultiplied alpha,
//   anything else leaves every pixel opaque;
// - without one, the attribute bits are alpha when the descriptor counts alpha bits, and always in
//   32-bit pixels and 32-bit map entries (as ImageMagick reads them). The one attribute bit of a 16-bit
//   colour is set for an opaque pixel.
// A broken or cut-off file, including one that ends before its last row, throws EInvalidGraphic "TGA
// image is not valid (<reason>)"; a size over the source limit throws EOutOfResources. out is left as
// it was when anything fails.
void DecodeTga(const uint8_t* data, size_t size, TBitmap& out);

class TPictureRows;
// The Targa file at path read a row at a time where its rows lie, giving DecodeTga's rows and errors;
// a run-length file's runs are passed over once at opening to find where each row starts (a cut-off
// one fails there).
std::unique_ptr<TPictureRows> OpenTgaRows(const std::string& path);
