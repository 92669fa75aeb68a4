#include "formats/psd/psd_image.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "formats/file_bytes.h"
#include "formats/picture_rows.h"

namespace {

enum TMode { kBitmap = 0, kGrey = 1, kIndexed = 2, kRgb = 3, kCmyk = 4, kDuotone = 8 };

[[noreturn]] void Invalid(const char* reason) {
  throw EInvalidGraphic(Format("PSD image is not valid (%s)", reason));
}

// Big-endian reads over a cursor that never pass end (a position of the cursor) or the data's end.
class TBytes {
 public:
  TBytes(TByteCursor& in, uint64_t end = UINT64_MAX) : in_(in), end_(end) {}
  uint64_t Left() const { return std::min(in_.Left(), end_ - std::min(end_, in_.Pos())); }
  void Need(uint64_t n, const char* reason) const {
    if (n > Left()) Invalid(reason);
  }
  uint64_t Read(int bytes, const char* reason) {
    Need(uint64_t(bytes), reason);
    const uint8_t* p = in_.Take(size_t(bytes));
    if (!p) Invalid(reason);
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
    return v;
  }
  void Skip(uint64_t n, const char* reason) {
    Need(n, reason);
    in_.Skip(n);
  }
  bool Matches(const char* tag) {
    if (Left() < 4) return false;
    const uint8_t* p = in_.Take(4);
    const bool same = p && std::memcmp(p, tag, 4) == 0;
    if (p) in_.Seek(in_.Pos() - 4);
    return same;
  }
  // The next 4 bytes, passed over.
  void Key(uint8_t* key, const char* reason) {
    Need(4, reason);
    const uint8_t* p = in_.Take(4);
    if (!p) Invalid(reason);
    std::memcpy(key, p, 4);
  }
  uint64_t Pos() const { return in_.Pos(); }

