#include "formats/cel/cel_image.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "formats/file_bytes.h"
#include "formats/picture_rows.h"

namespace {

constexpr size_t kCelHeader = 32, kProHeader = 64, kPaletteBytes = 768;

[[noreturn]] void Invalid(const char* reason) {
  throw EInvalidGraphic(Format("CEL image is not valid (%s)", reason));
}

int Le16(const uint8_t* p) { return p[0] | p[1] << 8; }
uint32_t Le32(const uint8_t* p) { return uint32_t(Le16(p)) | uint32_t(Le16(p + 2)) << 16; }

// The VGA's 6-bit palette values as 8-bit ones.
uint8_t Scale6(uint8_t v) { return uint8_t((std::min<int>(v, 63) * 255 + 31) / 63); }

// Where a file's pixels lie and how they are drawn: through palette (256 entries of red, green, blue
// already 8-bit), or as grey levels without one.
struct TCelPlan {
  int width = 0, height = 0;
  uint64_t pixelsAt = 0;
  bool hasPalette = false;
  uint8_t palette[kPaletteBytes] = {};

  // One row of palette indexes into pixels.
  void Paint(const uint8_t* src, uint8_t* row) const {
    for (int x = 0; x < width; ++x, row += 3) {
      const uint8_t i = src[x];
      if (hasPalette) {
        row[0] = palette[3 * i + 2];
        row[1] = palette[3 * i + 1];
        row[2] = palette[3 * i];
      } else {
        row[0] = row[1] = row[2] = i;
      }
    }
  }
};

// n bytes at pos of the data, in place, valid until in moves on (all there: the callers check the size).
const uint8_t* At(TByteCursor& in, uint64_t pos, size_t n) {
  in.Seek(pos);
  const uint8_t* p = in.Take(n);
  if (!p) Invalid("cut-off block");  // the file shrank under the reader
  return p;
}

TCelPlan PlanAnimatorCel(TByteCursor& in, uint64_t size) {
  if (size < kCelHeader + kPaletteBytes) Invalid("cut-off header");
  const uint8_t* data = At(in, 0, kCelHeader + kPaletteBytes);
  TCelPlan p;
  p.width = Le16(data + 2), p.height = Le16(data + 4);
  if (p.width == 0 || p.height == 0) Invalid("empty picture");
  if (data[10] != 8 || data[11] != 0) Invalid("not 8 bits a pixel, uncompressed");
  CheckSourceSize(p.width, p.height);
  if (uint64_t(p.width) * uint64_t(p.height) > size - kCelHeader - kPaletteBytes) Invalid("cut-off pixels");
  p.hasPalette = true;
  for (size_t i = 0; i < kPaletteBytes; ++i) p.palette[i] = Scale6(data[kCelHeader + i]);
  p.pixelsAt = kCelHeader + kPaletteBytes;
  return p;
}

TCelPlan PlanAnimatorProPic(TByteCursor& in, uint64_t size) {
  const uint8_t* data = At(in, 0, kProHeader);
  TCelPlan p;
  p.width = Le16(data + 6), p.height = Le16(data + 8);
  if (p.width == 0 || p.height == 0) Invalid("empty picture");
  if (data[18] != 8) Invalid("not 8 bits a pixel");
  CheckSourceSize(p.width, p.height);
  const uint64_t pixelBytes = uint64_t(p.width) * uint64_t(p.height);
  bool pixels = false;
  uint64_t pos = kProHeader;
  while (size - pos >= 6) {
    const uint8_t* head = At(in, pos, 6);
    const uint32_t length = Le32(head);
    const int type = Le16(head + 4);
    if (length < 6 || length > size - pos) Invalid("cut-off block");
    if (type == 0) {
      if (length < 6 + 2 + kPaletteBytes) Invalid("short palette");
      std::memcpy(p.palette, At(in, pos + 8, kPaletteBytes), kPaletteBytes);
      p.hasPalette = true;
    } else if (type == 1) {
      if (length - 6 < pixelBytes) Invalid("cut-off pixels");
      p.pixelsAt = pos + 6;
      pixels = true;
    }
    pos += length;
  }
  if (!pixels) Invalid("no pixels");
  return p;
}

TCelPlan PlanCel(TByteCursor& in, uint64_t size) {
  uint8_t head[kProHeader] = {};
  const size_t headBytes = size_t(std::min<uint64_t>(size, kProHeader));
  if (headBytes) std::memcpy(head, At(in, 0, headBytes), headBytes);
  const bool cel = size >= 2 && Le16(head) == 0x9119;
  // Animator Pro's file begins with its size, which may happen to start like the older magic; its
  // bits-per-pixel byte falls in the older header's reserved zeros.
  const bool pro = size >= kProHeader && Le16(head + 4) == 0x9500 && (!cel || head[18] != 0);
  if (pro) return PlanAnimatorProPic(in, size);
  if (cel) return PlanAnimatorCel(in, size);
  Invalid("unknown header");
}

// The rows of a file, each read where it lies.
class TCelRows : public TSequentialRows {
 public:
  static std::unique_ptr<TPictureRows> Open(const std::string& path) {
    auto file = std::make_unique<TFileBytes>(path);
    TByteCursor in(*file, 0);
    const TCelPlan plan = PlanCel(in, file->Size());
    return std::unique_ptr<TPictureRows>(new TCelRows(std::move(file), plan));
  }
  uint64_t HeldBytes() const override { return row_.capacity(); }

 protected:
  void DecodeRow(int y, uint8_t* out) override {
    const uint64_t at = plan_.pixelsAt + uint64_t(y) * uint64_t(plan_.width);
    if (file_->ReadAt(at, row_.data(), row_.size()) < row_.size()) Invalid("cut-off pixels");  // it shrank
    plan_.Paint(row_.data(), out);
  }

 private:
  TCelRows(std::unique_ptr<TFileBytes> file, const TCelPlan& plan)
      : TSequentialRows(plan.width, plan.height), file_(std::move(file)), plan_(plan), row_(size_t(plan.width)) {}

  std::unique_ptr<TFileBytes> file_;
  TCelPlan plan_;
  std::vector<uint8_t> row_;
};

}  // namespace

void DecodeCel(const uint8_t* data, size_t size, TBitmap& out) {
  TByteCursor in(data, size);
  const TCelPlan plan = PlanCel(in, size);
  TBitmap image;
  image.Allocate(plan.width, plan.height, TPixelFormat::pf24bit);
  for (int y = 0; y < plan.height; ++y)
    plan.Paint(data + plan.pixelsAt + size_t(y) * size_t(plan.width), image.Row(y));
  out.Swap(image);
  out.Changed();
}

std::unique_ptr<TPictureRows> OpenCelRows(const std::string& path) { return TCelRows::Open(path); }
