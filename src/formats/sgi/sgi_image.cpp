#include "formats/sgi/sgi_image.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "formats/file_bytes.h"
#include "formats/picture_rows.h"

#include "formats/sample_scale.h"

namespace {

constexpr size_t kHeaderSize = 512;
constexpr uint16_t kMagic = 474;

[[noreturn]] void Invalid(const char* reason) {
  throw EInvalidGraphic(Format("SGI image is not valid (%s)", reason));
}

uint32_t Be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
uint32_t Be32(const uint8_t* p) { return Be16(p) << 16 | Be16(p + 2); }

struct SgiLayout {
  bool rle;
  int bytes;  // a sample
  int width;
  int height;
  int channels;
};

SgiLayout ReadHeader(const uint8_t* data, size_t size) {
  if (size < kHeaderSize || Be16(data) != kMagic) Invalid("no SGI header");
  SgiLayout l;
  if (data[2] > 1) Invalid("storage");
  l.rle = data[2] == 1;
  l.bytes = data[3];
  if (l.bytes != 1 && l.bytes != 2) Invalid("bytes per sample");
  const uint32_t dimension = Be16(data + 4);
  if (dimension < 1 || dimension > 3) Invalid("dimension");
  // Dimension 1 is a single row and 2 a single channel, whatever the other sizes say.
  l.width = int(Be16(data + 6));
  l.height = dimension == 1 ? 1 : int(Be16(data + 8));
  l.channels = dimension < 3 ? 1 : int(Be16(data + 10));
  if (l.width == 0 || l.height == 0) Invalid("empty image");
  if (l.channels < 1 || l.channels > 4) Invalid("channel count");
  if (Be32(data + 104) != 0) Invalid("colour-map file");
  return l;
}

// Copies n bytes at offset of the file (all there: the callers check the size first).
using TReadAt = std::function<void(uint64_t offset, void* out, size_t n)>;

// What the header and the run-length tables say; the tables are checked whole before anything is
// allocated, so a broken table costs nothing.
struct TSgiPlan {
  SgiLayout l{};
  std::vector<uint32_t> offsets, lengths;  // of each channel's rows, run-length files only
};

TSgiPlan PlanSgi(const TReadAt& readAt, uint64_t size) {
  uint8_t header[kHeaderSize];
  if (size >= kHeaderSize) readAt(0, header, kHeaderSize);
  TSgiPlan p;
  p.l = ReadHeader(header, size_t(std::min<uint64_t>(size, kHeaderSize)));
  const SgiLayout& l = p.l;
  CheckSourceSize(l.width, l.height);
  const uint64_t rowBytes = uint64_t(l.width) * uint64_t(l.bytes);
  const uint64_t rows = uint64_t(l.height) * uint64_t(l.channels);
  if (!l.rle) {
    if ((size - kHeaderSize) / rowBytes / uint64_t(l.channels) < uint64_t(l.height)) Invalid("file cut off");
    return p;
  }
  if ((size - kHeaderSize) / 8 < rows) Invalid("run-length tables cut off");
  std::vector<uint8_t> tables(size_t(rows) * 8);
  readAt(kHeaderSize, tables.data(), tables.size());
  p.offsets.resize(size_t(rows));
  p.lengths.resize(size_t(rows));
  for (size_t i = 0; i < rows; ++i) {
    const uint32_t offset = Be32(&tables[4 * i]), length = Be32(&tables[4 * (rows + i)]);
    if (offset > size || length > size - offset) Invalid("run-length row outside the file");
    p.offsets[i] = offset;
    p.lengths[i] = length;
  }
  return p;
}

// One channel's row of run-length data (length bytes at row) into samples. Runs that pass the row's
// end, and data that ends before the row is full or closed, make the file invalid; a row closed early
// keeps zeros.
void DecodeRleRow(const uint8_t* row, size_t length, int bytes, int width, uint32_t* out) {
  const size_t units = length / size_t(bytes);
  size_t at = 0;
  auto next = [&]() -> uint32_t {
    if (at == units) Invalid("run-length row cut off");
    const uint8_t* p = row + at++ * size_t(bytes);
    return bytes == 1 ? p[0] : Be16(p);
  };
  int x = 0;
  while (x < width) {
    const uint32_t code = next();
    const int count = int(code & 0x7F);
    if (count == 0) break;
    if (count > width - x) Invalid("run past the end of a row");
    if (code & 0x80) {
      for (int i = 0; i < count; ++i) out[x++] = next();
    } else {
      const uint32_t value = next();
      for (int i = 0; i < count; ++i) out[x++] = value;
    }
  }
}

// The most bytes a run-length row can use: each code gives a pixel or more for at most two units, and
// a closing code may follow.
size_t MostRleBytes(const SgiLayout& l) { return (2 * size_t(l.width) + 1) * size_t(l.bytes); }

void ReadVerbatimRow(const uint8_t* p, int bytes, int width, uint32_t* out) {
  if (bytes == 1) {
    for (int x = 0; x < width; ++x) out[x] = p[x];
  } else {
    for (int x = 0; x < width; ++x) out[x] = Be16(p + 2 * x);
  }
}

// One row of every channel (samples of 0..max) into BGR pixels.
void ComposeRow(const std::vector<std::vector<uint32_t>>& planes, int channels, uint32_t max, int width,
                uint8_t* d) {
  const uint32_t* c0 = planes[0].data();
  for (int x = 0; x < width; ++x, d += 3) {
    switch (channels) {
      case 1:
        d[0] = d[1] = d[2] = ScaleSample(c0[x], max);
        break;
      case 2:
        d[0] = d[1] = d[2] = SampleOnWhite(c0[x], planes[1][x], max);
        break;
      case 3:
        d[0] = ScaleSample(planes[2][x], max);
        d[1] = ScaleSample(planes[1][x], max);
        d[2] = ScaleSample(c0[x], max);
        break;
      default: {
        const uint32_t a = planes[3][x];
        d[0] = SampleOnWhite(planes[2][x], a, max);
        d[1] = SampleOnWhite(planes[1][x], a, max);
        d[2] = SampleOnWhite(c0[x], a, max);
      }
    }
  }
}

// Makes picture row y (the top row 0; rows are stored bottom-up, each channel's rows after the
// previous channel's) from the bytes fetch gives: n bytes at an offset, all there.
class TSgiDecoder {
 public:
  using TFetch = std::function<const uint8_t*(uint64_t offset, size_t n)>;
  TSgiDecoder(const TSgiPlan& plan, TFetch fetch)
      : p_(plan), fetch_(std::move(fetch)),
        planes_(size_t(plan.l.channels), std::vector<uint32_t>(size_t(plan.l.width))) {}