 private:
  TByteCursor& in_;
  uint64_t end_;
};

// Tagged blocks whose length field is 8 bytes in the large document format.
bool HasLongLength(const uint8_t* key) {
  static const char* const kKeys[] = {"LMsk", "Lr16", "Lr32", "Layr", "Mt16", "Mt32", "Mtrn",
                                      "Alph", "FMsk", "lnk2", "FEid", "FXid", "PxSD"};
  for (const char* k : kKeys)
    if (std::memcmp(key, k, 4) == 0) return true;
  return false;
}

// Whether the layer and mask section says that the first channel beyond the colour ones is the
// merged picture's transparency: a negative layer count, in the layer info or, where that is empty
// (16- and 32-bit documents), in the tagged block that holds the layers instead.
bool MergedTransparency(TByteCursor& in, uint64_t length, int lengthBytes, bool large) {
  TBytes s(in, in.Pos() + length);
  if (s.Left() < size_t(lengthBytes)) return false;
  const uint64_t infoLength = s.Read(lengthBytes, "layer info");
  s.Need(infoLength, "layer info past its section");
  if (infoLength >= 2) return int16_t(uint16_t(s.Read(2, "layer count"))) < 0;
  s.Skip(infoLength, "layer info");
  if (s.Left() < 4) return false;
  s.Skip(s.Read(4, "mask info"), "mask info past its section");
  while (s.Left() >= 12 && (s.Matches("8BIM") || s.Matches("8B64"))) {
    s.Skip(4, "tagged block");
    uint8_t key[4];
    s.Key(key, "tagged block");
    const bool layers = std::memcmp(key, "Lr16", 4) == 0 || std::memcmp(key, "Lr32", 4) == 0 ||
                        std::memcmp(key, "Layr", 4) == 0;
    const int bytes = large && HasLongLength(key) ? 8 : 4;
    const uint64_t blockLength = s.Read(bytes, "tagged block");
    s.Need(blockLength, "tagged block past its section");
    if (layers && blockLength >= 2) return int16_t(uint16_t(s.Read(2, "layer count"))) < 0;
    s.Skip(blockLength, "tagged block");
  }
  return false;
}

// The fewest PackBits bytes that can make n bytes: one run of 128 costs two.
uint64_t MinPackedBytes(uint64_t n) { return (n + 127) / 128 * 2; }

// Expands one PackBits row of length bytes at in into exactly n bytes.
void UnpackRow(TByteCursor& in, uint64_t length, uint8_t* dst, size_t n) {
  uint64_t i = 0;
  size_t o = 0;
  auto take = [&in](size_t k) {
    const uint8_t* p = in.Take(k);
    if (!p) Invalid("image data past the end");  // the file shrank under the reader
    return p;
  };
  while (o < n) {
    if (i >= length) Invalid("run-length row ends early");
    const unsigned head = *take(1);
    ++i;
    if (head < 128) {
      const size_t count = head + 1;
      if (count > length - i) Invalid("run-length row ends early");
      if (count > n - o) Invalid("run-length row overruns");
      std::memcpy(dst + o, take(count), count);
      i += count;
      o += count;
    } else if (head > 128) {
      const size_t count = 257 - head;
      if (i >= length) Invalid("run-length row ends early");
      if (count > n - o) Invalid("run-length row overruns");
      std::memset(dst + o, *take(1), count);
      ++i;
      o += count;
    }  // 128 is no operation
  }
}

unsigned To8(unsigned v16) { return (v16 * 255u + 32767u) / 65535u; }

// Paper left by an ink (stored inverted: 65535 = none) and black together.
unsigned Ink(unsigned paper, unsigned black) { return unsigned((uint64_t(paper) * black + 32767u) / 65535u); }

// What the sections before the image data say of it, and where each of its rows lies.
struct TPsdPlan {
  uint64_t width = 0, height = 0;
  int depth = 8, mode = kRgb, colours = 1, used = 1;
  bool alpha = false, rle = false;
  uint8_t table[768] = {};  // 256 reds, 256 greens, 256 blues
  uint64_t rowBytes = 0;
  uint64_t dataAt = 0;              // where the first channel's first row starts
  std::vector<uint64_t> rowStart;  // run-length rows of the used channels (and where the last ends),
                                   // from dataAt
};

// Reads everything before the image data from in (at the file's start). Every row the picture needs
// is located and measured, so a file that claims more than it holds fails here, before any picture.
TPsdPlan PlanPsd(TByteCursor& cursor) {
  TBytes in(cursor);
  in.Need(26, "file too short");
  if (!in.Matches("8BPS")) Invalid("no Photoshop signature");
  in.Skip(4, "header");
  const int version = int(in.Read(2, "header"));
  if (version != 1 && version != 2) Invalid("unknown version");
  const bool large = version == 2;
  in.Skip(6, "header");
  const int channels = int(in.Read(2, "header"));
  TPsdPlan p;
  p.height = in.Read(4, "header");
  p.width = in.Read(4, "header");
  p.depth = int(in.Read(2, "header"));
  p.mode = int(in.Read(2, "header"));
  const uint64_t width = p.width, height = p.height;
  const int depth = p.depth, mode = p.mode;
  const uint64_t maxSide = large ? 300000 : 30000;
  if (channels < 1 || channels > 56) Invalid("channel count");
  if (width == 0 || height == 0 || width > maxSide || height > maxSide) Invalid("image size");
  CheckSourceSize(int64_t(width), int64_t(height));

  bool depthFits = depth == 8 || depth == 16;
  switch (mode) {
    case kBitmap:
      depthFits = depth == 1;
      break;
    case kGrey:
    case kDuotone:
      break;
    case kIndexed:
      depthFits = depth == 8;
      break;
    case kRgb:
      p.colours = 3;
      break;
    case kCmyk:
      p.colours = 4;
      break;
    default:
      Invalid("unsupported colour mode");
  }
  if (!depthFits) Invalid("unsupported depth");
  if (channels < p.colours) Invalid("too few channels");

  const uint64_t modeLength = in.Read(4, "colour mode data");
  in.Need(modeLength, "colour mode data past the end");
  if (mode == kIndexed && modeLength < 768) Invalid("colour table");
  if (mode == kIndexed) {
    const uint8_t* table = cursor.Take(sizeof p.table);
    if (!table) Invalid("colour mode data past the end");
    std::memcpy(p.table, table, sizeof p.table);
    in.Skip(modeLength - sizeof p.table, "colour mode data");
  } else {
    in.Skip(modeLength, "colour mode data");
  }
  in.Skip(in.Read(4, "image resources"), "image resources past the end");
  const int lengthBytes = large ? 8 : 4;
  const uint64_t layersLength = in.Read(lengthBytes, "layer section");
  in.Need(layersLength, "layer section past the end");
  const uint64_t layersAt = cursor.Pos();
  p.alpha = channels > p.colours && mode != kBitmap && mode != kIndexed &&
            MergedTransparency(cursor, layersLength, lengthBytes, large);
  cursor.Seek(layersAt);
  in.Skip(layersLength, "layer section");
  const int compression = int(in.Read(2, "no image data"));
  if (compression > 1) Invalid("unsupported compression");
  p.rle = compression == 1;

  p.used = p.colours + (p.alpha ? 1 : 0);
  p.rowBytes = (width * uint64_t(depth) + 7) / 8;
  const uint64_t usedRows = uint64_t(p.used) * height;
  if (!p.rle) {
    in.Need(usedRows * p.rowBytes, "image data past the end");
    p.dataAt = cursor.Pos();
    return p;
  }
  const int countBytes = large ? 4 : 2;
  const uint64_t allRows = uint64_t(channels) * height;
  in.Need(allRows * uint64_t(countBytes), "row table past the end");
  const uint64_t tableAt = cursor.Pos();
  p.dataAt = tableAt + allRows * uint64_t(countBytes);
  const uint64_t dataLeft = in.Left() - allRows * uint64_t(countBytes);
  p.rowStart.resize(size_t(usedRows) + 1);
  uint64_t at = 0;
  for (uint64_t i = 0; i < usedRows; ++i) {
    p.rowStart[size_t(i)] = at;
    const uint64_t n = in.Read(countBytes, "row table");
    if (n < MinPackedBytes(p.rowBytes)) Invalid("run-length row too short");
    at += n;
    if (at > dataLeft) Invalid("image data past the end");
  }
  p.rowStart[size_t(usedRows)] = at;
  return p;
}

// Makes the picture's rows in order, each used channel read through a cursor of its own (rows of a
// channel follow one another, so each cursor reads on).
class TPsdDecoder {
 public:
  TPsdDecoder(const TPsdPlan& plan, const std::function<std::unique_ptr<TByteCursor>()>& open) : p_(plan) {
    for (int c = 0; c < p_.used; ++c) in_.push_back(open());
    if (p_.rle) unpacked_.resize(size_t(p_.rowBytes) * size_t(p_.used));
  }

