#include "formats/tiff/eps_image.h"

#include "formats/tiff/tiff_image.h"

namespace {

uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

void FindEpsPreview(const uint8_t* data, size_t headSize, uint64_t size, uint64_t* offset, uint64_t* length) {
  // The binary header: the magic number, then offset and length of the PostScript, of a WMF preview
  // and of a TIFF preview, and a checksum, 30 bytes in all.
  static const uint8_t kMagic[4] = {0xC5, 0xD0, 0xD3, 0xC6};
  if (size < 4 || data[0] != kMagic[0] || data[1] != kMagic[1] || data[2] != kMagic[2] ||
      data[3] != kMagic[3]) {
    if (size >= 2 && data[0] == '%' && data[1] == '!') throw EInvalidGraphic("EPS image has no TIFF preview");
    throw EInvalidGraphic("EPS image is not valid");
  }
  if (size < kEpsHeaderSize || headSize < kEpsHeaderSize)
    throw EInvalidGraphic("EPS image is not valid (the header is cut short)");
  const uint32_t at = Le32(data + 20), bytes = Le32(data + 24);
  if (at == 0 || bytes == 0) throw EInvalidGraphic("EPS image has no TIFF preview");
  if (at < kEpsHeaderSize || uint64_t(at) + bytes > size)
    throw EInvalidGraphic("EPS image is not valid (the TIFF preview lies outside the file)");
  *offset = at;
  *length = bytes;
}

void DecodeEps(const uint8_t* data, size_t size, TBitmap& out) {
  uint64_t offset = 0, length = 0;
  FindEpsPreview(data, size, size, &offset, &length);
  DecodeTiff(data + offset, size_t(length), out);
}
