#pragma once
// WebP reading: lossy pictures' colour through libwebp's incremental decoder, a block of the file at
// a time, and their alpha plane by rows here; lossless ones (a still picture's VP8L stream, an
// animation's lossless first frame, found by libwebpdemux) by our own row decoder, which keeps a
// window of the picture, not the picture (as it does for a lossy picture's lossless alpha plane).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "formats/picture_rows.h"
#include "raster/raster.h"

// Replaces out with the WebP file held in data: pf24bit, transparency off. A file whose header
// says it has alpha (its VP8X flag, or a lossless stream's alpha bit) is composited on white; an
// animation gives its first frame on its canvas, white around it. Errors: EInvalidGraphic "WEBP
// image is not valid (<reason>)", among them "(the data ends before the picture does)"; a size
// over kMaxSourcePixels and lack of memory throw EOutOfResources, before anything of the picture is
// decoded.
void DecodeWebp(const uint8_t* data, size_t size, TBitmap& out);

// The same picture by rows, the file read a block at a time: the rows DecodeWebp gives, and its
// errors at the row where it would fail. HeldBytes() is what the decoder keeps besides the rows (a
// lossless picture's window of back references, transform images and code tables; the same for a
// lossy picture's lossless alpha plane, two rows for a raw one; an animation's file).
std::unique_ptr<TPictureRows> OpenWebpRows(const std::string& path);
// The same over data held by the caller (kept alive by it), fed block bytes at a time (tests).
std::unique_ptr<TPictureRows> OpenWebpRowsInMemory(const uint8_t* data, size_t size, size_t block);