  void DecodeRow(uint64_t y, uint8_t* o) {
    const uint8_t* plane[5] = {};
    for (size_t c = 0; c < size_t(p_.used); ++c) {
      const uint64_t row = c * p_.height + y;
      TByteCursor& in = *in_[c];
      if (!p_.rle) {
        in.Seek(p_.dataAt + row * p_.rowBytes);
        plane[c] = in.Take(size_t(p_.rowBytes));
        if (!plane[c]) Invalid("image data past the end");  // the file shrank under the reader
      } else {
        uint8_t* dst = unpacked_.data() + c * size_t(p_.rowBytes);
        in.Seek(p_.dataAt + p_.rowStart[size_t(row)]);
        UnpackRow(in, p_.rowStart[size_t(row) + 1] - p_.rowStart[size_t(row)], dst, size_t(p_.rowBytes));
        plane[c] = dst;
      }
    }
    const int depth = p_.depth;
    auto sample = [&](size_t c, size_t x) -> unsigned {
      const uint8_t* s = plane[c];
      return depth == 16 ? unsigned(s[2 * x] << 8 | s[2 * x + 1]) : s[x] * 257u;
    };
    const uint8_t* table = p_.table;
    const size_t w = size_t(p_.width);
    for (size_t x = 0; x < w; ++x) {
      unsigned r, g, b;
      switch (p_.mode) {
        case kBitmap:
          r = g = b = (plane[0][x >> 3] >> (7 - (x & 7)) & 1) ? 0u : 65535u;
          break;
        case kIndexed: {
          const unsigned i = plane[0][x];
          r = table[i] * 257u;
          g = table[256 + i] * 257u;
          b = table[512 + i] * 257u;
          break;
        }
        case kRgb:
          r = sample(0, x);
          g = sample(1, x);
          b = sample(2, x);
          break;
        case kCmyk: {
          const unsigned k = sample(3, x);
          r = Ink(sample(0, x), k);
          g = Ink(sample(1, x), k);
          b = Ink(sample(2, x), k);
          break;
        }
        default:
          r = g = b = sample(0, x);
      }
      if (p_.alpha) {
        const unsigned white = 65535u - sample(size_t(p_.colours), x);
        r = std::max(r, white);
        g = std::max(g, white);
        b = std::max(b, white);
      }
      o[3 * x] = uint8_t(To8(b));
      o[3 * x + 1] = uint8_t(To8(g));
      o[3 * x + 2] = uint8_t(To8(r));
    }
  }

