#include "formats/rla/rla_image.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "formats/file_bytes.h"
#include "formats/picture_rows.h"

namespace {

constexpr size_t kHeaderBytes = 740;

// Header fields used, by offset.
constexpr size_t kActiveLeft = 8, kActiveRight = 10, kActiveBottom = 12, kActiveTop = 14;
constexpr size_t kColourType = 18, kColourChannels = 20, kMatteChannels = 22;
constexpr size_t kColourBits = 658, kMatteType = 660, kMatteBits = 662;

[[noreturn]] void Invalid(const char* reason) {
  throw EInvalidGraphic(Format("RLA image is not valid (%s)", reason));
}

int Be16(const uint8_t* p) { return int16_t(uint16_t(p[0] << 8 | p[1])); }
uint32_t Be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// How the samples of one class of channels (colour or matte) are stored.
struct TSampleForm {
  int bytes;  // 1, 2 or 4, most significant first
  int bits;   // significant bits, scaled to 8
};

// Channel types: 0 bytes (wider when the bit count asks for it), 1 16-bit words, 2 32-bit words,
// 3 floats. A bit count of 0 stands for the type's full width.
TSampleForm SampleForm(int type, int bits) {
  TSampleForm f{};
  switch (type) {
    case 0:
      f.bytes = bits <= 8 ? 1 : bits <= 16 ? 2 : 4;
      break;
    case 1:
      f.bytes = 2;
      break;
    case 2:
      f.bytes = 4;
      break;
    case 3:
      Invalid("floating-point channels");
    default:
      Invalid("unknown channel type");
  }
  f.bits = bits == 0 ? 8 * f.bytes : bits;
  if (f.bits < 0 || f.bits > 8 * f.bytes) Invalid("bad bits per channel");
  return f;
}

// Decodes one byte of each of the n samples of a line from the run-length bytes at rec (len bytes)
// into out[0], out[stride], ...; returns the bytes used. A count byte c below 128 repeats the next
// byte c + 1 times; from 128 on, 256 - c literal bytes follow. A run past the n-th sample is cut
// there, its bytes still used.
size_t DecodePass(const uint8_t* rec, size_t len, uint8_t* out, size_t stride, int n) {
  size_t e = 0;
  int x = 0;
  while (x < n) {
    if (e >= len) Invalid("short scan line");
    const int count = int8_t(rec[e++]);
    if (count >= 0) {
      if (e >= len) Invalid("short scan line");
      const uint8_t v = rec[e++];
      for (int k = std::min(count + 1, n - x); k > 0; --k, ++x) out[size_t(x) * stride] = v;
    } else {
      const size_t literal = size_t(-count);
      if (literal > len - e) Invalid("short scan line");
      const int k = int(std::min(literal, size_t(n - x)));
      for (int i = 0; i < k; ++i) out[size_t(x + i) * stride] = rec[e + size_t(i)];
      x += k;
      e += literal;
    }
  }
  return e;
}

// Scales samples of the form's bits (big-endian in form.bytes bytes at each pixel of raw) to 8 bits.
void ScaleSamples(const std::vector<uint8_t>& raw, const TSampleForm& form, int width, uint8_t* out) {
  const uint64_t max = (uint64_t(1) << form.bits) - 1;
  for (int x = 0; x < width; ++x) {
    const uint8_t* p = raw.data() + size_t(x) * size_t(form.bytes);
    uint64_t v = 0;
    for (int b = 0; b < form.bytes; ++b) v = v << 8 | p[b];
    v = std::min(v, max);
    out[x] = form.bits == 8 ? uint8_t(v) : uint8_t((v * 255 + max / 2) / max);
  }
}

uint8_t OnWhite(int c, int a) { return uint8_t((c * a + 255 * (255 - a) + 127) / 255); }


// Copies n bytes at offset of the file (all there: the callers check the size first).
using TReadAt = std::function<void(uint64_t offset, void* out, size_t n)>;

// What the header says, and where each scan line starts (bottom line first).
struct TRlaPlan {
  int width = 0, height = 0, colours = 3, mattes = 0;
  TSampleForm colourForm{}, matteForm{};
  std::vector<uint32_t> offsets;

