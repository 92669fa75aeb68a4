#include "formats/pcx/pcx_image.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "formats/file_bytes.h"
#include "formats/picture_rows.h"

namespace {

constexpr size_t kHeaderSize = 128;
constexpr size_t kPaletteSize = 1 + 256 * 3;  // marker and the colours

[[noreturn]] void Invalid(const char* reason) {
  throw EInvalidGraphic(Format("PCX image is not valid (%s)", reason));
}

unsigned Le16(const uint8_t* p) { return unsigned(p[0]) | unsigned(p[1]) << 8; }

// The bytes of the picture in order, every plane of a scan line after the other; a run may cross
// from one plane or scan line to the next.
class TByteStream {
 public:
  TByteStream(TByteCursor& in, bool rle) : in_(in), rle_(rle) {}

  void Read(uint8_t* d, size_t n) {
    while (n > 0) {
      if (left_ > 0) {
        const size_t k = std::min(n, left_);
        std::memset(d, value_, k);
        d += k, n -= k, left_ -= k;
        continue;
      }
      if (in_.AtEnd()) Invalid("data ends early");
      const uint8_t b = in_.Next();
      if (rle_ && (b & 0xC0) == 0xC0) {
        if (in_.AtEnd()) Invalid("data ends early");
        left_ = b & 0x3F;
        value_ = in_.Next();
      } else {
        *d++ = b;
        --n;
      }
    }
  }

 private:
  TByteCursor& in_;
  bool rle_;
  size_t left_ = 0;
  uint8_t value_ = 0;
};

void Put(uint8_t* d, const uint8_t* rgb) { d[0] = rgb[2], d[1] = rgb[1], d[2] = rgb[0]; }

// Copies n bytes at offset of the file (all there: the callers check the size first).
using TReadAt = std::function<void(uint64_t offset, void* out, size_t n)>;

// What the header and the closing palette say.
struct TPcxPlan {
  int width = 0, height = 0, bits = 0, planes = 0;
  bool rle = false;
  size_t lineBytes = 0;  // one plane's
  uint8_t headerPalette[48] = {};
  bool hasPalette = false;
  uint8_t palette[768] = {};
  uint64_t dataEnd = 0;  // where the scan lines end: the closing palette, or the file's end
  int oneIsBlack = 0;

  size_t ScanBytes() const { return lineBytes * size_t(planes); }