 private:
  const TPsdPlan& p_;
  std::vector<std::unique_ptr<TByteCursor>> in_;
  std::vector<uint8_t> unpacked_;
};

class TPsdRows : public TSequentialRows {
 public:
  static std::unique_ptr<TPictureRows> Open(const std::string& path) {
    auto file = std::make_unique<TFileBytes>(path);
    TByteCursor in(*file, 0);
    TPsdPlan plan = PlanPsd(in);
    return std::unique_ptr<TPictureRows>(new TPsdRows(std::move(file), std::move(plan)));
  }
  uint64_t HeldBytes() const override {
    // The run-length row table, and each channel's cursor buffer and unpacked row.
    return plan_.rowStart.capacity() * sizeof(uint64_t) +
           uint64_t(plan_.used) * (std::max<uint64_t>(uint64_t(1) << 16, plan_.rowBytes) + plan_.rowBytes);
  }

 protected:
  void DecodeRow(int y, uint8_t* out) override { decoder_.DecodeRow(uint64_t(y), out); }

 private:
  TPsdRows(std::unique_ptr<TFileBytes> file, TPsdPlan plan)
      : TSequentialRows(int(plan.width), int(plan.height)), file_(std::move(file)), plan_(std::move(plan)),
        decoder_(plan_, [this] { return std::make_unique<TByteCursor>(*file_, 0); }) {}

  std::unique_ptr<TFileBytes> file_;
  TPsdPlan plan_;
  TPsdDecoder decoder_;
};

}  // namespace

void DecodePsd(const uint8_t* data, size_t size, TBitmap& out) {
  TByteCursor in(data, size);
  const TPsdPlan plan = PlanPsd(in);
  TPsdDecoder decoder(plan, [data, size] { return std::make_unique<TByteCursor>(data, size); });
  TBitmap image;
  image.Allocate(int(plan.width), int(plan.height), TPixelFormat::pf24bit);
  for (uint64_t y = 0; y < plan.height; ++y) decoder.DecodeRow(y, image.Row(int(y)));
  out.Swap(image);
  out.Changed();
}

std::unique_ptr<TPictureRows> OpenPsdRows(const std::string& path) { return TPsdRows::Open(path); }
