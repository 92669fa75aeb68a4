#pragma once
// TIFF reading through libtiff.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "raster/raster.h"

// Replaces out with the first image (directory) of the TIFF file held in data as a pf24bit raster,
// turned upright by the file's Orientation tag; later pages are not read. Every layout libtiff
// decodes is read: strips or tiles, samples contiguous or in separate planes, 1 to 32 bits a sample
// as unsigned or signed integers, 16-, 24-, 32- and 64-bit IEEE floats, with any codec the library
// has. Colour models:
// - grey (min-is-black or min-is-white), RGB, palette, CMYK (4 inks);
// - CIE L*a*b* and ICC L*a*b*, converted to sRGB from the file's white point (D50 when it gives none);
// - YCbCr, new-style JPEG (decoded to RGB by libjpeg), old-style JPEG and LogLuv through libtiff's
//   RGBA conversion.
// Integer samples are scaled from their full range (signed ones from their most negative to their
// most positive value), floats from SMinSampleValue..SMaxSampleValue when the file gives them, else
// 0..1, clamped. The first extra sample is the alpha (premultiplied when the file says so; an
// unspecified one is taken as plain alpha) and the picture is put on white. out becomes the new raster
// entirely, transparency off. libtiff prints nothing: a broken or cut-off file throws EInvalidGraphic
// "TIFF image is not valid (<libtiff's first error>)", a layout it cannot decode "TIFF image is not
// valid (<what>)"; a declared size over the pixel limit, or a buffer the file asks for over the
// reader's limit, throws EOutOfResources before the memory is taken. out is left as it was when
// anything fails. Safe to call from several threads at once.
void DecodeTiff(const uint8_t* data, size_t size, TBitmap& out);

class TPictureRows;

// The TIFF file at path read a strip, or a row of tiles, at a time, giving the rows DecodeTiff gives
// before it turns them upright: Orientation() is the file's Orientation tag, to be applied by the
// caller whether or not the request asked for it, as DecodeTiff always applies it. What it holds is a
// strip or a row of tiles, decoded and converted (HeldBytes()); the images DecodeTiff reads through
// libtiff's RGBA conversion (YCbCr not coded as new-style JPEG, old-style JPEG, LogLuv and the other
// colour models it does not convert itself) are converted by it a strip or a row of tiles at a time
// too. Errors as DecodeTiff's, at the band where the data fails.
std::unique_ptr<TPictureRows> OpenTiffRows(const std::string& path);
// The same for the TIFF preview of the binary EPS file at path, with DecodeEps's errors.
std::unique_ptr<TPictureRows> OpenEpsRows(const std::string& path);
