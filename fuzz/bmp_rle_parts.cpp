// A run-length row decoded in parts, each going on from where the last stopped (and now and then a
// part again, from the row's start), gives the whole row's pixels: whatever the codes.
// Input: a byte choosing RLE8 or RLE4, two bytes of width, a byte seeding the cuts, then the codes.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "formats/bmp/bmp.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint32_t bits = (data[0] & 1) ? 4 : 8;
  const int width = 1 + ((data[1] << 8 | data[2]) % 4096);
  uint32_t seed = data[3] | 1u;
  const uint8_t* codes = data + 4;
  const size_t count = size - 4;
  // Fewer colours than the codes can name, so that the guard on the index is fuzzed too.
  std::vector<TPaletteEntry> table(bits == 8 ? 200 : 12);
  for (size_t i = 0; i < table.size(); ++i) {
    table[i].Blue = uint8_t(i), table[i].Green = uint8_t(i * 7), table[i].Red = uint8_t(i * 13);
  }
  const uint32_t start = uint32_t(data[0] >> 1) % 8;
  std::vector<uint8_t> whole(size_t(width) * 3), parts(size_t(width) * 3);
  DecodeRleRow(codes, count, start, bits, table, width, whole.data());
  TRleCursor cursor{0, start};
  int x0 = 0, previous = 0;
  while (x0 < width) {
    seed = seed * 1103515245u + 12345u;
    const int x1 = std::min(width, x0 + 1 + int((seed >> 16) % 300));
    DecodeRleRowPart(codes, count, bits, table, width, x0, x1, parts.data() + size_t(x0) * 3, cursor);
    if ((seed >> 8) % 4 == 0 && x0 > 0) {
      // The part before again, from the row's start, then this one again from there.
      std::vector<uint8_t> again(size_t(x0 - previous) * 3);
      TRleCursor fresh{0, start};
      DecodeRleRowPart(codes, count, bits, table, width, previous, x0, again.data(), fresh);
      FUZZ_CHECK(std::memcmp(again.data(), whole.data() + size_t(previous) * 3, again.size()) == 0);
      cursor = fresh;
      DecodeRleRowPart(codes, count, bits, table, width, x0, x1, parts.data() + size_t(x0) * 3, cursor);
    }
    previous = x0;
    x0 = x1;
  }
  FUZZ_CHECK(parts == whole);
  return 0;
}