  int Channels() const { return colours + (mattes ? 1 : 0); }
  const TSampleForm& Form(int c) const { return c < colours ? colourForm : matteForm; }
};

// Decodes (into scratch) the lines before line y and the channels of line y before channel c, which
// their lengths showed to lie in the file, throwing the first fault decoding meets.
void CheckLinesBefore(const TRlaPlan& p, const TReadAt& readAt, int y, int c) {
  std::vector<uint8_t> raw(size_t(p.width) * 4), rec;
  for (int line = 0; line <= y; ++line) {
    uint64_t pos = p.offsets[size_t(p.height - 1 - line)];
    for (int k = 0; k < (line < y ? p.Channels() : c); ++k) {
      uint8_t count[2];
      readAt(pos, count, 2);
      rec.resize(size_t(count[0]) << 8 | count[1]);
      readAt(pos + 2, rec.data(), rec.size());
      const int bytes = p.Form(k).bytes;
      size_t used = 0;
      for (int b = 0; b < bytes; ++b)
        used += DecodePass(rec.data() + used, rec.size() - used, raw.data() + b, size_t(bytes), p.width);
      pos += 2 + rec.size();
    }
  }
}

// Reads the header and the offset table, and walks every line's channel lengths: a line outside the
// file, or a channel too short to make its line (each run byte pair gives at most 128 samples), fails
// here, before the raster is made.
TRlaPlan PlanRla(const TReadAt& readAt, uint64_t size) {
  if (size < kHeaderBytes) Invalid("cut-off header");
  uint8_t data[kHeaderBytes];
  readAt(0, data, kHeaderBytes);
  TRlaPlan p;
  p.width = Be16(data + kActiveRight) - Be16(data + kActiveLeft) + 1;
  p.height = Be16(data + kActiveTop) - Be16(data + kActiveBottom) + 1;
  if (p.width <= 0 || p.height <= 0) Invalid("empty window");
  p.colours = Be16(data + kColourChannels);
  if (p.colours == 0) p.colours = 3;
  p.mattes = Be16(data + kMatteChannels);
  if ((p.colours != 1 && p.colours != 3) || p.mattes < 0) Invalid("unsupported channels");
  p.colourForm = SampleForm(Be16(data + kColourType), Be16(data + kColourBits));
  p.matteForm = p.mattes ? SampleForm(Be16(data + kMatteType), Be16(data + kMatteBits)) : p.colourForm;
  CheckSourceSize(p.width, p.height);

  if (uint64_t(p.height) * 4 > size - kHeaderBytes) Invalid("cut-off offset table");
  std::vector<uint8_t> table(size_t(p.height) * 4);
  readAt(kHeaderBytes, table.data(), table.size());
  p.offsets.resize(size_t(p.height));
  for (size_t i = 0; i < p.offsets.size(); ++i) {
    p.offsets[i] = Be32(&table[4 * i]);
    if (p.offsets[i] >= size) Invalid("scan line outside the file");
  }
  // A line's channels are walked by their lengths alone; a fault found so is reported as decoding would
  // meet it, the lines before it decoded (into scratch) to find any fault they hold first.
  const uint64_t leastPass = (uint64_t(p.width) + 127) / 128 * 2;
  for (int y = 0; y < p.height; ++y) {
    uint64_t pos = p.offsets[size_t(p.height - 1 - y)];
    for (int c = 0; c < p.Channels(); ++c) {
      const char* fault = nullptr;
      uint8_t count[2] = {};
      if (size - pos < 2) fault = "cut-off scan line";
      if (!fault) readAt(pos, count, 2);
      const uint64_t len = uint64_t(count[0]) << 8 | count[1];
      if (!fault && len > size - pos - 2) fault = "cut-off scan line";
      if (!fault && len < leastPass * uint64_t(p.Form(c).bytes)) fault = "short scan line";
      if (fault) {
        CheckLinesBefore(p, readAt, y, c);
        Invalid(fault);
      }
      pos += 2 + len;
    }
  }
  return p;
}

// Makes picture row y (the top row 0) from the bytes fetch gives: n bytes at an offset, all there.
class TRlaDecoder {
 public:
  using TFetch = std::function<const uint8_t*(uint64_t offset, size_t n)>;
  TRlaDecoder(const TRlaPlan& plan, TFetch fetch)
      : p_(plan), fetch_(std::move(fetch)), raw_(size_t(plan.width) * 4),
        samples_(size_t(plan.width) * size_t(plan.Channels())) {}

