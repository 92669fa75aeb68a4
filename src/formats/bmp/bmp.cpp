#include "formats/bmp/bmp.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/fileio.h"

// Reader rules beyond the bare layout, chosen so that no file can make us invent a picture, read out
// of bounds or allocate without a bound:
// - a fixed-size structure (file header, info header, bit masks, colour table) cut short by the end
//   of the file is a "Stream read error"; missing pixel data is not an error, those pixels stay zero;
// - the data offset is honoured when it points past the colour table and inside the file (files may
//   leave a gap there); otherwise the pixels are read right after the table. A core header has no
//   colour count: a data offset inside its full-size table marks a shorter table ending there;
// - indexed pixels naming a colour the table lacks, and run-length data that runs past the image or
//   past the end of the data, are refused; runs past a row's end are cut at the end (writers pad
//   rows, some to whole pairs of pixels, some to the stored row's four bytes).

namespace {

constexpr size_t kFileHeaderSize = 14;
constexpr uint32_t kCoreHeaderSize = 12;  // OS/2: 16-bit width and height, 3-byte colour entries
constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint32_t kMaskedHeaderSize = 52;  // the shortest info header carrying its own masks

enum : uint32_t { kBiRgb = 0, kBiRle8 = 1, kBiRle4 = 2, kBiBitFields = 3 };

[[noreturn]] void NotValid() { throw EInvalidGraphic("Bitmap image is not valid"); }
[[noreturn]] void ReadError() { throw EInvalidGraphic("Stream read error"); }

uint16_t GetLE16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t GetLE32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void PutLE16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
void PutLE32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// The header fields the reader needs, whichever header the file carries.
struct THeader {
  bool os2 = false;
  int64_t width = 0;
  int64_t height = 0;  // negative: rows stored top row first
  uint32_t planes = 0;
  uint32_t bits = 0;
  uint32_t compression = kBiRgb;
  uint32_t sizeImage = 0;
  int32_t xPelsPerMeter = 0;
  int32_t yPelsPerMeter = 0;
  uint32_t clrUsed = 0;
  TBitMasks masks;
};

// A mask PixelColor can expand: one run of set bits inside the pixel.
bool UsableMask(uint32_t mask, uint32_t bits) {
  if (mask == 0) return false;
  if (bits < 32 && (mask >> bits) != 0) return false;
  uint32_t low = mask & (~mask + 1);  // lowest set bit
  uint32_t run = mask + low;          // carries out of a contiguous run
  return (run & mask) == 0;
}

}  // namespace

