#include "formats/tga/tga_image.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "formats/file_bytes.h"
#include "formats/picture_rows.h"

namespace {

constexpr size_t kHeaderSize = 18;
constexpr size_t kFooterSize = 26;
constexpr size_t kExtensionSize = 495;
constexpr size_t kAttributesTypeAt = 494;  // within the extension area

enum TImageType {
  ttMapped = 1, ttTrueColour = 2, ttGrey = 3, ttRleMapped = 9, ttRleTrueColour = 10, ttRleGrey = 11
};
enum class TAlpha { None, Straight, Premultiplied };

struct TBgra {
  uint8_t b, g, r, a;
};

[[noreturn]] void Invalid(const char* reason) {
  throw EInvalidGraphic(Format("TGA image is not valid (%s)", reason));
}

unsigned Le16(const uint8_t* p) { return unsigned(p[0]) | unsigned(p[1]) << 8; }
uint32_t Le32(const uint8_t* p) { return uint32_t(Le16(p)) | uint32_t(Le16(p + 2)) << 16; }

uint8_t Expand5(unsigned v) { return uint8_t((v * 255 + 15) / 31); }

// The two-byte colour: x R5 G5 B5, little-endian, the top bit the attribute bit (set when opaque).
TBgra Colour16(const uint8_t* p, bool attributeIsAlpha) {
  const unsigned v = Le16(p);
  return {Expand5(v & 31), Expand5(v >> 5 & 31), Expand5(v >> 10 & 31),
          uint8_t(attributeIsAlpha && !(v & 0x8000) ? 0 : 255)};
}

// One colour of bits 15, 16, 24 or 32 (true colour) or 8, 16 (grey, grey).
TBgra Colour(const uint8_t* p, int bits, bool grey, bool alpha) {
  if (grey) return {p[0], p[0], p[0], uint8_t(bits == 16 && alpha ? p[1] : 255)};
  switch (bits) {
    case 15: return Colour16(p, false);
    case 16: return Colour16(p, alpha);
    case 24: return {p[0], p[1], p[2], 255};
    default: return {p[0], p[1], p[2], uint8_t(alpha ? p[3] : 255)};
  }
}

// Copies n bytes at offset of the file (all there: the callers check the size first).
using TReadAt = std::function<void(uint64_t offset, void* out, size_t n)>;

// The attributes type of a TGA 2.0 extension area, or -1 when the file has none.
int ExtensionAttributesType(const TReadAt& readAt, uint64_t size) {
  static const char kSignature[18] = "TRUEVISION-XFILE.";  // with its closing NUL
  if (size < kHeaderSize + kFooterSize) return -1;
  uint8_t footer[kFooterSize];
  readAt(size - kFooterSize, footer, kFooterSize);
  if (std::memcmp(footer + 8, kSignature, sizeof kSignature) != 0) return -1;
  const uint32_t at = Le32(footer);
  if (at < kHeaderSize || at > size - kFooterSize || size - kFooterSize - at < kExtensionSize) return -1;
  uint8_t extension[kExtensionSize];
  readAt(at, extension, kExtensionSize);
  if (Le16(extension) < kExtensionSize) return -1;
  return extension[kAttributesTypeAt];
}

// The pixels in file order, run-length packets unpacked; a run may go on into the next row.
class TPixelStream {
 public:
  TPixelStream(TByteCursor& in, size_t bytes, bool rle) : in_(in), bytes_(bytes), rle_(rle) {}

  template <class Convert>
  TBgra Next(const Convert& convert) {
    if (!rle_) return convert(Take());
    if (left_ == 0) {
      if (in_.AtEnd()) Invalid("data ends early");
      const uint8_t head = in_.Next();
      left_ = (head & 0x7F) + 1;
      repeat_ = (head & 0x80) != 0;
      if (repeat_) run_ = convert(Take());
    }
    --left_;
    return repeat_ ? run_ : convert(Take());
  }

  // Where a row starts: the place in the data and a run going on into it.
  struct TMark {
    uint64_t pos;
    int left;
    bool repeat;
    uint64_t runAt;  // where the run's pixel lies
  };
  TMark Mark() const { return {in_.Pos(), left_, repeat_, repeatAt_}; }
  template <class Convert>
  void Resume(const TMark& m, const Convert& convert) {
    left_ = m.left;
    repeat_ = m.repeat;
    if (left_ > 0 && repeat_) {
      in_.Seek(m.runAt);
      run_ = convert(Take());
    }
    in_.Seek(m.pos);
  }
  // Passes over count pixels without converting them, failing as Next would.
  void SkipPixels(uint64_t count) {
    if (!rle_) {
      if (!in_.Skip(count * bytes_)) Invalid("data ends early");
      return;
    }
    while (count > 0) {
      if (left_ == 0) {
        if (in_.AtEnd()) Invalid("data ends early");
        const uint8_t head = in_.Next();
        left_ = (head & 0x7F) + 1;
        repeat_ = (head & 0x80) != 0;
        if (repeat_) {
          repeatAt_ = in_.Pos();
          Take();
        }
      }
      const uint64_t n = std::min<uint64_t>(count, uint64_t(left_));
      if (!repeat_ && !in_.Skip(n * bytes_)) Invalid("data ends early");
      left_ -= int(n);
      count -= n;
    }
  }
  // Where the pixel of the run going on was read, after SkipPixels.
  uint64_t RepeatAt() const { return repeatAt_; }

