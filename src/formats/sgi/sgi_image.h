#pragma once
// SGI (Iris) image reading.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "raster/raster.h"

// Replaces out with the SGI image held in data as a pf24bit raster; out becomes the new raster
// entirely, transparency off. Read: verbatim and run-length storage, 1 or 2 bytes a sample (16-bit
// samples rounded to 8 bits), dimension 1 (one row), 2 (grey) and 3 with 1 to 4 channels: grey, grey
// and alpha, RGB, RGBA; alpha is laid on white. The minimum and maximum pixel values of the header are
// not used, as other readers do not use them. A run-length row ending before its last pixel leaves the
// rest black (or clear). A broken or cut-off file, a row whose runs pass its end and an offset or length
// table pointing outside the file throw EInvalidGraphic "SGI image is not valid (<reason>)"; colour-map
// files (the obsolete dithered, screen and map kinds) are refused the same way. A size over the source
// limit throws EOutOfResources before anything is allocated. out is left as it was when anything fails.
void DecodeSgi(const uint8_t* data, size_t size, TBitmap& out);

class TPictureRows;
// The SGI image at path read a row at a time where its rows lie (a run-length file's tables are
// kept), giving DecodeSgi's rows and errors.
std::unique_ptr<TPictureRows> OpenSgiRows(const std::string& path);