bool RowIndexesInTable(const uint8_t* row, int width, int bits, size_t colours) {
  for (int x = 0; x < width; ++x) {
    unsigned index = bits == 8   ? row[x]
                     : bits == 4 ? (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15u
                                 : (row[x >> 3] >> (7 - (x & 7))) & 1u;
    if (index >= colours) return false;
  }
  return true;
}

namespace {

// Whether every pixel names a colour of the table. Only rows first..end-1 came from the file; the
// others hold index 0, so a tall claim with little data behind it is not scanned pixel by pixel.
bool IndexesInTable(const TBitmap& bmp, int first, int end) {
  size_t colours = bmp.Palette().size();
  int bits = bmp.BitCount();
  if (colours >= (size_t(1) << bits)) return true;
  if (colours == 0 && end - first < bmp.Height()) return false;
  for (int y = first; y < end; ++y)
    if (!RowIndexesInTable(bmp.Row(y), bmp.Width(), bits, colours)) return false;
  return true;
}

TPixelFormat FormatOf(const THeader& h) {
  switch (h.bits) {
    case 1:
      return TPixelFormat::pf1bit;
    case 4:
      return TPixelFormat::pf4bit;
    case 8:
      return TPixelFormat::pf8bit;
    case 16:
      if (h.compression != kBiBitFields) return TPixelFormat::pf15bit;
      return h.masks.Green == 0x7E0 ? TPixelFormat::pf16bit : TPixelFormat::pfCustom;
    case 24:
      return TPixelFormat::pf24bit;
    default:
      return h.compression == kBiBitFields ? TPixelFormat::pfCustom : TPixelFormat::pf32bit;
  }
}

}  // namespace

std::vector<TRleRowStart> ScanRle(const TRleBytes& bytes, uint32_t bits, size_t colours, int width, int height) {
  std::vector<TRleRowStart> rows;
  int64_t x = 0, y = 0;  // y counts from the bottom row; x stops at the row's end
  uint64_t pos = 0;
  rows.push_back({0, 0, 0, 0});
  auto leave = [&] {
    if (rows.back().end == 0) rows.back().end = pos;  // the row entered last is still open
  };
  auto enter = [&] {
    if (y < height) rows.push_back({uint32_t(y), uint32_t(x), pos, 0});
  };
  auto index = [&](unsigned i) {
    if (i >= colours) NotValid();
  };
  // A run or literal must start inside the image; past the top there is no row to cut it to.
  auto room = [&] {
    if (y >= height) NotValid();
  };
  for (;;) {
    const uint8_t* p = bytes(pos, 2);
    if (!p) NotValid();  // the data ends without its end-of-bitmap mark
    const unsigned count = p[0], value = p[1];
    pos += 2;
    if (count > 0) {  // a run of count pixels; those past the row's end are dropped but checked
      room();
      if (bits == 8) {
        index(value);
      } else {
        index(value >> 4);
        if (count > 1) index(value & 15u);
      }
      x = std::min<int64_t>(width, x + count);
      continue;
    }
    if (value == 0) {  // end of row
      leave();
      x = 0;
      ++y;
      enter();
    } else if (value == 1) {  // end of bitmap
      leave();
      return rows;
    } else if (value == 2) {  // move right and up
      const uint8_t* d = bytes(pos, 2);
      if (!d) NotValid();
      const unsigned dx = d[0], dy = d[1];
      pos += 2;
      if (x + dx > width || y + dy > height) NotValid();
      x += dx;
      if (dy > 0) {
        leave();
        y += dy;
        enter();
      }
    } else {  // value literal pixels, padded to a 16-bit boundary
      const size_t n = bits == 8 ? value : (value + 1) / 2;
      const size_t padded = (n + 1) & ~size_t(1);
      const uint8_t* lit = bytes(pos, padded);
      if (!lit) NotValid();
      room();
      for (unsigned i = 0; i < value; ++i) index(bits == 8 ? lit[i] : (i & 1) ? lit[i / 2] & 15u : lit[i / 2] >> 4);
      x = std::min<int64_t>(width, x + value);
      pos += padded;
    }
  }
}

void DecodeRleRow(const uint8_t* codes, size_t size, uint32_t x, uint32_t bits,
                  const std::vector<TPaletteEntry>& table, int width, uint8_t* out) {
  TRleCursor cursor{0, x};
  DecodeRleRowPart(codes, size, bits, table, width, 0, width, out, cursor);
}

void DecodeRleRowPart(const uint8_t* codes, size_t size, uint32_t bits, const std::vector<TPaletteEntry>& table,
                      int width, int x0, int x1, uint8_t* out, TRleCursor& cursor) {
  std::memset(out, 0, size_t(x1 - x0) * 3);
  const uint32_t w = uint32_t(width), lo = uint32_t(x0), hi = uint32_t(x1);
  uint32_t x = std::min(cursor.x, w);
  size_t pos = cursor.pos;
  // The codes were checked by ScanRle; the guards only keep a file changed since then in bounds.
  // A run or literal of n pixels from x, index(i) naming pixel x + i's colour: painted where it lies in
  // the part.
  auto paint = [&](unsigned n, auto index) {
    const uint32_t first = std::max(x, lo), last = std::min(x + n, hi);
    for (uint32_t at = first; at < last; ++at) {
      const unsigned i = index(at - x);
      if (i < table.size()) {
        const TPaletteEntry& e = table[i];
        uint8_t* p = out + size_t(at - lo) * 3;
        p[0] = e.Blue;
        p[1] = e.Green;
        p[2] = e.Red;
      }
    }
    x += n;
  };
  while (pos + 2 <= size && x < hi) {
    const size_t code = pos;
    const uint32_t from = x;
    const unsigned count = codes[pos], value = codes[pos + 1];
    pos += 2;
    if (count > 0) {
      paint(std::min<unsigned>(count, w - x),
            [&](unsigned i) { return bits == 8 ? value : (i & 1) ? value & 15u : value >> 4; });
    } else if (value == 2) {
      if (pos + 2 > size || codes[pos + 1] > 0 || x + codes[pos] > w) {  // up: the row ends
        pos = code;
        break;
      }
      x += codes[pos];
      pos += 2;
    } else if (value >= 3) {
      const size_t bytes = bits == 8 ? value : (value + 1) / 2;
      if (pos + bytes > size) {
        pos = code;
        break;
      }
      const uint8_t* lit = codes + pos;
      paint(std::min<unsigned>(value, w - x),
            [&](unsigned i) { return bits == 8 ? unsigned(lit[i]) : (i & 1) ? lit[i / 2] & 15u : lit[i / 2] >> 4u; });
      pos += (bytes + 1) & ~size_t(1);
    } else {
      pos = code;  // end of row or of bitmap: every later part stops here too
      break;
    }
    // A code that reaches past the part is the next part's first.
    if (x > hi) {
      pos = code, x = from;
      break;
    }
  }
  cursor = {pos, x};
}

TBmpLayout ParseBmp(const uint8_t* data, size_t size) {
  TBmpLayout L;
  // File header.
  if (size < kFileHeaderSize + 4) ReadError();
  if (data[0] != 'B' || data[1] != 'M') NotValid();
  uint32_t offBits = GetLE32(data + 10);

  // Info or core header.
  THeader h;
  const uint8_t* p = data + kFileHeaderSize;
  uint32_t headerSize = GetLE32(p);
  if (headerSize != kCoreHeaderSize && headerSize < kInfoHeaderSize) NotValid();
  if (uint64_t(headerSize) > size - kFileHeaderSize) ReadError();
  if (headerSize == kCoreHeaderSize) {
    h.os2 = true;
    h.width = GetLE16(p + 4);
    h.height = GetLE16(p + 6);
    h.planes = GetLE16(p + 8);
    h.bits = GetLE16(p + 10);
  } else {
    h.width = int32_t(GetLE32(p + 4));
    h.height = int32_t(GetLE32(p + 8));
    h.planes = GetLE16(p + 12);
    h.bits = GetLE16(p + 14);
    h.compression = GetLE32(p + 16);
    h.sizeImage = GetLE32(p + 20);
    h.xPelsPerMeter = int32_t(GetLE32(p + 24));
    h.yPelsPerMeter = int32_t(GetLE32(p + 28));
    h.clrUsed = GetLE32(p + 32);
  }
  size_t pos = kFileHeaderSize + headerSize;

  if (h.planes != 1) NotValid();
  const uint32_t b = h.bits;
  if (b != 1 && b != 4 && b != 8 && b != 16 && b != 24 && b != 32) NotValid();
  const uint32_t c = h.compression;
  bool rle = c == kBiRle8 || c == kBiRle4;
  if (c > kBiBitFields || (c == kBiRle8 && b != 8) || (c == kBiRle4 && b != 4) ||
      (c == kBiBitFields && b != 16 && b != 32))
    NotValid();
  // Run-length data is always stored bottom row first.
  if (h.width <= 0 || h.height == 0 || (rle && h.height < 0)) NotValid();
  const int64_t height = h.height < 0 ? -h.height : h.height;  // int32 source: no overflow in int64
  if (height > INT32_MAX) throw EOutOfResources();
  CheckSourceSize(h.width, height);

  // Bit masks.
  if (c == kBiBitFields) {
    const uint8_t* m;
    if (headerSize >= kMaskedHeaderSize) {
      m = p + kInfoHeaderSize;
    } else {
      if (size - pos < 12) ReadError();
      m = data + pos;
      pos += 12;
    }
    h.masks = TBitMasks{GetLE32(m), GetLE32(m + 4), GetLE32(m + 8)};
    if (!UsableMask(h.masks.Red, b) || !UsableMask(h.masks.Green, b) || !UsableMask(h.masks.Blue, b))
      NotValid();
  }

  // Colour table: indexed layouts need it; for the others it is only a display hint and is skipped.
  uint32_t maxColours = b <= 8 ? (1u << b) : 256u;
  if (h.clrUsed > maxColours) NotValid();
  uint32_t colours = h.clrUsed ? h.clrUsed : (b <= 8 ? 1u << b : 0u);
  size_t entrySize = h.os2 ? 3 : 4;
  if (h.os2 && offBits > pos && offBits - pos < size_t(colours) * entrySize)
    colours = uint32_t((offBits - pos) / entrySize);  // the pixels start inside the full-size table
  size_t tableBytes = size_t(colours) * entrySize;
  if (size - pos < tableBytes) ReadError();
  if (b <= 8) {
    L.table.resize(colours);
    for (uint32_t i = 0; i < colours; ++i) {
      const uint8_t* e = data + pos + i * entrySize;
      L.table[i] = TPaletteEntry{e[0], e[1], e[2], uint8_t(h.os2 ? 0 : e[3])};
    }
  }
  pos += tableBytes;
  if (offBits > pos && offBits < size) pos = offBits;

  // Pixel data: never more than the file holds.
  uint64_t rowBytes = RowLength(h.width, int(b));
  // Compressed data can be longer than the rows it decodes to: without a size it runs to the end.
  uint64_t wanted = h.sizeImage ? h.sizeImage : rle ? UINT64_MAX : rowBytes * uint64_t(height);
  size_t avail = size - pos;
  L.dataSize = wanted < avail ? size_t(wanted) : avail;
  L.pixels = data + pos;
  L.pixelOffset = pos;
  L.width = int(h.width);
  L.height = int(height);
  L.topDown = h.height < 0;
  L.bits = b;
  L.rle = rle;
  L.rowBytes = rowBytes;
  L.format = rle ? TPixelFormat::pfDevice : FormatOf(h);
  L.masks = h.masks;
  L.bitFields = c == kBiBitFields;
  L.os2 = h.os2;
  L.xPelsPerMeter = h.xPelsPerMeter;
  L.yPelsPerMeter = h.yPelsPerMeter;
  return L;
}

void ReadBmp(TBitmap& bmp, const uint8_t* data, size_t size) {
  TBitmap out;
  if (size > 0) {
    TBmpLayout L = ParseBmp(data, size);
    if (L.rle) {
      // The data is checked before the picture is made: a file whose data is broken or cut short
      // costs no picture, however large a size it claims.
      if (RowLength(L.width, 24) * uint64_t(L.height) > kMaxRasterBytes) throw EOutOfResources();
      const TRleBytes bytes = [&L](uint64_t pos, size_t n) {
        return n <= L.dataSize && pos <= L.dataSize - n ? L.pixels + pos : nullptr;
      };
      const std::vector<TRleRowStart> rows = ScanRle(bytes, L.bits, L.table.size(), L.width, L.height);
      out.Allocate(L.width, L.height, TPixelFormat::pfDevice);
      for (const TRleRowStart& r : rows)
        DecodeRleRow(L.pixels + r.pos, size_t(r.end - r.pos), r.x, L.bits, L.table, L.width,
                     out.Row(L.height - 1 - int(r.row)));
      out.File().rawFile.assign(data, data + size);
    } else {
      out.Allocate(L.width, L.height, L.format, int(L.bits));
      if (L.bits > 8) {
        if (L.bitFields) out.Masks() = L.masks;
      } else {
        out.Palette() = std::move(L.table);
      }
      int64_t filled = 0;
      for (int64_t r = 0; r < L.height; ++r, ++filled) {
        uint64_t at = uint64_t(r) * L.rowBytes;
        if (at >= L.dataSize) break;
        size_t n = size_t(std::min<uint64_t>(L.rowBytes, L.dataSize - at));
        int y = int(L.topDown ? r : L.height - 1 - r);
        std::memcpy(out.Row(y), L.pixels + at, n);
      }
      const int first = int(L.topDown ? 0 : L.height - filled);
      if (L.bits <= 8 && !IndexesInTable(out, first, int(first + filled))) NotValid();
    }
    out.File().os2 = L.os2;
    out.File().xPelsPerMeter = L.xPelsPerMeter;
    out.File().yPelsPerMeter = L.yPelsPerMeter;
  }

  // The transparency settings belong to the target, not to the file.
  out.SetTransparent(bmp.Transparent());
  if (bmp.TransparentColorFixed()) out.SetTransparentColor(bmp.TransparentColor());
  bmp.Swap(out);
  bmp.Changed();
}

namespace {

// Everything of the BMP file before its pixel rows (rows follow bottom row first, RowBytes each).
std::vector<uint8_t> BmpHead(const TBitmap& bmp) {
  const TBitmap::FileInfo& file = bmp.File();

  const int width = bmp.Width(), height = bmp.Height(), bits = bmp.BitCount();
  const TPixelFormat format = bmp.PixelFormat();
  const bool bitFields = format == TPixelFormat::pf16bit || format == TPixelFormat::pfCustom;
  // The core header holds neither masks nor sizes above 16 bits; such rasters get the info header.
  const bool os2 = file.os2 && !bitFields && width <= 0xFFFF && height <= 0xFFFF;
  const uint32_t headerSize = os2 ? kCoreHeaderSize : kInfoHeaderSize;
  const uint32_t maskBytes = bitFields ? 12 : 0;

  // Indexed rasters carry a table that covers every index their bits can hold when they have none
  // of their own, and core headers always imply the full table.
  std::vector<TPaletteEntry> table;
  if (bits <= 8) {
    table = bmp.Palette();
    size_t full = size_t(1) << bits;
    if (table.size() > full) table.resize(full);
    if (table.empty() || os2) table.resize(full);
  }
  const uint32_t entrySize = os2 ? 3 : 4;
  const uint32_t tableBytes = uint32_t(table.size()) * entrySize;
  const uint32_t rowBytes = uint32_t(bmp.RowBytes());
  const uint32_t imageBytes = rowBytes * uint32_t(height);  // at most kMaxRasterBytes
  const uint32_t offBits = uint32_t(kFileHeaderSize) + headerSize + maskBytes + tableBytes;

  std::vector<uint8_t> out;
  out.reserve(offBits);
  // BITMAPFILEHEADER
  out.push_back('B');
  out.push_back('M');
  PutLE32(out, offBits + imageBytes);  // file size
  PutLE16(out, 0);                     // reserved
  PutLE16(out, 0);
  PutLE32(out, offBits);
  if (os2) {
    // BITMAPCOREHEADER
    PutLE32(out, headerSize);
    PutLE16(out, uint32_t(width));
    PutLE16(out, uint32_t(height));
    PutLE16(out, 1);  // planes
    PutLE16(out, uint32_t(bits));
  } else {
    // BITMAPINFOHEADER, rows bottom row first
    PutLE32(out, headerSize);
    PutLE32(out, uint32_t(width));
    PutLE32(out, uint32_t(height));
    PutLE16(out, 1);  // planes
    PutLE16(out, uint32_t(bits));
    PutLE32(out, bitFields ? kBiBitFields : kBiRgb);
    PutLE32(out, imageBytes);
    PutLE32(out, uint32_t(file.xPelsPerMeter));
    PutLE32(out, uint32_t(file.yPelsPerMeter));
    PutLE32(out, uint32_t(table.size()));  // colours used
    PutLE32(out, 0);                       // colours important: all
    if (maskBytes) {
      PutLE32(out, bmp.Masks().Red);
      PutLE32(out, bmp.Masks().Green);
      PutLE32(out, bmp.Masks().Blue);
    }
  }
  for (const TPaletteEntry& e : table) {
    out.push_back(e.Blue);
    out.push_back(e.Green);
    out.push_back(e.Red);
    if (!os2) out.push_back(0);
  }
  return out;
}

}  // namespace

std::vector<uint8_t> WriteBmp(const TBitmap& bmp) {
  const TBitmap::FileInfo& file = bmp.File();
  if (!file.rawFile.empty()) return file.rawFile;
  if (bmp.Empty()) return {};
  std::vector<uint8_t> out = BmpHead(bmp);
  const size_t rowBytes = size_t(bmp.RowBytes());
  out.reserve(out.size() + rowBytes * size_t(bmp.Height()));
  for (int y = bmp.Height() - 1; y >= 0; --y) out.insert(out.end(), bmp.Row(y), bmp.Row(y) + rowBytes);
  return out;
}

void WriteBmpFile(const TBitmap& bmp, const std::string& path, const TCancelFlag* cancel) {
  const TBitmap::FileInfo& file = bmp.File();
  if (!file.rawFile.empty() || bmp.Empty()) {
    const std::vector<uint8_t> bytes = WriteBmp(bmp);
    AtomicFile out(path);
    out.SetCancel(cancel);
    out.Write(bytes.data(), bytes.size());
    out.Commit();
    return;
  }
  // Rows go from the raster to the file as they are: a sheet of hundreds of megabytes is never
  // held twice.
  AtomicFile out(path);
  out.SetCancel(cancel);
  const std::vector<uint8_t> head = BmpHead(bmp);
  out.Write(head.data(), head.size());
  const size_t rowBytes = size_t(bmp.RowBytes());
  std::vector<TFileRange> rows;
  rows.reserve(size_t(bmp.Height()));
  for (int y = bmp.Height() - 1; y >= 0; --y) rows.push_back(TFileRange{bmp.Row(y), rowBytes});
  out.WriteRanges(rows.data(), rows.size());
  out.Commit();
}

void TBitmap::LoadFromFile(const std::string& path) try {
  AboutFile(path, [&] {
    std::vector<uint8_t> bytes = ReadWholeFile(path);
    LoadFromBytes(bytes.data(), bytes.size());
  });
} catch (...) {
  std::rethrow_exception(CurrentError());
}

void TBitmap::LoadFromBytes(const uint8_t* data, size_t size) { ReadBmp(*this, data, size); }

std::vector<uint8_t> TBitmap::SaveToBytes() const { return WriteBmp(*this); }

void TBitmap::SaveToFile(const std::string& path) const { WriteBmpFile(*this, path); }