  // One scan line's planes into a row of pixels.
  void Convert(const uint8_t* s, uint8_t* d) const {
    for (int x = 0; x < width; ++x, d += 3) {
      if (bits == 8 && planes >= 3) {
        const uint8_t rgb[3] = {s[x], s[lineBytes + x], s[2 * lineBytes + x]};
        Put(d, rgb);
        if (planes == 4 && s[3 * lineBytes + x] != 255) {
          const int a = s[3 * lineBytes + x];
          for (int k = 0; k < 3; ++k) d[k] = uint8_t((d[k] * a + 255 * (255 - a) + 127) / 255);
        }
      } else if (bits == 8) {
        const uint8_t v = s[x];
        if (hasPalette) {
          Put(d, palette + 3 * v);
        } else {
          d[0] = d[1] = d[2] = v;
        }
      } else if (bits == 1 && planes == 1) {
        d[0] = d[1] = d[2] = ((s[x >> 3] >> (7 - (x & 7)) & 1) ^ oneIsBlack) ? 255 : 0;
      } else {
        unsigned index = 0;
        if (bits == 1) {
          for (int p = 0; p < planes; ++p)
            index |= unsigned(s[p * lineBytes + (x >> 3)] >> (7 - (x & 7)) & 1) << p;
        } else {
          const int shift = 8 - bits - (x * bits & 7);
          index = unsigned(s[x * bits >> 3] >> shift) & ((1u << bits) - 1);
        }
        Put(d, headerPalette + 3 * index);
      }
    }
  }
};

TPcxPlan PlanPcx(const TReadAt& readAt, uint64_t size) {
  uint8_t data[kHeaderSize];
  if (size >= kHeaderSize) readAt(0, data, kHeaderSize);
  if (size < kHeaderSize || data[0] != 0x0A) Invalid("no header");
  TPcxPlan p;
  const int encoding = data[2];
  p.bits = data[3];
  const unsigned xMin = Le16(data + 4), yMin = Le16(data + 6), xMax = Le16(data + 8), yMax = Le16(data + 10);
  std::memcpy(p.headerPalette, data + 16, sizeof p.headerPalette);
  p.planes = data[65];
  p.lineBytes = Le16(data + 66);
  const int bits = p.bits, planes = p.planes;
  if (encoding > 1) Invalid("unknown encoding");
  if (xMax < xMin || yMax < yMin) Invalid("empty image");
  p.width = int(xMax - xMin + 1);
  p.height = int(yMax - yMin + 1);
  p.rle = encoding == 1;
  const bool layoutKnown = (bits == 1 && planes >= 1 && planes <= 4) ||
                           ((bits == 2 || bits == 4) && planes == 1) ||
                           (bits == 8 && (planes == 1 || planes == 3 || planes == 4));
  if (!layoutKnown) Invalid("unsupported bits and planes");
  CheckSourceSize(p.width, p.height);
  if (p.lineBytes * 8 < size_t(p.width) * size_t(bits)) Invalid("lines shorter than the width");

  p.dataEnd = size;
  if (bits == 8 && planes == 1 && size >= kHeaderSize + kPaletteSize) {
    uint8_t closing[kPaletteSize];
    readAt(size - kPaletteSize, closing, kPaletteSize);
    if (closing[0] == 0x0C) {
      p.hasPalette = true;
      std::memcpy(p.palette, closing + 1, sizeof p.palette);
      p.dataEnd = size - kPaletteSize;
    }
  }

  // A file too short for the lines it claims fails before the raster is made: a run gives at most
  // 63 bytes for every two read.
  const uint64_t total = uint64_t(p.ScanBytes()) * uint64_t(p.height);
  const uint64_t have = p.dataEnd - kHeaderSize;
  if ((p.rle ? (have + 1) / 2 * 63 : have) < total) Invalid("data ends early");

  // One bit in one plane is black and white whatever the header's colours say, unless they say just
  // that the other way round (ImageMagick writes white, black): a 0 bit is black, as in Paintbrush.
  static const uint8_t kWhiteBlack[6] = {255, 255, 255, 0, 0, 0};
  p.oneIsBlack = std::memcmp(p.headerPalette, kWhiteBlack, sizeof kWhiteBlack) == 0 ? 1 : 0;
  return p;
}

// Whether the runs from data to end make total bytes: counted without being expanded, so that a file
// whose runs fall short fails before its raster is made.
bool RunsFill(const uint8_t* data, const uint8_t* end, uint64_t total) {
  uint64_t made = 0;
  while (made < total) {
    if (data == end) return false;
    const uint8_t b = *data++;
    if ((b & 0xC0) != 0xC0) {
      ++made;
    } else {
      if (data == end) return false;
      ++data;
      made += b & 0x3F;
    }
  }
  return true;
}

// The scan lines of a file read in order through a buffer.
class TPcxRows : public TSequentialRows {
 public:
  static std::unique_ptr<TPictureRows> Open(const std::string& path) {
    auto file = std::make_unique<TFileBytes>(path);
    const TFileBytes& f = *file;
    TPcxPlan plan = PlanPcx([&f](uint64_t at, void* out, size_t n) { f.ReadAt(at, out, n); }, f.Size());
    return std::unique_ptr<TPictureRows>(new TPcxRows(std::move(file), plan));
  }
  uint64_t HeldBytes() const override { return scan_.capacity() + (uint64_t(1) << 16); }

 protected:
  void DecodeRow(int, uint8_t* out) override {
    stream_.Read(scan_.data(), scan_.size());
    plan_.Convert(scan_.data(), out);
  }

 private:
  TPcxRows(std::unique_ptr<TFileBytes> file, const TPcxPlan& plan)
      : TSequentialRows(plan.width, plan.height), file_(std::move(file)), plan_(plan),
        in_(*file_, kHeaderSize, plan.dataEnd), stream_(in_, plan.rle), scan_(plan.ScanBytes()) {}

  std::unique_ptr<TFileBytes> file_;
  TPcxPlan plan_;
  TByteCursor in_;
  TByteStream stream_;
  std::vector<uint8_t> scan_;
};

}  // namespace

void DecodePcx(const uint8_t* data, size_t size, TBitmap& out) {
  const TPcxPlan plan =
      PlanPcx([data](uint64_t at, void* to, size_t n) { std::memcpy(to, data + at, n); }, size);
  const uint8_t* end = data + plan.dataEnd;
  if (plan.rle && !RunsFill(data + kHeaderSize, end, uint64_t(plan.ScanBytes()) * uint64_t(plan.height)))
    Invalid("data ends early");

  TBitmap image;
  image.Allocate(plan.width, plan.height, TPixelFormat::pf24bit);
  std::vector<uint8_t> scan(plan.ScanBytes());
  TByteCursor in(data + kHeaderSize, size_t(end - (data + kHeaderSize)));
  TByteStream stream(in, plan.rle);
  for (int y = 0; y < plan.height; ++y) {
    stream.Read(scan.data(), scan.size());
    plan.Convert(scan.data(), image.Row(y));
  }
  out.Swap(image);
  out.Changed();
}

std::unique_ptr<TPictureRows> OpenPcxRows(const std::string& path) { return TPcxRows::Open(path); }
