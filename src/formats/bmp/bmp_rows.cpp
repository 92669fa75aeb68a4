#include "formats/bmp/bmp_rows.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/fileio.h"

namespace {

// Rows are read a block at a time into a buffer each thread keeps: copying from the page cache
// into memory already mapped costs far less than mapping the file's pages (each first touch of a
// mapped page is a fault, and faults are dear in a virtual machine).
constexpr size_t kBlockBytes = size_t(256) << 10;

struct TRowBlock {
  uint64_t reader = 0;  // id of the reader whose rows these are; 0 for none
  int64_t first = 0;    // first stored row held
  int64_t count = 0;
  std::vector<uint8_t> bytes;
};

thread_local TRowBlock t_block;

// The codes of the last run-length rows this thread read a part of, and where their decoding stopped:
// two, as the resampler takes the parts of two rows in turn.
struct TRleRowCodes {
  uint64_t reader = 0;
  int y = -1;
  std::vector<uint8_t> codes;
  uint32_t x = 0;  // the row's first column
  TRleCursor cursor;
};
thread_local TRleRowCodes t_rle[2];

// The bytes of a part of a stored row too wide for a block.
thread_local std::vector<uint8_t> t_part;

std::atomic<uint64_t> g_next_id{1};

// Reads up to size bytes at offset; fewer when the file ends (or shrank) first.
size_t ReadAt(int fd, uint8_t* out, size_t size, uint64_t offset) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(fd, out + done, size - done, off_t(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
  return done;
}

}  // namespace

TBmpRowReader::~TBmpRowReader() {
  if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<TBmpRowReader> TBmpRowReader::Open(const std::string& path) {
  std::unique_ptr<TBmpRowReader> r(new TBmpRowReader());
  // The same rules and bound as the whole-picture reader: a FIFO, a device or an oversized file is
  // refused with its message before anything is read.
  uint64_t fileSize = 0;
  r->fd_ = OpenRegularFile(path, kMaxFileBytes, &fileSize);
  if (fileSize == 0) return nullptr;
  const size_t size = size_t(fileSize);
  std::vector<uint8_t> head(std::min<size_t>(size, 64 << 10));
  head.resize(ReadAt(r->fd_, head.data(), head.size(), 0));
  if (head.size() < size) {
    if (head.size() < 18 || BmpHeadBytes(uint32_t(head[14] | head[15] << 8 | head[16] << 16 |
                                                   uint32_t(head[17]) << 24)) > head.size())
      return nullptr;
  }
  r->layout_ = ParseBmp(head.data(), size);
  r->layout_.pixels = nullptr;  // rows are read from the file
  r->id_ = g_next_id++;
  const TBmpLayout& L = r->layout_;
  if (L.rle) {
    if (RowLength(L.width, 24) * uint64_t(L.height) > kMaxRasterBytes) throw EOutOfResources();
    // The data is read forward a window at a time; no code is longer than a literal's 256 bytes.
    std::vector<uint8_t> window;
    uint64_t windowAt = 0;
    size_t windowSize = 0;
    const int fd = r->fd_;
    const TRleBytes bytes = [&](uint64_t pos, size_t n) -> const uint8_t* {
      if (n > L.dataSize || pos > L.dataSize - n) return nullptr;
      if (pos < windowAt || pos + n > windowAt + windowSize) {
        if (window.empty()) window.resize(kBlockBytes);
        windowAt = pos;
        windowSize = ReadAt(fd, window.data(), size_t(std::min<uint64_t>(window.size(), L.dataSize - pos)),
                            L.pixelOffset + pos);
        if (windowSize < n) return nullptr;  // the file shrank
      }
      return window.data() + (pos - windowAt);
    };
    r->rleRows_ = ScanRle(bytes, L.bits, L.table.size(), L.width, L.height);
    return r;
  }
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
      // Only the rows the file holds are scanned; the others are index 0, as in the whole reader.
      const int64_t filled = std::min<int64_t>(L.height, int64_t((L.dataSize + L.rowBytes - 1) / L.rowBytes));
      if (colours == 0 && filled < L.height) throw EInvalidGraphic("Bitmap image is not valid");
      for (int64_t stored = 0; stored < filled; ++stored) {
        const int y = int(L.topDown ? stored : L.height - 1 - stored);
        if (!RowIndexesInTable(r->StoredRow(y), L.width, int(L.bits), colours))
          throw EInvalidGraphic("Bitmap image is not valid");
      }
    }
  }
  return r;
}

