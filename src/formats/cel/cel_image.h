#pragma once
// Autodesk Animator cels and pictures: the original Animator's CEL and PIC files, and Animator Pro's
// PIC files.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "raster/raster.h"

// Replaces out with the picture held in data, as a pf24bit raster of the header's size (the
// placement offsets are not used). Two layouts are read, all numbers little-endian:
// - The original Animator's (magic 0x9119 at offset 0): a 32-byte header (width, height, x and y
//   offsets, 8 bits per pixel, compression 0, data size), 256 palette entries of red, green and blue
//   in 0..63, then one palette index a pixel, top row first. The 6-bit values are scaled to 8 bits
//   as v * 255 / 63 rounded (63 -> 255, 32 -> 130); values over 63 count as 63.
// - Animator Pro's (magic 0x9500 at offset 4, 8 bits per pixel): a 64-byte header, then blocks of a
//   32-bit size and a 16-bit type: type 0 holds a version word and 256 entries of 8-bit red, green,
//   blue; type 1 the pixels. Without a palette block the indexes are grey levels.
// The data-size field is not relied on: the pixels must be there. A broken or cut-off file throws
// EInvalidGraphic "CEL image is not valid (<reason>)"; a size over CheckSourceSize throws
// EOutOfResources before anything is allocated. out is left as it was when anything fails.
void DecodeCel(const uint8_t* data, size_t size, TBitmap& out);

class TPictureRows;
// The Animator file at path read a row at a time where its rows lie, giving DecodeCel's rows and errors.
std::unique_ptr<TPictureRows> OpenCelRows(const std::string& path);