 private:
  const uint8_t* Take() {
    const uint8_t* at = in_.Take(bytes_);
    if (!at) Invalid("data ends early");
    return at;
  }

  TByteCursor& in_;
  uint64_t repeatAt_ = 0;
  size_t bytes_;
  bool rle_;
  int left_ = 0;
  bool repeat_ = false;
  TBgra run_{};
};

uint8_t OnWhite(int c, int a, TAlpha alpha) {
  if (alpha == TAlpha::Premultiplied) return uint8_t(std::min(255, c + 255 - a));
  return uint8_t((c * a + 255 * (255 - a) + 127) / 255);
}

// What the header, the colour map and the extension area say of the pixels.
struct TTgaPlan {
  int width = 0, height = 0, bits = 0;
  bool rle = false, mapped = false, grey = false, topDown = false, rightToLeft = false, hasAlpha = false;
  TAlpha alpha = TAlpha::None;
  unsigned firstEntry = 0;
  std::vector<TBgra> map;
  uint64_t pixelsAt = 0;  // where the pixels start
  size_t pixelBytes = 0;

  TBgra Convert(const uint8_t* p) const {
    static const TBgra kBlack{0, 0, 0, 255};
    if (!mapped) return Colour(p, bits, grey, hasAlpha);
    const unsigned index = bits == 8 ? p[0] : Le16(p);
    return index >= firstEntry && index - firstEntry < map.size() ? map[index - firstEntry] : kBlack;
  }

  // One row's pixels from the stream into line, in the picture's order.
  void DecodeRow(TPixelStream& stream, uint8_t* line) const {
    auto convert = [this](const uint8_t* p) { return Convert(p); };
    for (int column = 0; column < width; ++column) {
      const TBgra c = stream.Next(convert);
      uint8_t* d = line + 3 * (rightToLeft ? width - 1 - column : column);
      if (!hasAlpha || c.a == 255) {
        d[0] = c.b, d[1] = c.g, d[2] = c.r;
      } else {
        d[0] = OnWhite(c.b, c.a, alpha), d[1] = OnWhite(c.g, c.a, alpha), d[2] = OnWhite(c.r, c.a, alpha);
      }
    }
  }
};

// Reads and checks everything before the pixels; a file too short for the pixels it claims fails
// here, before any raster is made.
TTgaPlan PlanTga(const TReadAt& readAt, uint64_t size) {
  if (size < kHeaderSize) Invalid("no header");
  uint8_t data[kHeaderSize];
  readAt(0, data, kHeaderSize);
  const unsigned idLength = data[0];
  const bool hasMap = data[1] != 0;
  const int type = data[2];
  const unsigned mapLength = Le16(data + 5);
  const int entryBits = data[7];
  const uint8_t descriptor = data[17];
  TTgaPlan l;
  l.firstEntry = Le16(data + 3);
  l.width = int(Le16(data + 12));
  l.height = int(Le16(data + 14));
  l.bits = data[16];
  const int bits = l.bits;

  l.rle = type >= ttRleMapped;
  const int kind = l.rle ? type - 8 : type;
  if (type != ttMapped && type != ttTrueColour && type != ttGrey && type != ttRleMapped &&
      type != ttRleTrueColour && type != ttRleGrey)
    Invalid("unknown image type");
  const bool mapped = l.mapped = kind == ttMapped;
  const bool grey = l.grey = kind == ttGrey;
  if (mapped ? bits != 8 && bits != 16
             : grey ? bits != 8 && bits != 16 : bits != 15 && bits != 16 && bits != 24 && bits != 32)
    Invalid("unsupported pixel depth");
  if (mapped && (!hasMap || mapLength == 0)) Invalid("no colour map");
  if (mapped && entryBits != 15 && entryBits != 16 && entryBits != 24 && entryBits != 32)
    Invalid("unsupported colour map entry size");
  if (l.width == 0 || l.height == 0) Invalid("empty image");
  CheckSourceSize(l.width, l.height);

  const int extensionType = ExtensionAttributesType(readAt, size);
  TAlpha alpha = TAlpha::None;
  if (extensionType == 3) alpha = TAlpha::Straight;
  else if (extensionType == 4) alpha = TAlpha::Premultiplied;
  else if (extensionType < 0 && ((descriptor & 0x0F) != 0 || (!grey && !mapped && bits == 32) ||
                                 (mapped && entryBits == 32)))
    alpha = TAlpha::Straight;
  l.alpha = alpha;
  l.hasAlpha = alpha != TAlpha::None;

  uint64_t pos = kHeaderSize + idLength;
  const uint64_t mapBytes = hasMap ? uint64_t(mapLength) * uint64_t((entryBits + 7) / 8) : 0;
  if (size < pos || size - pos < mapBytes) Invalid("data ends early");
  if (mapped) {
    std::vector<uint8_t> entries(static_cast<size_t>(mapBytes));
    readAt(pos, entries.data(), entries.size());
    l.map.reserve(mapLength);
    const size_t entryBytes = size_t((entryBits + 7) / 8);
    for (unsigned i = 0; i < mapLength; ++i)
      l.map.push_back(Colour(entries.data() + i * entryBytes, entryBits, false, l.hasAlpha));
  }
  pos += mapBytes;

  l.pixelBytes = size_t((bits + 7) / 8);
  const uint64_t pixels = uint64_t(l.width) * uint64_t(l.height);
  const uint64_t least = l.rle ? (pixels + 127) / 128 * (1 + l.pixelBytes) : pixels * l.pixelBytes;
  if (size - pos < least) Invalid("data ends early");
  l.pixelsAt = pos;
  l.topDown = (descriptor & 0x20) != 0;
  l.rightToLeft = (descriptor & 0x10) != 0;
  return l;
}

// The rows of a file, read where they lie: a raw row at its place, a run-length row from where a
// pass over the runs at opening found it starts (so a bottom-up file is read from its last row).
class TTgaRows : public TSequentialRows {
 public:
  static std::unique_ptr<TPictureRows> Open(const std::string& path) {
    auto file = std::make_unique<TFileBytes>(path);
    const TFileBytes& f = *file;
    TTgaPlan plan = PlanTga([&f](uint64_t at, void* out, size_t n) { f.ReadAt(at, out, n); }, f.Size());
    return std::unique_ptr<TPictureRows>(new TTgaRows(std::move(file), std::move(plan)));
  }
  uint64_t HeldBytes() const override {
    return marks_.capacity() * sizeof(TPixelStream::TMark) + plan_.map.capacity() * sizeof(TBgra);
  }

