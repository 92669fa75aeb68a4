#pragma once
// Wavefront/Alias RLA run-length pictures and their RPF variant, which adds auxiliary channels to
// the same layout.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "raster/raster.h"

// Replaces out with the picture held in data, a pf24bit raster of the header's active window.
// - The 740-byte header is big-endian. Colour channels: 3 (red, green, blue; 0 also means 3) or 1
//   (grey). The first matte channel is the alpha, and the picture is blended on white by it; further
//   matte channels and the auxiliary ones are not read.
// - Samples of 1 to 32 bits in 1, 2 or 4 bytes (integer channel types) are scaled to 8 bits;
//   floating-point channels are refused.
// - Scan lines are found through the offset table after the header, the bottom line first; each
//   channel of a line is a 16-bit byte count and its run-length bytes, one pass per byte of the
//   sample, most significant first. A run that goes past the line's end is cut there; a channel
//   whose runs end before the line does is refused.
// A broken or cut-off file throws EInvalidGraphic "RLA image is not valid (<reason>)" (a line outside
// the file, or a channel too short for its line, before the raster is made); a size over
// CheckSourceSize throws EOutOfResources before anything is allocated. out is left as it was when
// anything fails.
void DecodeRla(const uint8_t* data, size_t size, TBitmap& out);

class TPictureRows;
// The RLA file at path read a scan line at a time where its lines lie, giving DecodeRla's rows and
// errors (every line's channel lengths are walked at opening, as DecodeRla walks them before its raster).
std::unique_ptr<TPictureRows> OpenRlaRows(const std::string& path);
