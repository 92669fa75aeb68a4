#pragma once
// A colour JPEG read at an eighth of its size for a sheet's cell. At that scale each 8 x 8 block of
// the picture gives one pixel from its DC term alone (two by two for chroma sampled at half size),
// so the decoder only has to find where each block ends: it skips the luma blocks' other terms
// several codes at a time instead of decoding them. The pixels are those libjpeg gives at 1/8, to
// the bit.
//
// Only plain files are read this way: baseline Huffman-coded, 8 bits, YCbCr in one interleaved scan,
// chroma sampled once per MCU and luma at most 2 x 2. Anything the fast decoder does not expect in
// the data (a bad code, data that ends early, a restart marker out of place, anything but the end of
// the image after the scan) hands the file over to libjpeg's reader from the row being decoded on,
// so such files give exactly the rows, and fail exactly where, libjpeg's reader does.
#include <memory>
#include <string>

#include "formats/jpeg/jpeg_image.h"

// The most a file may hold to be read this way (it is held whole while it is read).
constexpr uint64_t kMaxEighthJpegFileBytes = uint64_t(32) << 20;

// The rows of the file at path at an eighth of its size, or null when it is not a file this reader
// takes. fallback is libjpeg's reader of the same file at the same scale, not begun; it is used as
// described above, and its orientation is the rows' orientation.
std::unique_ptr<TPictureRows> OpenJpegEighthRows(const std::string& path, std::unique_ptr<TJpegRows> fallback);
