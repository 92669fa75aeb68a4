#include "formats/cut/cut_image.h"

#include <dirent.h>
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/fileio.h"
#include "formats/file_bytes.h"
#include "formats/picture_rows.h"

namespace {

constexpr size_t kHeaderBytes = 6;
constexpr size_t kPaletteHeaderBytes = 40;

[[noreturn]] void Invalid(const char* reason) {
  throw EInvalidGraphic(Format("CUT image is not valid (%s)", reason));
}

unsigned Le16(const uint8_t* p) { return unsigned(p[0] | p[1] << 8); }

// The lines of the picture in order from the first line's byte count on; each line's indexes are
// drawn into line (when given), and the highest index drawn is kept.
class TCutLines {
 public:
  TCutLines(TByteCursor& in, int width, int height) : in_(in), width_(width), height_(height) {}

  void Next(uint8_t* line) {
    const int y = y_++;
    if (in_.Left() < 2) Invalid("cut-off line");
    in_.Skip(2);  // the line's byte count: the end byte is what ends a line
    if (line) std::memset(line, 0, size_t(width_));
    int x = 0;
    for (;;) {
      if (in_.AtEnd()) {
        if (y == height_ - 1 && x == width_) break;  // a whole last line needs no end byte
        Invalid("cut-off line");
      }
      const uint8_t c = in_.Next();
      const int count = c & 0x7F;
      if (count == 0) break;
      const int kept = std::min(count, width_ - x);
      if (c & 0x80) {
        if (in_.AtEnd()) Invalid("cut-off line");
        const uint8_t v = in_.Next();
        if (kept > 0) {
          if (line) std::memset(line + x, v, size_t(kept));
          highest_ = std::max<int>(highest_, v);
        }
      } else {
        const uint8_t* p = in_.Take(size_t(count));
        if (!p) Invalid("cut-off line");
        for (int i = 0; i < kept; ++i) highest_ = std::max<int>(highest_, p[i]);
        if (line && kept > 0) std::memcpy(line + x, p, size_t(kept));
      }
      x += kept;
    }
  }
  int Highest() const { return highest_; }

 private:
  TByteCursor& in_;
  int width_, height_;
  int y_ = 0;
  int highest_ = 0;
};

// The size of the header at the start of in; the lines are checked (so a file that claims more than it
// holds costs nothing) and the colours each index is drawn in are set from what they hold.
struct TCutPlan {
  int width = 0, height = 0;
  TColor colours[256] = {};

  void Paint(const uint8_t* line, uint8_t* row) const {
    for (int i = 0; i < width; ++i, row += 3) {
      const TColor colour = colours[line[size_t(i)]];
      row[0] = uint8_t(GetBValue(colour));
      row[1] = uint8_t(GetGValue(colour));
      row[2] = uint8_t(GetRValue(colour));
    }
  }
};

TCutPlan PlanCut(TByteCursor& in, const std::vector<TColor>* palette) {
  const uint8_t* header = in.Take(kHeaderBytes);
  if (!header) Invalid("cut-off header");
  TCutPlan p;
  p.width = int(Le16(header)), p.height = int(Le16(header + 2));
  if (p.width == 0 || p.height == 0) Invalid("empty picture");
  CheckSourceSize(p.width, p.height);
  // The walk also tells a black-and-white picture.
  TCutLines lines(in, p.width, p.height);
  for (int y = 0; y < p.height; ++y) lines.Next(nullptr);
  const int highest = lines.Highest();

  if (palette && palette->empty()) palette = nullptr;
  const bool blackAndWhite = !palette && highest <= 1;
  for (int i = 0; i < 256; ++i) {
    if (palette)
      p.colours[i] = size_t(i) < palette->size() ? (*palette)[size_t(i)] : palette->front();
    else
      p.colours[i] = blackAndWhite && i == 1 ? clWhite : RGBColor(i, i, i);
  }
  in.Seek(kHeaderBytes);
  return p;
}

// The palette beside the picture at path, empty when there is none or it cannot be used.
std::vector<TColor> PaletteBeside(const std::string& path);

// The lines of a file decoded in order through a buffer, after a first pass over them at opening.
class TCutRows : public TSequentialRows {
 public:
  static std::unique_ptr<TPictureRows> Open(const std::string& path) {
    auto file = std::make_unique<TFileBytes>(path);
    const std::vector<TColor> palette = PaletteBeside(path);
    auto in = std::make_unique<TByteCursor>(*file, 0);
    const TCutPlan plan = PlanCut(*in, palette.empty() ? nullptr : &palette);
    return std::unique_ptr<TPictureRows>(new TCutRows(std::move(file), std::move(in), plan));
  }
  uint64_t HeldBytes() const override { return line_.capacity() + (uint64_t(1) << 16); }

