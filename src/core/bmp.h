#pragma once
// BMP file reading and writing. TBitmap::LoadFromFile/SaveToFile and the byte variants use these.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/raster.h"

// Replaces bmp's size, format and pixels with the BMP file held in data (transparency kept).
// Zero bytes give an empty raster. Throws EInvalidGraphic/EOutOfResources with the user's message.
void ReadBmp(TBitmap& bmp, const uint8_t* data, size_t size);

// The BMP file of bmp: a raster still holding a run-length file's bytes writes them unchanged;
// an empty raster writes nothing (0 bytes).
std::vector<uint8_t> WriteBmp(const TBitmap& bmp);