  void DecodeRow(int y, uint8_t* out) {
    const SgiLayout& l = p_.l;
    const size_t rowBytes = size_t(l.width) * size_t(l.bytes);
    const int stored = l.height - 1 - y;
    for (int z = 0; z < l.channels; ++z) {
      const size_t index = size_t(z) * size_t(l.height) + size_t(stored);
      uint32_t* plane = planes_[size_t(z)].data();
      if (l.rle) {
        std::fill(plane, plane + l.width, 0u);
        const size_t length = std::min<size_t>(p_.lengths[index], MostRleBytes(l));
        DecodeRleRow(fetch_(p_.offsets[index], length), length, l.bytes, l.width, plane);
      } else {
        ReadVerbatimRow(fetch_(kHeaderSize + uint64_t(index) * rowBytes, rowBytes), l.bytes, l.width, plane);
      }
    }
    ComposeRow(planes_, l.channels, l.bytes == 1 ? 0xFF : 0xFFFF, l.width, out);
  }

 private:
  const TSgiPlan& p_;
  TFetch fetch_;
  std::vector<std::vector<uint32_t>> planes_;
};

class TSgiRows : public TSequentialRows {
 public:
  static std::unique_ptr<TPictureRows> Open(const std::string& path) {
    auto file = std::make_unique<TFileBytes>(path);
    const TFileBytes& f = *file;
    TSgiPlan plan = PlanSgi([&f](uint64_t at, void* out, size_t n) { f.ReadAt(at, out, n); }, f.Size());
    return std::unique_ptr<TPictureRows>(new TSgiRows(std::move(file), std::move(plan)));
  }
  uint64_t HeldBytes() const override {
    return (p_.offsets.capacity() + p_.lengths.capacity()) * sizeof(uint32_t) + buffer_.capacity() +
           uint64_t(p_.l.channels) * uint64_t(p_.l.width) * sizeof(uint32_t);
  }

 protected:
  void DecodeRow(int y, uint8_t* out) override { decoder_.DecodeRow(y, out); }

 private:
  TSgiRows(std::unique_ptr<TFileBytes> file, TSgiPlan plan)
      : TSequentialRows(plan.l.width, plan.l.height), file_(std::move(file)), p_(std::move(plan)),
        decoder_(p_, [this](uint64_t at, size_t n) {
          if (buffer_.size() < n) buffer_.resize(n);
          if (file_->ReadAt(at, buffer_.data(), n) < n) Invalid("file cut off");  // it shrank
          return buffer_.data();
        }) {}

  std::unique_ptr<TFileBytes> file_;
  TSgiPlan p_;
  std::vector<uint8_t> buffer_;
  TSgiDecoder decoder_;
};

}  // namespace

void DecodeSgi(const uint8_t* data, size_t size, TBitmap& out) {
  const TSgiPlan plan =
      PlanSgi([data](uint64_t at, void* to, size_t n) { std::memcpy(to, data + at, n); }, size);
  TSgiDecoder decoder(plan, [data](uint64_t at, size_t) { return data + at; });
  TBitmap image;
  image.Allocate(plan.l.width, plan.l.height, TPixelFormat::pf24bit);
  for (int y = 0; y < plan.l.height; ++y) decoder.DecodeRow(y, image.Row(y));
  out.Swap(image);
  out.Changed();
}

std::unique_ptr<TPictureRows> OpenSgiRows(const std::string& path) { return TSgiRows::Open(path); }
