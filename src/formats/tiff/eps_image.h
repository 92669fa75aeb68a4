#pragma once
// EPS files through their TIFF preview.
#include <cstddef>
#include <cstdint>

#include "raster/raster.h"

// Replaces out with the TIFF preview of the binary EPS file held in data (a header starting with
// C5 D0 D3 C6 that gives where the PostScript and the previews lie), read as DecodeTiff reads a TIFF.
// The PostScript itself is never interpreted: a plain PostScript file, or a binary one whose TIFF
// preview is missing, throws EInvalidGraphic "EPS image has no TIFF preview"; a header that is cut
// short or places the preview outside the file throws "EPS image is not valid (<why>)".
void DecodeEps(const uint8_t* data, size_t size, TBitmap& out);

// The binary header's size.
constexpr size_t kEpsHeaderSize = 30;
// Where the TIFF preview lies in a binary EPS file of fileSize bytes, from its first headSize bytes
// (at least kEpsHeaderSize, or the whole file); throws DecodeEps's errors.
void FindEpsPreview(const uint8_t* head, size_t headSize, uint64_t fileSize, uint64_t* offset, uint64_t* length);
