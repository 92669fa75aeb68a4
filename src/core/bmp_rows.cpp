#include "core/bmp_rows.h"

#include <algorithm>
#include <cstring>
#include <vector>

std::unique_ptr<TBmpRowReader> TBmpRowReader::Open(const std::string& path) {
  std::unique_ptr<TBmpRowReader> r(new TBmpRowReader(path));
  if (r->file_.size() == 0) return nullptr;
  r->layout_ = ParseBmp(r->file_.data(), r->file_.size());
  const TBmpLayout& L = r->layout_;
  if (L.rle) return nullptr;
  // The raster the whole-picture reader would allocate, and its failure for sizes it refuses.
  if (L.rowBytes * uint64_t(L.height) > kMaxRasterBytes) throw EOutOfResources();
  r->shape_.Allocate(L.width, 0, L.format, int(L.bits));
  if (L.bits > 8) {
    if (L.bitFields) r->shape_.Masks() = L.masks;
  } else {
    r->shape_.Palette() = L.table;
    // An index the table lacks makes the file invalid before any row is used.
    const size_t colours = L.table.size();
    if (colours < (size_t(1) << L.bits)) {
      std::vector<uint8_t> scratch(size_t(L.rowBytes));
      for (int y = 0; y < L.height; ++y) {
        const uint8_t* row = r->StoredRow(y, scratch.data());
        if (!row) continue;  // missing rows are zero: index 0, which every table holds
        for (int x = 0; x < L.width; ++x) {
          unsigned index = L.bits == 8   ? row[x]
                           : L.bits == 4 ? (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15u
                                         : (row[x >> 3] >> (7 - (x & 7))) & 1u;
          if (index >= colours) throw EInvalidGraphic("Bitmap image is not valid");
        }
      }
    }
  }
  return r;
}

const uint8_t* TBmpRowReader::StoredRow(int y, uint8_t* scratch) const {
  const TBmpLayout& L = layout_;
  const uint64_t r = L.topDown ? uint64_t(y) : uint64_t(L.height - 1 - y);
  const uint64_t at = r * L.rowBytes;
  if (at >= L.dataSize) return nullptr;
  const uint64_t n = std::min<uint64_t>(L.rowBytes, L.dataSize - at);
  if (n == L.rowBytes) return L.pixels + at;
  std::memcpy(scratch, L.pixels + at, size_t(n));
  std::memset(scratch + n, 0, size_t(L.rowBytes - n));
  return scratch;
}

void TBmpRowReader::ReadRow(int y, uint8_t* out) const {
  thread_local std::vector<uint8_t> scratch;
  if (scratch.size() < layout_.rowBytes) scratch.resize(size_t(layout_.rowBytes));
  const uint8_t* row = StoredRow(y, scratch.data());
  if (!row) {
    // Missing rows are zero bytes: in a colour table's layout that is entry 0, not black.
    std::fill(scratch.begin(), scratch.begin() + ptrdiff_t(layout_.rowBytes), uint8_t(0));
    row = scratch.data();
  }
  RowTo24(shape_, row, out);
}