const uint8_t* TBmpRowReader::StoredRow(int y) const {
  const TBmpLayout& L = layout_;
  const int64_t r = L.topDown ? y : int64_t(L.height) - 1 - y;  // stored row
  TRowBlock& b = t_block;
  if (b.reader != id_ || r < b.first || r >= b.first + b.count) {
    // A block of whole stored rows holding r, placed so that a walk in either direction reads on.
    const int64_t perBlock = std::max<int64_t>(1, int64_t(kBlockBytes / L.rowBytes));
    const int64_t first = r / perBlock * perBlock;
    const int64_t count = std::min<int64_t>(perBlock, int64_t(L.height) - first);
    const size_t bytes = size_t(uint64_t(count) * L.rowBytes);
    if (b.bytes.size() < bytes) b.bytes.resize(bytes);
    // Only the pixel data counts: past dataSize the rows are zero even where the file goes on.
    const uint64_t at = uint64_t(first) * L.rowBytes;
    size_t got = 0;
    if (at < L.dataSize) {
      const size_t want = size_t(std::min<uint64_t>(bytes, L.dataSize - at));
      got = ReadAt(fd_, b.bytes.data(), want, L.pixelOffset + at);
    }
    std::memset(b.bytes.data() + got, 0, bytes - got);
    b.reader = id_;
    b.first = first;
    b.count = count;
  }
  return b.bytes.data() + size_t(uint64_t(r - b.first) * L.rowBytes);
}

const TRleRowStart* TBmpRowReader::RleRow(int y) const {
  const uint32_t stored = uint32_t(layout_.height - 1 - y);
  const auto it = std::lower_bound(rleRows_.begin(), rleRows_.end(), stored,
                                   [](const TRleRowStart& r, uint32_t row) { return r.row < row; });
  return it == rleRows_.end() || it->row != stored ? nullptr : &*it;
}

size_t TBmpRowReader::ReadRleCodes(const TRleRowStart& row, std::vector<uint8_t>& codes) const {
  const size_t size = size_t(row.end - row.pos);
  if (codes.size() < size) codes.resize(size);
  return ReadAt(fd_, codes.data(), size, layout_.pixelOffset + row.pos);
}

void TBmpRowReader::ReadRow(int y, uint8_t* out) const {
  const TBmpLayout& L = layout_;
  if (!L.rle) return RowTo24(shape_, StoredRow(y), out);
  const TRleRowStart* row = RleRow(y);
  if (!row) {
    std::memset(out, 0, size_t(L.width) * 3);
    return;
  }
  // The row's codes, in the buffer of this thread's row blocks.
  TRowBlock& b = t_block;
  b.reader = 0;
  const size_t got = ReadRleCodes(*row, b.bytes);
  DecodeRleRow(b.bytes.data(), got, row->x, L.bits, L.table, L.width, out);
}

void TBmpRowReader::ReadRowPart(int y, int x0, int x1, uint8_t* out) const {
  if (x1 <= x0) return;  // a BMP's missing data is zero: nothing to check
  const TBmpLayout& L = layout_;
  if (L.rle) {
    // The row's codes are read once and walked once, part after part.
    TRleRowCodes& d = t_rle[y & 1];
    if (d.reader != id_ || d.y != y) {
      d.reader = 0;
      const TRleRowStart* row = RleRow(y);
      d.codes.resize(row ? ReadRleCodes(*row, d.codes) : 0);
      d.x = row ? row->x : 0;
      d.cursor = {0, d.x};
      d.reader = id_;
      d.y = y;
    }
    if (uint32_t(x0) < d.cursor.x) d.cursor = {0, d.x};
    DecodeRleRowPart(d.codes.data(), d.codes.size(), L.bits, L.table, L.width, x0, x1, out, d.cursor);
    return;
  }
  if (L.rowBytes <= kBlockBytes) return RowPartTo24(shape_, StoredRow(y), x0, x1, out);
  // A row wider than a block: only the part's bytes are read, zero where the pixel data has none.
  const uint64_t first = uint64_t(x0) * L.bits / 8, end = (uint64_t(x1) * L.bits + 7) / 8;
  const int64_t r = L.topDown ? y : int64_t(L.height) - 1 - y;
  const uint64_t at = uint64_t(r) * L.rowBytes + first;
  const size_t bytes = size_t(end - first);
  if (t_part.size() < bytes) t_part.resize(bytes);
  size_t got = 0;
  if (at < L.dataSize)
    got = ReadAt(fd_, t_part.data(), size_t(std::min<uint64_t>(bytes, L.dataSize - at)), L.pixelOffset + at);
  std::memset(t_part.data() + got, 0, bytes - got);
  const int skipped = int(first * 8 / L.bits);  // pixels before the part's first byte
  RowPartTo24(shape_, t_part.data(), x0 - skipped, x1 - skipped, out);
}

std::unique_ptr<TPictureRows> OpenBmpRows(const std::string& path) { return TBmpRowReader::Open(path); }
