#pragma once
// BMP file reading and writing. TBitmap::LoadFromFile/SaveToFile and the byte variants use these.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "raster/raster.h"

class TCancelFlag;

// Where a BMP file keeps its pixels and how they are laid out, as the reader finds them.
struct TBmpLayout {
  int width = 0;
  int height = 0;             // rows, whichever way they are stored
  bool topDown = false;       // rows stored top row first
  bool rle = false;           // run-length data (bits 4 or 8), always bottom row first
  uint32_t bits = 0;
  TPixelFormat format = TPixelFormat::pfDevice;  // of the raster the rows make (not for rle)
  bool bitFields = false;     // masks come from the file
  TBitMasks masks;
  std::vector<TPaletteEntry> table;  // indexed layouts
  const uint8_t* pixels = nullptr;   // first stored row; rows past dataSize are missing (zero)
  size_t pixelOffset = 0;            // where pixels is in the file
  size_t dataSize = 0;
  uint64_t rowBytes = 0;
  bool os2 = false;
  int32_t xPelsPerMeter = 0;
  int32_t yPelsPerMeter = 0;
};

// Checks the headers of a BMP file of size > 0 bytes and finds its pixels; throws what ReadBmp
// throws for a broken file (the pixels themselves are not looked at). Only the headers, masks and
// colour table are read: data may hold just the file's first BmpHeadBytes(headerSize) bytes, size
// being the whole file's.
TBmpLayout ParseBmp(const uint8_t* data, size_t size);
// Whether every pixel of a stored row of 1, 4 or 8 bits names one of the table's colours.
bool RowIndexesInTable(const uint8_t* row, int width, int bits, size_t colours);
// The bytes ParseBmp may read of a file whose info header (at offset 14) has headerSize bytes.
inline uint64_t BmpHeadBytes(uint32_t headerSize) { return 14 + uint64_t(headerSize) + 12 + 256 * 4; }

// Where a row of run-length data starts: its first code's offset in the data, the column its first
// pixel goes to, and the offset just past the code that leaves it.
struct TRleRowStart {
  uint32_t row;  // counted from the bottom
  uint32_t x;
  uint64_t pos;
  uint64_t end;
};
// The data's n bytes at pos, or null when the data ends first.
using TRleBytes = std::function<const uint8_t*(uint64_t pos, size_t n)>;
// Reads RLE8 (bits 8) or RLE4 (bits 4) data once, refusing it as the decoder does (an index the
// table's colours lack, a run past the top, a delta past the edge, no end mark), and gives where each
// row it enters starts, bottom row first. Rows not listed hold no pixels: they stay zero. The work
// and the list grow with the data, never with the picture's claimed size.
std::vector<TRleRowStart> ScanRle(const TRleBytes& bytes, uint32_t bits, size_t colours, int width, int height);
// Decodes the codes of one row (codes: the start's pos to its end) into out, width 24-bit pixels that
// hold zero where the row has none.
void DecodeRleRow(const uint8_t* codes, size_t size, uint32_t x, uint32_t bits,
                  const std::vector<TPaletteEntry>& table, int width, uint8_t* out);
// Where decoding a row's codes stopped, for its next part: the code to read next, at a code's start,
// and the column it paints first. A row's decoding starts at its first code and column.
struct TRleCursor {
  size_t pos = 0;
  uint32_t x = 0;
};
// Pixels x0 <= x < x1 of a row (out: x1 - x0 24-bit pixels, zero where the row has none), decoded from
// the cursor, which must lie at or before x0 (a cursor past it has to start over from the row's
// start). The cursor is left where the next part, from x1 on, goes on: the codes of a row read part
// after part are walked once.
void DecodeRleRowPart(const uint8_t* codes, size_t size, uint32_t bits, const std::vector<TPaletteEntry>& table,
                      int width, int x0, int x1, uint8_t* out, TRleCursor& cursor);

// Replaces bmp's size, format and pixels with the BMP file held in data (transparency kept).
// Zero bytes give an empty raster. Throws EInvalidGraphic/EOutOfResources with the user's message.
void ReadBmp(TBitmap& bmp, const uint8_t* data, size_t size);

// The BMP file of bmp: a raster still holding a run-length file's bytes writes them unchanged;
// an empty raster writes nothing (0 bytes).
std::vector<uint8_t> WriteBmp(const TBitmap& bmp);

// Writes the same bytes as WriteBmp safely to path (temporary file renamed over it), streaming the
// rows from the raster. "Cannot create file ..." on failure; ECancelled at the next write once cancel
// is set (the previous file then stays).
void WriteBmpFile(const TBitmap& bmp, const std::string& path, const TCancelFlag* cancel = nullptr);