  void DecodeRow(int y, uint8_t* row) {
    const int width = p_.width;
    uint64_t pos = p_.offsets[size_t(p_.height - 1 - y)];  // bottom line first
    for (int c = 0; c < p_.Channels(); ++c) {
      const TSampleForm& form = p_.Form(c);
      const uint8_t* count = fetch_(pos, 2);
      const size_t len = size_t(count[0]) << 8 | count[1];
      const uint8_t* rec = fetch_(pos + 2, len);
      size_t used = 0;
      for (int b = 0; b < form.bytes; ++b)
        used += DecodePass(rec + used, len - used, raw_.data() + b, size_t(form.bytes), width);
      ScaleSamples(raw_, form, width, samples_.data() + size_t(c) * size_t(width));
      pos += 2 + len;
    }
    const uint8_t* r = samples_.data();
    const uint8_t* g = p_.colours == 3 ? r + width : r;
    const uint8_t* b = p_.colours == 3 ? r + 2 * size_t(width) : r;
    const uint8_t* a = p_.mattes ? r + size_t(p_.colours) * size_t(width) : nullptr;
    for (int x = 0; x < width; ++x, row += 3) {
      if (a) {
        row[0] = OnWhite(b[x], a[x]);
        row[1] = OnWhite(g[x], a[x]);
        row[2] = OnWhite(r[x], a[x]);
      } else {
        row[0] = b[x];
        row[1] = g[x];
        row[2] = r[x];
      }
    }
  }

 private:
  const TRlaPlan& p_;
  TFetch fetch_;
  std::vector<uint8_t> raw_;
  std::vector<uint8_t> samples_;  // 8-bit, channel after channel
};

class TRlaRows : public TSequentialRows {
 public:
  static std::unique_ptr<TPictureRows> Open(const std::string& path) {
    auto file = std::make_unique<TFileBytes>(path);
    const TFileBytes& f = *file;
    TRlaPlan plan = PlanRla([&f](uint64_t at, void* out, size_t n) { f.ReadAt(at, out, n); }, f.Size());
    return std::unique_ptr<TPictureRows>(new TRlaRows(std::move(file), std::move(plan)));
  }
  uint64_t HeldBytes() const override {
    return p_.offsets.capacity() * sizeof(uint32_t) + buffer_.capacity() +
           uint64_t(p_.width) * uint64_t(4 + p_.Channels());
  }

 protected:
  void DecodeRow(int y, uint8_t* out) override { decoder_.DecodeRow(y, out); }

 private:
  TRlaRows(std::unique_ptr<TFileBytes> file, TRlaPlan plan)
      : TSequentialRows(plan.width, plan.height), file_(std::move(file)), p_(std::move(plan)),
        decoder_(p_, [this](uint64_t at, size_t n) {
          if (buffer_.size() < n) buffer_.resize(n);
          if (file_->ReadAt(at, buffer_.data(), n) < n) Invalid("cut-off scan line");  // it shrank
          return buffer_.data();
        }) {}

  std::unique_ptr<TFileBytes> file_;
  TRlaPlan p_;
  std::vector<uint8_t> buffer_;
  TRlaDecoder decoder_;
};

}  // namespace

void DecodeRla(const uint8_t* data, size_t size, TBitmap& out) {
  const TRlaPlan plan =
      PlanRla([data](uint64_t at, void* to, size_t n) { std::memcpy(to, data + at, n); }, size);
  TRlaDecoder decoder(plan, [data](uint64_t at, size_t) { return data + at; });
  TBitmap image;
  image.Allocate(plan.width, plan.height, TPixelFormat::pf24bit);
  for (int y = 0; y < plan.height; ++y) decoder.DecodeRow(y, image.Row(y));
  out.Swap(image);
  out.Changed();
}

std::unique_ptr<TPictureRows> OpenRlaRows(const std::string& path) { return TRlaRows::Open(path); }