 protected:
  void DecodeRow(int y, uint8_t* out) override {
    const int stored = plan_.topDown ? y : plan_.height - 1 - y;  // the row's place in the file
    auto convert = [this](const uint8_t* p) { return plan_.Convert(p); };
    if (plan_.rle)
      stream_.Resume(marks_[size_t(stored)], convert);
    else
      in_.Seek(uint64_t(stored) * uint64_t(plan_.width) * plan_.pixelBytes);
    plan_.DecodeRow(stream_, out);
  }

 private:
  TTgaRows(std::unique_ptr<TFileBytes> file, TTgaPlan plan)
      : TSequentialRows(plan.width, plan.height), file_(std::move(file)), plan_(std::move(plan)),
        in_(*file_, plan_.pixelsAt), stream_(in_, plan_.pixelBytes, plan_.rle) {
    if (!plan_.rle) return;  // the size was checked
    marks_.reserve(size_t(plan_.height));
    for (int row = 0; row < plan_.height; ++row) {
      marks_.push_back(stream_.Mark());
      stream_.SkipPixels(uint64_t(plan_.width));
    }
  }

  std::unique_ptr<TFileBytes> file_;
  TTgaPlan plan_;
  TByteCursor in_;
  TPixelStream stream_;
  std::vector<TPixelStream::TMark> marks_;  // where each stored row starts
};

}  // namespace

void DecodeTga(const uint8_t* data, size_t size, TBitmap& out) {
  const TTgaPlan plan =
      PlanTga([data](uint64_t at, void* to, size_t n) { std::memcpy(to, data + at, n); }, size);
  TByteCursor in(data + plan.pixelsAt, size_t(size - plan.pixelsAt));
  TPixelStream stream(in, plan.pixelBytes, plan.rle);
  if (plan.rle) {
    // Runs may hold fewer pixels than the longest: passing over them first (cheap, nothing converted)
    // fails a file they do not fill before its raster is made.
    stream.SkipPixels(uint64_t(plan.width) * uint64_t(plan.height));
    stream.Resume({0, 0, false, 0}, [&](const uint8_t* p) { return plan.Convert(p); });
  }
  TBitmap image;
  image.Allocate(plan.width, plan.height, TPixelFormat::pf24bit);
  for (int row = 0; row < plan.height; ++row)
    plan.DecodeRow(stream, image.Row(plan.topDown ? row : plan.height - 1 - row));
  out.Swap(image);
  out.Changed();
}

std::unique_ptr<TPictureRows> OpenTgaRows(const std::string& path) { return TTgaRows::Open(path); }
