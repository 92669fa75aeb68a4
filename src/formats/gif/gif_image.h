#pragma once
// GIF reading through giflib.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "formats/picture_rows.h"
#include "raster/raster.h"

// Replaces out with the first frame of the GIF file held in data, drawn onto a pf24bit raster of the
// GIF's logical screen size (the frame's own extent when the screen size is 0). The screen is first
// filled with the GIF's background colour, white when the file has no global colour table holding
// it; the frame's pixels of its transparent index are white, as every transparent pixel is put on
// white, and pixels outside its colour table leave the background showing. Later frames are not read.
// out becomes the new raster entirely, transparency off. A broken or cut-off file throws EInvalidGraphic "GIF image is not valid (<reason>)"; a size no
// raster can hold throws EOutOfResources. out is left as it was when anything fails.
void DecodeGif(const uint8_t* data, size_t size, TBitmap& out);

// The GIF file at path read a row at a time, streaming it: the rows and errors of DecodeGif for the
// same bytes, an error thrown when the first row needing the frame's missing data is asked for
// (Finish() reads the frame's lines no row showed). An interlaced frame's first three passes (its
// even lines) are read at the first row showing the frame and held, a byte a pixel (HeldBytes), each
// as its data comes, up to evenHeldMax bytes; its last pass, the odd lines, is read in order as they
// are asked for. Above that, each of the first three passes has a reader of its own, which reads
// through the passes before it and then gives its lines as they are asked for: nothing is held.
constexpr uint64_t kGifEvenHeldMax = uint64_t(16) << 20;
std::unique_ptr<TPictureRows> OpenGifRows(const std::string& path);
std::unique_ptr<TPictureRows> OpenGifRows(const std::string& path, uint64_t evenHeldMax);
