// A strip decoded as its coded bytes are read gives, up to where it stops, the rows libtiff gives
// reading the same strip a row at a time: never a row libtiff refuses or decodes otherwise.
// Input: a byte of layout (bit 0: LZW or Deflate; bit 1: 16-bit samples; bit 2: differences; bit 3:
// three samples a pixel), a byte of width, a byte of rows, a byte of the bytes read at a time, then the
// strip's coded bytes.
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "formats/tiff/tiff_strip_stream.h"
#include "fuzz_support.h"

namespace {

struct TMemory {
  std::vector<uint8_t> bytes;
  uint64_t pos = 0;
};

tmsize_t ReadMemory(thandle_t h, void* out, tmsize_t n) {
  TMemory* m = static_cast<TMemory*>(h);
  if (n <= 0 || m->pos >= m->bytes.size()) return 0;
  const size_t k = size_t(std::min<uint64_t>(uint64_t(n), m->bytes.size() - m->pos));
  std::memcpy(out, m->bytes.data() + m->pos, k);
  m->pos += k;
  return tmsize_t(k);
}
tmsize_t WriteNothing(thandle_t, void*, tmsize_t) { return 0; }
toff_t SeekMemory(thandle_t h, toff_t offset, int whence) {
  TMemory* m = static_cast<TMemory*>(h);
  if (whence == SEEK_SET)
    m->pos = offset;
  else if (whence == SEEK_CUR)
    m->pos += offset;
  else
    m->pos = m->bytes.size() + offset;
  return m->pos;
}
int CloseNothing(thandle_t) { return 0; }
toff_t MemorySize(thandle_t h) { return static_cast<TMemory*>(h)->bytes.size(); }
int MapNothing(thandle_t, void**, toff_t*) { return 0; }
void UnmapNothing(thandle_t, void*, toff_t) {}

void Put(std::vector<uint8_t>& b, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const bool lzw = (data[0] & 1) == 0;
  const uint32_t bits = (data[0] & 2) ? 16 : 8;
  const bool differences = (data[0] & 4) != 0;
  const uint32_t spp = (data[0] & 8) ? 3 : 1;
  // Two rows at least: libtiff decodes a strip of one whole, with libdeflate (so it is not streamed).
  const uint32_t width = 1 + data[1] % 64, rows = 2 + data[2] % 31;
  const size_t block = 1 + data[3];
  const uint8_t* coded = data + 4;
  const size_t codedSize = size - 4;

  // A little-endian TIFF of one strip holding the coded bytes.
  TMemory file;
  std::vector<uint8_t>& t = file.bytes;
  t = {'I', 'I', 42, 0};
  Put(t, 8, 4);
  const uint32_t entries = 11, ifdEnd = 8 + 2 + entries * 12 + 4, stripAt = ifdEnd + 8;
  Put(t, entries, 2);
  auto entry = [&](uint32_t tag, uint32_t type, uint32_t count, uint32_t value) {
    Put(t, tag, 2), Put(t, type, 2), Put(t, count, 4), Put(t, value, type == 3 && count == 1 ? 2 : 4);
    if (type == 3 && count == 1) Put(t, 0, 2);
  };
  entry(256, 4, 1, width);
  entry(257, 4, 1, rows);
  if (spp == 1)
    entry(258, 3, 1, bits);
  else
    entry(258, 3, 3, ifdEnd);
  entry(259, 3, 1, lzw ? COMPRESSION_LZW : COMPRESSION_ADOBE_DEFLATE);
  entry(262, 3, 1, spp == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
  entry(273, 4, 1, stripAt);
  entry(277, 3, 1, spp);
  entry(278, 4, 1, rows);
  entry(279, 4, 1, uint32_t(codedSize));
  entry(284, 3, 1, PLANARCONFIG_CONTIG);
  entry(317, 3, 1, differences ? PREDICTOR_HORIZONTAL : PREDICTOR_NONE);
  Put(t, 0, 4);
  for (int i = 0; i < 3; ++i) Put(t, bits, 2);
  Put(t, 0, 2);
  t.insert(t.end(), coded, coded + codedSize);

  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
  TIFF* tif = TIFFClientOpen("strip", "rm", &file, ReadMemory, WriteNothing, SeekMemory, CloseNothing, MemorySize,
                             MapNothing, UnmapNothing);
  if (!tif) return 0;
  const size_t rowBytes = size_t(width) * spp * bits / 8;
  FUZZ_CHECK(TIFFScanlineSize64(tif) == rowBytes);
  std::vector<uint8_t> theirs(rowBytes), ours(rowBytes);
  TStripStream stream(
      lzw ? TStripStream::TCodec::Lzw : TStripStream::TCodec::Deflate,
      [&](uint64_t at, uint8_t* out, size_t n) -> size_t {
        if (at >= t.size()) return 0;
        n = std::min<size_t>(n, t.size() - size_t(at));
        std::memcpy(out, t.data() + at, n);
        return n;
      },
      stripAt, codedSize, rowBytes, differences ? int(bits) : 0, int(spp), block);
  for (uint32_t y = 0; y < rows; ++y) {
    const bool libtiff = TIFFReadScanline(tif, theirs.data(), y, 0) >= 0;
    if (!stream.NextRow(ours.data())) break;  // the rest is libtiff's
    FUZZ_CHECK(libtiff);
    FUZZ_CHECK(ours == theirs);
  }
  TIFFClose(tif);
  return 0;
}
