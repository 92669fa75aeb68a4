#include "formats/pnm/pnm_image.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "formats/file_bytes.h"
#include "formats/picture_rows.h"
#include "formats/sample_scale.h"

namespace {

// Numbers saturate here: a size this large fails the source limit, a sample counts as maxval.
constexpr uint32_t kNumberCap = 0x7FFFFFFF;

bool IsBlank(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

enum class TEncoding { PlainBits, Plain, RawBits, Raw };

struct TPnmLayout {
  TEncoding encoding = TEncoding::Raw;
  int width = 0;
  int height = 0;
  int channels = 1;  // 1 grey, 2 grey and alpha, 3 RGB, 4 RGB and alpha
  uint32_t max = 1;  // a bitmap reads as grey of maxval 1: ink is 0, paper 1
};

class TPnmReader {
 public:
  explicit TPnmReader(TByteCursor& in) : in_(in) {}

  // The header, checked against what the data holds.
  TPnmLayout Open() {
    const TPnmLayout l = ReadHeader();
    CheckSourceSize(l.width, l.height);
    CheckDataSize(l);
    return l;
  }

  void Decode(TBitmap& out) {
    const TPnmLayout l = Open();
    TBitmap image;
    image.Allocate(l.width, l.height, TPixelFormat::pf24bit);
    std::vector<uint32_t> samples(PieceSamples(l));
    for (int y = 0; y < l.height; ++y) ReadRowInPieces(l, samples.data(), image.Row(y));
    out.Swap(image);
    out.Changed();
  }

  void ReadRow(const TPnmLayout& l, uint32_t* s) {
    const size_t count = size_t(l.width) * size_t(l.channels);
    switch (l.encoding) {
      case TEncoding::PlainBits:
        for (size_t i = 0; i < count; ++i) {
          SkipBlanks();
          if (in_.AtEnd()) Invalid("file cut off");
          if (!IsDigit(in_.Peek())) Invalid("not a bit");
          s[i] = in_.Next() == '0' ? 1 : 0;
        }
        break;
      case TEncoding::Plain:
        for (size_t i = 0; i < count; ++i) {
          SkipBlanks();
          if (in_.AtEnd()) Invalid("file cut off");
          if (!IsDigit(in_.Peek())) Invalid("not a number");
          s[i] = std::min(Digits(), l.max);
        }
        break;
      case TEncoding::RawBits: {
        const uint8_t* p = in_.Take((count + 7) / 8);  // there: the data's size was checked
        if (!p) Invalid("file cut off");
        for (size_t i = 0; i < count; ++i) s[i] = (p[i / 8] >> (7 - i % 8) & 1) ? 0 : 1;
        break;
      }
      case TEncoding::Raw: {
        const bool wide = l.max > 0xFF;
        const uint8_t* p = in_.Take(count * (wide ? 2 : 1));
        if (!p) Invalid("file cut off");
        if (wide) {
          for (size_t i = 0; i < count; ++i, p += 2) s[i] = std::min(uint32_t(p[0]) << 8 | p[1], l.max);
        } else {
          for (size_t i = 0; i < count; ++i) s[i] = std::min(uint32_t(*p++), l.max);
        }
        break;
      }
    }
  }

  // A row is read a piece of kPiecePixels at a time: its samples take four bytes each, and a row may
  // be millions of pixels long. A piece is a whole number of bytes of a bitmap's packed row.
  static constexpr int kPiecePixels = 1 << 16;
  static size_t PieceSamples(const TPnmLayout& l) {
    return size_t(std::min(l.width, kPiecePixels)) * size_t(l.channels);
  }
  // The next row into out as 24-bit pixels (null: read only), through samples of PieceSamples(l).
  void ReadRowInPieces(const TPnmLayout& l, uint32_t* samples, uint8_t* out) {
    for (int x = 0; x < l.width; x += kPiecePixels) {
      TPnmLayout piece = l;
      piece.width = std::min(kPiecePixels, l.width - x);
      ReadRow(piece, samples);
      if (out) ComposeRow(piece, samples, out + size_t(x) * 3);
    }
  }

  static void ComposeRow(const TPnmLayout& l, const uint32_t* s, uint8_t* d) {
    for (int x = 0; x < l.width; ++x, d += 3, s += l.channels) {
      switch (l.channels) {
        case 1:
          d[0] = d[1] = d[2] = ScaleSample(s[0], l.max);
          break;
        case 2:
          d[0] = d[1] = d[2] = SampleOnWhite(s[0], s[1], l.max);
          break;
        case 3:
          d[0] = ScaleSample(s[2], l.max);
          d[1] = ScaleSample(s[1], l.max);
          d[2] = ScaleSample(s[0], l.max);
          break;
        default:
          d[0] = SampleOnWhite(s[2], s[3], l.max);
          d[1] = SampleOnWhite(s[1], s[3], l.max);
          d[2] = SampleOnWhite(s[0], s[3], l.max);
      }
    }
  }

 private:
  [[noreturn]] void Invalid(const char* reason) const {
    throw EInvalidGraphic(Format("%s image is not valid (%s)", name_, reason));
  }

  uint64_t Left() const { return in_.Left(); }

  // Blanks and comments, which run to the end of their line.
  void SkipBlanks() {
    while (!in_.AtEnd()) {
      if (IsBlank(in_.Peek())) {
        in_.Next();
      } else if (in_.Peek() == '#') {
        SkipComment();
      } else {
        break;
      }
    }
  }

  // To the end of the line, which is left.
  void SkipComment() {
    while (!in_.AtEnd() && in_.Peek() != '\n' && in_.Peek() != '\r') in_.Next();
  }

  uint32_t Digits() {
    uint64_t v = 0;
    while (!in_.AtEnd() && IsDigit(in_.Peek())) v = std::min<uint64_t>(v * 10 + uint64_t(in_.Next() - '0'), kNumberCap);
    return uint32_t(v);
  }

  uint32_t Number(const char* what) {
    SkipBlanks();
    if (in_.AtEnd() || !IsDigit(in_.Peek())) Invalid(what);
    return Digits();
  }

  TPnmLayout ReadHeader() {
    if (Left() < 3) Invalid("no portable map header");
    const uint8_t* magic = in_.Take(2);
    if (magic[0] != 'P' || magic[1] < '1' || magic[1] > '7') Invalid("no portable map header");
    const int kind = magic[1] - '0';
    static const char* const kNames[] = {"PBM", "PGM", "PPM"};
    name_ = kind == 7 ? "PAM" : kNames[(kind - 1) % 3];
    if (!IsBlank(in_.Peek()) && in_.Peek() != '#') Invalid("no portable map header");
    if (kind == 7) return ReadPamHeader();

    TPnmLayout l;
    const bool bits = kind == 1 || kind == 4;
    l.encoding = kind <= 3 ? (bits ? TEncoding::PlainBits : TEncoding::Plain)
                           : (bits ? TEncoding::RawBits : TEncoding::Raw);
    l.channels = kind == 3 || kind == 6 ? 3 : 1;
    l.width = int(Number("width"));
    l.height = int(Number("height"));
    if (!bits) l.max = Number("maxval");
    if (l.width == 0 || l.height == 0) Invalid("empty image");
    if (l.max == 0 || l.max > 0xFFFF) Invalid("maxval");
    if (l.encoding == TEncoding::RawBits || l.encoding == TEncoding::Raw) {
      // One blank before the pixels; a comment there stands for it, line end and all.
      if (in_.AtEnd()) Invalid("no pixel data");
      if (in_.Peek() == '#') SkipComment();
      if (in_.AtEnd() || !IsBlank(in_.Peek())) Invalid("no blank before the pixels");
      in_.Next();
    }
    return l;
  }

  // Lines of "KEYWORD value" up to ENDHDR; comment and empty lines between them.
  TPnmLayout ReadPamHeader() {
    uint32_t width = 0, height = 0, depth = 0, max = 0;
    std::string line;
    for (;;) {
      while (!in_.AtEnd() && IsBlank(in_.Peek())) in_.Next();
      if (in_.AtEnd()) Invalid("header cut off");
      // The line, without its line end; ended tells whether it has one.
      line.clear();
      while (!in_.AtEnd() && in_.Peek() != '\n') line.push_back(char(in_.Next()));
      const bool ended = !in_.AtEnd();
      if (line[0] == '#') continue;
      const uint8_t* p = reinterpret_cast<const uint8_t*>(line.data());
      const uint8_t* lineEnd = p + line.size();
      const uint8_t* word = p;
      while (p < lineEnd && !IsBlank(*p)) ++p;
      const size_t length = size_t(p - word);
      auto is = [&](const char* key) {
        return length == std::strlen(key) && std::memcmp(word, key, length) == 0;
      };
      if (is("ENDHDR")) {
        if (!ended) Invalid("no pixel data");
        in_.Next();
        break;
      }
      if (is("TUPLTYPE")) continue;
      uint32_t* field = is("WIDTH")    ? &width
                        : is("HEIGHT") ? &height
                        : is("DEPTH")  ? &depth
                        : is("MAXVAL") ? &max
                                       : nullptr;
      if (!field) Invalid("unknown header line");
      while (p < lineEnd && IsBlank(*p)) ++p;
      if (p == lineEnd || !IsDigit(*p)) Invalid("header value");
      uint64_t v = 0;
      while (p < lineEnd && IsDigit(*p)) v = std::min<uint64_t>(v * 10 + uint64_t(*p++ - '0'), kNumberCap);
      *field = uint32_t(v);
      while (p < lineEnd && IsBlank(*p)) ++p;
      if (p != lineEnd) Invalid("header value");
    }
    if (width == 0 || height == 0) Invalid("empty image");
    if (depth < 1 || depth > 4) Invalid("depth");
    if (max == 0 || max > 0xFFFF) Invalid("maxval");
    TPnmLayout l;
    l.encoding = TEncoding::Raw;
    l.width = int(width);
    l.height = int(height);
    l.channels = int(depth);
    l.max = max;
    return l;
  }

  // Refuses a file too short for its pixels before the raster is made: raw rows have a fixed size,
  // plain samples take a digit each and a blank between them.
  void CheckDataSize(const TPnmLayout& l) const {
    const uint64_t samples = uint64_t(l.width) * uint64_t(l.height) * uint64_t(l.channels);
    uint64_t need = 0;
    switch (l.encoding) {
      case TEncoding::PlainBits:
        need = samples;
        break;
      case TEncoding::Plain:
        need = 2 * samples - 1;
        break;
      case TEncoding::RawBits:
        need = uint64_t((l.width + 7) / 8) * uint64_t(l.height);
        break;
      case TEncoding::Raw:
        need = samples * (l.max > 0xFF ? 2 : 1);
        break;
    }
    if (need > Left()) Invalid("file cut off");
  }

  TByteCursor& in_;
  const char* name_ = "PNM";
};

// The rows of a file read through a cursor.
class TPnmRows : public TSequentialRows {
 public:
  TPnmRows(std::unique_ptr<TFileBytes> file, std::unique_ptr<TByteCursor> in, std::unique_ptr<TPnmReader> reader,
           const TPnmLayout& l)
      : TSequentialRows(l.width, l.height), file_(std::move(file)), in_(std::move(in)),
        reader_(std::move(reader)), l_(l), samples_(TPnmReader::PieceSamples(l)) {}

  uint64_t HeldBytes() const override { return samples_.size() * sizeof(uint32_t); }
  // The rows never asked for, which the whole picture's reader reads, and may fail on.
  void Finish() override {
    while (decoded_ < l_.height) {
      reader_->ReadRowInPieces(l_, samples_.data(), nullptr);
      ++decoded_;
    }
  }

 protected:
  void DecodeRow(int, uint8_t* out) override {
    reader_->ReadRowInPieces(l_, samples_.data(), out);
    ++decoded_;
  }

 private:
  std::unique_ptr<TFileBytes> file_;
  std::unique_ptr<TByteCursor> in_;
  std::unique_ptr<TPnmReader> reader_;
  TPnmLayout l_;
  std::vector<uint32_t> samples_;
  int decoded_ = 0;
};

}  // namespace

void DecodePnm(const uint8_t* data, size_t size, TBitmap& out) {
  TByteCursor in(data, size);
  TPnmReader(in).Decode(out);
}

std::unique_ptr<TPictureRows> OpenPnmRows(const std::string& path) {
  auto file = std::make_unique<TFileBytes>(path);
  auto in = std::make_unique<TByteCursor>(*file, 0);
  auto reader = std::make_unique<TPnmReader>(*in);
  const TPnmLayout l = reader->Open();
  return std::make_unique<TPnmRows>(std::move(file), std::move(in), std::move(reader), l);
}