 protected:
  void DecodeRow(int, uint8_t* out) override {
    lines_.Next(line_.data());
    plan_.Paint(line_.data(), out);
  }

 private:
  TCutRows(std::unique_ptr<TFileBytes> file, std::unique_ptr<TByteCursor> in, const TCutPlan& plan)
      : TSequentialRows(plan.width, plan.height), file_(std::move(file)), in_(std::move(in)), plan_(plan),
        lines_(*in_, plan.width, plan.height), line_(size_t(plan.width)) {}

  std::unique_ptr<TFileBytes> file_;
  std::unique_ptr<TByteCursor> in_;
  TCutPlan plan_;
  TCutLines lines_;
  std::vector<uint8_t> line_;
};

}  // namespace

bool ReadHaloPalette(const uint8_t* data, size_t size, std::vector<TColor>& colours) {
  if (size < kPaletteHeaderBytes || data[0] != 'A' || data[1] != 'H') return false;
  const unsigned highest = Le16(data + 12);
  if (highest < 1) return false;
  unsigned max[3];
  for (int c = 0; c < 3; ++c) {
    max[c] = Le16(data + 14 + 2 * c);
    if (max[c] == 0) max[c] = 65535;
  }
  const size_t count = std::min(size_t(highest) + 1, size_t(256));
  std::vector<TColor> result;
  result.reserve(count);
  size_t pos = kPaletteHeaderBytes;
  for (size_t i = 0; i < count; ++i) {
    if (pos % 512 > 512 - 6) pos += 512 - pos % 512;
    if (size < 6 || pos > size - 6) return false;
    int v[3];
    for (int c = 0; c < 3; ++c)
      v[c] = int(
          std::min<uint64_t>(255, (uint64_t(Le16(data + pos + 2 * size_t(c))) * 255 + max[c] / 2) / max[c]));
    result.push_back(RGBColor(v[0], v[1], v[2]));
    pos += 6;
  }
  colours.swap(result);
  return true;
}

void DecodeCut(const uint8_t* data, size_t size, const std::vector<TColor>* palette, TBitmap& out) {
  TByteCursor in(data, size);
  const TCutPlan plan = PlanCut(in, palette);
  TBitmap image;
  image.Allocate(plan.width, plan.height, TPixelFormat::pf24bit);
  std::vector<uint8_t> line(size_t(plan.width));
  TCutLines lines(in, plan.width, plan.height);
  for (int y = 0; y < plan.height; ++y) {
    lines.Next(line.data());
    plan.Paint(line.data(), image.Row(y));
  }
  out.Swap(image);
  out.Changed();
}

std::string FindCutPalette(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  const std::string base = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string wanted = base + ".pal";

  DIR* d = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!d) return std::string();
  std::string best;
  bool bestExact = false;
  while (const dirent* e = ::readdir(d)) {
    if (::strcasecmp(e->d_name, wanted.c_str()) != 0) continue;
    const std::string found = e->d_name;
    const bool exact = found.compare(0, base.size(), base) == 0;
    if (best.empty() || (exact && !bestExact) || (exact == bestExact && found < best)) {
      best = found;
      bestExact = exact;
    }
  }
  ::closedir(d);
  return best.empty() ? best : folder + best;
}

namespace {

std::vector<TColor> PaletteBeside(const std::string& path) {
  std::vector<TColor> colours;
  const std::string palettePath = FindCutPalette(path);
  if (!palettePath.empty()) {
    try {
      const std::vector<uint8_t> bytes = ReadWholeFile(palettePath, kMaxHaloPaletteBytes);
      if (!ReadHaloPalette(bytes.data(), bytes.size(), colours)) colours.clear();
    } catch (const EFileError&) {
      // an unreadable palette is no palette
    }
  }
  return colours;
}

}  // namespace

void DecodeCutFile(const std::string& path, const uint8_t* data, size_t size, TBitmap& out) {
  const std::vector<TColor> colours = PaletteBeside(path);
  DecodeCut(data, size, colours.empty() ? nullptr : &colours, out);
}

std::unique_ptr<TPictureRows> OpenCutRows(const std::string& path) { return TCutRows::Open(path); }
