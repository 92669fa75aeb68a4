#pragma once
// WebP reading through libwebp: still pictures, lossy and lossless, and an animation's first frame
// (found by libwebpdemux), decoded incrementally a block of the file at a time.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "formats/picture_rows.h"
#include "raster/raster.h"

// The most pixels a lossless picture (or an animation's lossless first frame) may have. libwebp
// keeps a lossless picture whole in its own memory, 4 bytes a pixel, for the back references,
// out of the caller's reach; and a lossless stream of a few hundred bytes can describe a picture
// of any size (codes of a single symbol take no bits). 2^25 pixels (8192 x 4096) keep such a file
// under 300 MB: 128 MiB held by libwebp, at most as much again of rows decoded ahead.
constexpr uint64_t kMaxWebpLosslessPixels = uint64_t(1) << 25;

// Replaces out with the WebP file held in data: pf24bit, transparency off. A file whose header
// says it has alpha (its VP8X flag, or a lossless stream's alpha bit) is composited on white; an
// animation gives its first frame on its canvas, white around it. Errors: EInvalidGraphic "WEBP
// image is not valid (<reason>)", among them "(the data ends before the picture does)"; a size
// over kMaxSourcePixels, a lossless picture over kMaxWebpLosslessPixels and lack of memory throw
// EOutOfResources, before anything of the picture is decoded.
void DecodeWebp(const uint8_t* data, size_t size, TBitmap& out);

// The same picture by rows, the file read a block at a time: the rows DecodeWebp gives, and its
// errors at the row where it would fail. HeldBytes() is what libwebp keeps besides the rows (a
// lossless picture's copy, a lossy picture's alpha plane, an animation's file).
std::unique_ptr<TPictureRows> OpenWebpRows(const std::string& path);
// The same over data held by the caller (kept alive by it), fed block bytes at a time (tests).
std::unique_ptr<TPictureRows> OpenWebpRowsInMemory(const uint8_t* data, size_t size, size_t block);
