#pragma once
// Photoshop reading: the merged composite image that follows the file's sections, not its layers.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "raster/raster.h"

// Replaces out with the merged composite of the Photoshop file held in data (version 1, and the large
// document format, version 2) as a pf24bit raster of the file's size; out becomes the new raster
// entirely. Colour modes: bitmap (1 bit, set bits black), greyscale and duotone (read as its grey
// picture), indexed (the 256-entry table of the colour mode data), RGB, and CMYK (ink stored inverted,
// converted without a colour profile: each of red, green and blue is the paper left by its ink times
// that left by black); 8 or 16 bits a channel (16-bit samples rounded to 8 bits); raw or PackBits
// rows. Channels beyond the colour ones are ignored, except that the first of them is the composite's
// transparency when the layer section says so (a negative layer count). That composite is stored
// already matted on white, so a pixel shows its stored colour; a channel darker than the white its
// transparency leaves (which matting cannot give, as some writers store the colour unmatted) is
// raised to that white, and a fully transparent pixel is white.
// A broken or cut-off file, or a section reaching past the file's end, throws EInvalidGraphic
// "PSD image is not valid (<reason>)", as does an unsupported mode or depth; a size over the source
// limit throws EOutOfResources before anything is allocated. out is left as it was when anything fails.
void DecodePsd(const uint8_t* data, size_t size, TBitmap& out);

class TPictureRows;
// The Photoshop file at path read a row at a time, each channel's rows read on where they lie (a
// run-length file's row table is kept), giving DecodePsd's rows and errors.
std::unique_ptr<TPictureRows> OpenPsdRows(const std::string& path);
