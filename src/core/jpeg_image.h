#pragma once
// JPEG reading through libjpeg's 6.2 interface.
#include <cstddef>
#include <cstdint>

#include "core/raster.h"

// Replaces out with the JPEG file held in data, decoded at full size with the accurate integer
// transform and smooth chroma upsampling:
// - colour (YCbCr or RGB) files give pf24bit, decoded straight into the raster's rows;
// - greyscale files give pf8bit with 236 grey levels (error-diffused), as the reference decoder did;
// - CMYK and YCCK files give pf24bit (Adobe's inverted CMYK recognised by its marker).
// out becomes the new raster entirely, transparency off. A broken or cut-off file throws EInvalidGraphic
// "JPEG error #%d" (the library's message code); a size no raster can hold throws EOutOfResources. out is
// left as it was when anything fails.
void DecodeJpeg(const uint8_t* data, size_t size, TBitmap& out);
