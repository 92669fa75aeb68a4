#include "raster/raster.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

// ---- Colour -------------------------------------------------------------------------------------

namespace {

// The classic desktop scheme, used until the window code installs the palette.
constexpr uint32_t kClassicScheme[COLOR_SYSCOLOR_COUNT] = {
    0xC8D0D4, 0xA56E3A, 0x6A240A, 0x808080, 0xC8D0D4, 0xFFFFFF, 0x000000, 0x000000, 0x000000,
    0xFFFFFF, 0xC8D0D4, 0xC8D0D4, 0x808080, 0x6A240A, 0xFFFFFF, 0xC8D0D4, 0x808080, 0x808080,
    0x000000, 0xC8D0D4, 0xFFFFFF, 0x404040, 0xC8D0D4, 0x000000, 0xE1FFFF};

std::function<uint32_t(int)>& SysColorProvider() {
  static std::function<uint32_t(int)> provider;
  return provider;
}

ITextRenderer* g_text_renderer = nullptr;

}  // namespace

uint32_t GetSysColor(int index) {
  if (SysColorProvider()) return SysColorProvider()(index) & 0xFFFFFF;
  if (index < 0 || index >= COLOR_SYSCOLOR_COUNT) return 0;
  return kClassicScheme[index];
}

void SetSysColorProvider(std::function<uint32_t(int)> provider) { SysColorProvider() = std::move(provider); }

TColor ColorToRGB(TColor color) {
  if (IsSysColor(color)) return TColor(GetSysColor(int(uint32_t(color) & 0xFF)));
  return TColor(uint32_t(color) & 0xFFFFFF);
}

int MulDiv(int a, int b, int c) {
  if (c == 0) return -1;
  int64_t num = int64_t(a) * int64_t(b);
  int64_t q = num / c;
  int64_t r = num % c;
  if (2 * std::llabs(r) >= std::llabs(int64_t(c))) q += ((num < 0) != (c < 0)) ? -1 : 1;
  if (q > INT32_MAX || q < INT32_MIN) return -1;
  return int(q);
}

void SetTextRenderer(ITextRenderer* renderer) { g_text_renderer = renderer; }
ITextRenderer* GetTextRenderer() { return g_text_renderer; }

void TGraphic::AssignTo(TBitmap&) const {
  throw EInvalidGraphic(Format("Cannot assign a %s to a %s", ClassName(), "TBitmap"));
}

// ---- Raster -------------------------------------------------------------------------------------

namespace {
constexpr size_t kHugePage = size_t(2) << 20;
constexpr size_t kHugeBufferMin = kHugePage;
}  // namespace

uint8_t* TPixelAllocator::allocate(size_t n) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (n >= kHugeBufferMin) {
    const size_t rounded = (n + kHugePage - 1) & ~(kHugePage - 1);
    void* p = std::aligned_alloc(kHugePage, rounded);
    if (!p) throw std::bad_alloc();
    ::madvise(p, rounded, MADV_HUGEPAGE);  // advice only: refused, ordinary pages serve
    return static_cast<uint8_t*>(p);
  }
#endif
  return static_cast<uint8_t*>(::operator new(n));
}

void TPixelAllocator::deallocate(uint8_t* p, size_t n) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (n >= kHugeBufferMin) {
    std::free(p);
    return;
  }
#endif
  ::operator delete(p);
}

namespace {

int MaskShift(uint32_t mask) {
  if (mask == 0) return 0;
  int s = 0;
  while (!(mask & 1u)) {
    mask >>= 1;
    ++s;
  }
  return s;
}

// A masked channel scaled to 0..255 (full range of the mask's bits maps to full 8 bits).
int MaskedChannel(uint32_t pixel, uint32_t mask) {
  if (mask == 0) return 0;
  int shift = MaskShift(mask);
  uint32_t m = mask >> shift;
  uint32_t v = (pixel & mask) >> shift;
  if (m == 255) return int(v);
  return int((uint64_t(v) * 255 + m / 2) / m);
}

TBitMasks DefaultMasks(TPixelFormat format) {
  switch (format) {
    case TPixelFormat::pf15bit: return TBitMasks{0x7C00, 0x03E0, 0x001F};
    case TPixelFormat::pf16bit: return TBitMasks{0xF800, 0x07E0, 0x001F};
    case TPixelFormat::pf32bit: return TBitMasks{0xFF0000, 0x00FF00, 0x0000FF};
    default: return TBitMasks{};
  }
}

bool Is24(TPixelFormat f) { return f == TPixelFormat::pf24bit || f == TPixelFormat::pfDevice; }

}  // namespace

TBitmap::TBitmap() = default;

TBitmap::TBitmap(int width, int height, TPixelFormat format) {
  SetPixelFormat(format);
  SetSize(width, height);
}

TBitmap::TBitmap(const TBitmap& other) : TGraphic(other) { Assign(other); }

TBitmap::TBitmap(TBitmap&& other) noexcept { Swap(other); }

TBitmap& TBitmap::operator=(const TBitmap& other) {
  if (this != &other) Assign(other);
  return *this;
}

TBitmap& TBitmap::operator=(TBitmap&& other) noexcept {
  if (this != &other) {
    Swap(other);  // the change handlers stay with their objects
    Changed();
  }
  return *this;
}

TBitmap::~TBitmap() = default;

void TBitmap::Swap(TBitmap& o) noexcept {
  std::swap(transparent_, o.transparent_);
  std::swap(width_, o.width_);
  std::swap(height_, o.height_);
  std::swap(format_, o.format_);
  std::swap(bits_, o.bits_);
  std::swap(stride_, o.stride_);
  data_.swap(o.data_);
  palette_.swap(o.palette_);
  std::swap(masks_, o.masks_);
  std::swap(transparent_color_, o.transparent_color_);
  std::swap(transparent_fixed_, o.transparent_fixed_);
  std::swap(file_, o.file_);
}

int TBitmap::BitsOf(TPixelFormat format, int customBits) {
  switch (format) {
    case TPixelFormat::pf1bit: return 1;
    case TPixelFormat::pf4bit: return 4;
    case TPixelFormat::pf8bit: return 8;
    case TPixelFormat::pf15bit:
    case TPixelFormat::pf16bit: return 16;
    case TPixelFormat::pf32bit: return 32;
    case TPixelFormat::pfCustom: return customBits > 0 ? customBits : 32;
    default: return 24;
  }
}

namespace {

using PixelBuffer = std::vector<uint8_t, TPixelAllocator>;

// A zeroed buffer of height rows of stride bytes; sizes over the limit fail before allocating.
PixelBuffer NewPixels(int width, int height, uint64_t stride) {
  if (width <= 0 || height <= 0) return PixelBuffer();
  if (stride * uint64_t(height) > kMaxRasterBytes) throw EOutOfResources();
  try {
    return PixelBuffer(size_t(stride) * size_t(height), 0);
  } catch (const std::bad_alloc&) {
    throw EOutOfResources();
  }
}

}  // namespace

void TBitmap::Allocate(int width, int height, TPixelFormat format, int customBits) {
  if (width < 0 || height < 0) throw EOutOfResources();
  int bits = BitsOf(format, customBits);
  uint64_t stride = RowLength(width, bits);
  PixelBuffer data = NewPixels(width, height, stride);
  data_.swap(data);
  width_ = width;
  height_ = height;
  format_ = format;
  bits_ = bits;
  stride_ = size_t(stride);
  if (format != TPixelFormat::pfCustom) masks_ = DefaultMasks(format);
  file_.rawFile.clear();
}

void TBitmap::Resize(int width, int height) {
  if (width < 0) width = 0;
  if (height < 0) height = 0;
  if (width == width_ && height == height_) return;
  uint64_t stride = RowLength(width, bits_);
  PixelBuffer data = NewPixels(width, height, stride);
  // New pixels take white, or the brush colour once the surface exists.
  if (Is24(format_) || format_ == TPixelFormat::pf32bit) {
    TColor fill = has_canvas_ ? ColorToRGB(brush_.Color) : clWhite;
    uint8_t b = uint8_t(GetBValue(fill)), g = uint8_t(GetGValue(fill)), r = uint8_t(GetRValue(fill));
    int bpp = bits_ / 8;
    for (int y = 0; y < height; ++y) {
      uint8_t* row = data.data() + size_t(y) * stride;
      for (int x = 0; x < width; ++x) {
        row[x * bpp] = b;
        row[x * bpp + 1] = g;
        row[x * bpp + 2] = r;
      }
    }
  }
  int keepRows = std::min(height, height_);
  size_t keepBytes = std::min(size_t(stride), size_t(RowLength(std::min(width, width_), bits_)));
  if (bits_ < 8) keepBytes = size_t(std::min(width, width_)) * bits_ / 8;  // whole bytes only
  for (int y = 0; y < keepRows && keepBytes > 0; ++y)
    std::memcpy(data.data() + size_t(y) * stride, data_.data() + size_t(y) * stride_, keepBytes);
  data_.swap(data);
  width_ = width;
  height_ = height;
  stride_ = size_t(stride);
  file_.rawFile.clear();
  Changed();
}

void TBitmap::SetWidth(int width) { Resize(width, height_); }
void TBitmap::SetHeight(int height) { Resize(width_, height); }
void TBitmap::SetSize(int width, int height) { Resize(width, height); }

void TBitmap::SetPixelFormat(TPixelFormat format) {
  if (format == format_) return;
  if (format == TPixelFormat::pfCustom) throw EInvalidGraphic("Invalid pixel format");
  if (Empty()) {
    int w = width_;
    format_ = format;
    bits_ = BitsOf(format, 0);
    stride_ = size_t(RowLength(w, bits_));
    masks_ = DefaultMasks(format);
    if (format == TPixelFormat::pf1bit) palette_ = {TPaletteEntry{0, 0, 0, 0}, TPaletteEntry{255, 255, 255, 0}};
    file_.rawFile.clear();
    Changed();
    return;
  }
  if (Is24(format) && Is24(format_)) {  // same bytes, only the name differs
    format_ = format;
    file_.rawFile.clear();
    Changed();
    return;
  }
  if (!Is24(format) && format != TPixelFormat::pf32bit)
    throw EInvalidGraphic("Invalid pixel format");
  TBitmap out;
  out.Allocate(width_, height_, format);
  int bpp = out.bits_ / 8;
  for (int y = 0; y < height_; ++y) {
    uint8_t* d = out.Row(y);
    for (int x = 0; x < width_; ++x) {
      TColor c = PixelColor(x, y);
      d[x * bpp] = uint8_t(GetBValue(c));
      d[x * bpp + 1] = uint8_t(GetGValue(c));
      d[x * bpp + 2] = uint8_t(GetRValue(c));
    }
  }
  data_.swap(out.data_);
  format_ = format;
  bits_ = out.bits_;
  stride_ = out.stride_;
  masks_ = out.masks_;
  palette_.clear();
  file_.rawFile.clear();
  Changed();
}

uint8_t* TBitmap::ScanLine(int y) {
  if (y < 0 || y >= height_) throw EInvalidGraphic("Scan line index out of range");
  file_.rawFile.clear();  // the caller may write; the file's bytes no longer describe the raster
  return Row(y);
}

const uint8_t* TBitmap::ScanLine(int y) const {
  if (y < 0 || y >= height_) throw EInvalidGraphic("Scan line index out of range");
  return Row(y);
}

namespace {

TColor ColorInRow(const uint8_t* row, int x, int bits, const std::vector<TPaletteEntry>& palette,
                  const TBitMasks& masks) {
  auto fromPalette = [&](unsigned index) -> TColor {
    if (index >= palette.size()) return clBlack;
    const TPaletteEntry& e = palette[index];
    return RGBColor(e.Red, e.Green, e.Blue);
  };
  switch (bits) {
    case 1: return fromPalette((row[x >> 3] >> (7 - (x & 7))) & 1);
    case 4: return fromPalette((row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15);
    case 8: return fromPalette(row[x]);
    case 16: {
      uint32_t p = uint32_t(row[2 * x]) | uint32_t(row[2 * x + 1]) << 8;
      return RGBColor(MaskedChannel(p, masks.Red), MaskedChannel(p, masks.Green), MaskedChannel(p, masks.Blue));
    }
    case 24: return RGBColor(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
    case 32: {
      const uint8_t* q = row + 4 * x;
      uint32_t p = uint32_t(q[0]) | uint32_t(q[1]) << 8 | uint32_t(q[2]) << 16 | uint32_t(q[3]) << 24;
      return RGBColor(MaskedChannel(p, masks.Red), MaskedChannel(p, masks.Green), MaskedChannel(p, masks.Blue));
    }
    default: return clBlack;
  }
}

}  // namespace

TColor TBitmap::PixelColor(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return clBlack;
  return ColorInRow(Row(y), x, bits_, palette_, masks_);
}

void RowTo24(const TBitmap& layout, const uint8_t* row, uint8_t* out) {
  RowPartTo24(layout, row, 0, layout.Width(), out);
}

void RowPartTo24(const TBitmap& layout, const uint8_t* row, int x0, int x1, uint8_t* out) {
  const int bits = layout.BitCount();
  if (bits == 24) {
    std::memcpy(out, row + size_t(x0) * 3, size_t(x1 - x0) * 3);
    return;
  }
  for (int x = x0; x < x1; ++x, out += 3) {
    TColor c = ColorInRow(row, x, bits, layout.Palette(), layout.Masks());
    out[0] = uint8_t(GetBValue(c));
    out[1] = uint8_t(GetGValue(c));
    out[2] = uint8_t(GetRValue(c));
  }
}

void TBitmap::SetTransparentColor(TColor color) {
  transparent_color_ = color;
  transparent_fixed_ = true;
  Changed();
}

TColor TBitmap::TransparentColor() const {
  if (transparent_fixed_) return transparent_color_;
  if (Empty()) return clBlack;
  return PixelColor(0, height_ - 1);
}

void TBitmap::SetTransparent(bool on) {
  if (transparent_ == on) return;
  transparent_ = on;
  Changed();
}

void TBitmap::Assign(const TBitmap& o) {
  if (this == &o) return;
  transparent_ = o.transparent_;
  width_ = o.width_;
  height_ = o.height_;
  format_ = o.format_;
  bits_ = o.bits_;
  stride_ = o.stride_;
  try {
    data_ = o.data_;
  } catch (const std::bad_alloc&) {
    throw EOutOfResources();
  }
  palette_ = o.palette_;
  masks_ = o.masks_;
  transparent_color_ = o.transparent_color_;
  transparent_fixed_ = o.transparent_fixed_;
  file_ = o.file_;
  Changed();
}

void TBitmap::Assign(const TGraphic* other) {
  if (!other) {
    TBitmap empty;
    empty.OnChange = std::move(OnChange);
    Swap(empty);
    OnChange = std::move(empty.OnChange);
    Changed();
    return;
  }
  other->AssignTo(*this);
}

TCanvas TBitmap::Canvas() {
  has_canvas_ = true;
  return TCanvas(*this);
}

// ---- Surface ------------------------------------------------------------------------------------

namespace {

// Drawing works on 24-bit rows; a surface of another format is converted first.
void Ensure24(TBitmap& bmp) {
  if (!Is24(bmp.PixelFormat()) && !bmp.Empty()) bmp.SetPixelFormat(TPixelFormat::pf24bit);
}

inline void Put(uint8_t* p, TColor c) {
  p[0] = uint8_t(GetBValue(c));
  p[1] = uint8_t(GetGValue(c));
  p[2] = uint8_t(GetRValue(c));
}

}  // namespace

void TCanvas::SetBrushColor(TColor color) {
  bmp_->brush_.Color = color;
  bmp_->brush_.Style = TBrushStyle::bsSolid;
  bmp_->brush_.Bitmap.reset();
}

void TCanvas::SetBrushStyle(TBrushStyle style) {
  bmp_->brush_.Style = style;
  if (style == TBrushStyle::bsClear) {
    bmp_->brush_.Color = clWhite;
    bmp_->brush_.Bitmap.reset();
  }
}

void TCanvas::SetBrushBitmap(const TBitmap* pattern) {
  if (pattern && !pattern->Empty()) {
    auto copy = std::make_shared<TBitmap>(*pattern);
    copy->OnChange = nullptr;
    bmp_->brush_.Bitmap = std::move(copy);
  } else {
    bmp_->brush_.Bitmap.reset();
  }
}

void TCanvas::FillRect(const TRect& rect) {
  TBitmap& b = *bmp_;
  const TBrush& brush = b.brush_;
  if (brush.Style == TBrushStyle::bsClear && !brush.Bitmap) return;
  int l = std::max(rect.Left, 0), t = std::max(rect.Top, 0);
  int r = std::min(rect.Right, b.width_), btm = std::min(rect.Bottom, b.height_);
  if (l >= r || t >= btm) return;
  Ensure24(b);
  b.file_.rawFile.clear();
  if (brush.Bitmap) {
    const TBitmap& pat = *brush.Bitmap;
    int pw = pat.Width(), ph = pat.Height();
    // The pattern's rows in true colour, one period wide, anchored at the surface origin.
    std::vector<uint8_t> patRow(size_t(pw) * 3);
    for (int y = t; y < btm; ++y) {
      int py = y % ph;
      for (int px = 0; px < pw; ++px) Put(&patRow[size_t(px) * 3], pat.PixelColor(px, py));
      uint8_t* row = b.Row(y);
      int px = l % pw;
      for (int x = l; x < r; ++x) {
        std::memcpy(row + size_t(x) * 3, &patRow[size_t(px) * 3], 3);
        if (++px == pw) px = 0;
      }
    }
  } else {
    TColor c = ColorToRGB(brush.Color);
    uint8_t px[3];
    Put(px, c);
    for (int y = t; y < btm; ++y) {
      uint8_t* row = b.Row(y) + size_t(l) * 3;
      for (int x = l; x < r; ++x, row += 3) std::memcpy(row, px, 3);
    }
  }
  b.Changed();
}

void TCanvas::Draw(int x, int y, const TBitmap& src) {
  if (src.Empty()) return;
  TBitmap& b = *bmp_;
  int l = std::max(x, 0), t = std::max(y, 0);
  int r = std::min(x + src.Width(), b.width_), btm = std::min(y + src.Height(), b.height_);
  if (l >= r || t >= btm) return;
  Ensure24(b);
  b.file_.rawFile.clear();
  bool transparent = src.Transparent();
  TColor key = transparent ? ColorToRGB(src.TransparentColor()) : 0;
  bool direct = Is24(src.PixelFormat()) && !transparent;
  for (int dy = t; dy < btm; ++dy) {
    uint8_t* row = b.Row(dy);
    int sy = dy - y;
    if (direct) {
      std::memcpy(row + size_t(l) * 3, src.Row(sy) + size_t(l - x) * 3, size_t(r - l) * 3);
      continue;
    }
    for (int dx = l; dx < r; ++dx) {
      TColor c = src.PixelColor(dx - x, sy);
      if (transparent && c == key) continue;
      Put(row + size_t(dx) * 3, c);
    }
  }
  b.Changed();
}

void TCanvas::StretchDraw(const TRect& rect, const TBitmap& src) {
  int rw = rect.Width(), rh = rect.Height();
  if (src.Empty() || rw <= 0 || rh <= 0) return;
  TBitmap& b = *bmp_;
  int l = std::max(rect.Left, 0), t = std::max(rect.Top, 0);
  int r = std::min(rect.Right, b.width_), btm = std::min(rect.Bottom, b.height_);
  if (l >= r || t >= btm) return;
  Ensure24(b);
  b.file_.rawFile.clear();
  bool transparent = src.Transparent();
  TColor key = transparent ? ColorToRGB(src.TransparentColor()) : 0;
  bool is24 = Is24(src.PixelFormat());
  int sw = src.Width(), sh = src.Height();
  std::vector<int> srcX(size_t(r - l));
  for (int dx = l; dx < r; ++dx) srcX[size_t(dx - l)] = int(int64_t(dx - rect.Left) * sw / rw);
  for (int dy = t; dy < btm; ++dy) {
    int sy = int(int64_t(dy - rect.Top) * sh / rh);
    uint8_t* row = b.Row(dy);
    const uint8_t* srow = src.Row(sy);
    for (int dx = l; dx < r; ++dx) {
      int sx = srcX[size_t(dx - l)];
      if (is24 && !transparent) {
        std::memcpy(row + size_t(dx) * 3, srow + size_t(sx) * 3, 3);
        continue;
      }
      TColor c = src.PixelColor(sx, sy);
      if (transparent && c == key) continue;
      Put(row + size_t(dx) * 3, c);
    }
  }
  b.Changed();
}

void TCanvas::TextOut(int x, int y, const std::string& text) {
  if (text.empty()) return;
  ITextRenderer* renderer = GetTextRenderer();
  if (!renderer) throw Exception("No text renderer is installed");
  TBitmap& b = *bmp_;
  if (b.Empty()) return;
  Ensure24(b);
  b.file_.rawFile.clear();
  TColor bg = ColorToRGB(b.brush_.Color);
  bool clear = b.brush_.Style == TBrushStyle::bsClear;
  TFont font = b.font_;
  font.Color = ColorToRGB(font.Color);
  renderer->DrawText(b, x, y, text, font, clear ? nullptr : &bg);
  b.Changed();
}

void TCanvas::Polyline(const std::vector<TPoint>& points) {
  TBitmap& b = *bmp_;
  if (points.size() < 2 || b.Empty()) return;
  Ensure24(b);
  b.file_.rawFile.clear();
  TColor c = ColorToRGB(b.pen_.Color);
  auto plot = [&](int x, int y) {
    if (x >= 0 && y >= 0 && x < b.width_ && y < b.height_) Put(b.Row(y) + size_t(x) * 3, c);
  };
  for (size_t i = 0; i + 1 < points.size(); ++i) {
    // Bresenham from the start point up to, not including, the end point.
    int x0 = points[i].X, y0 = points[i].Y, x1 = points[i + 1].X, y1 = points[i + 1].Y;
    int dx = std::abs(x1 - x0), sx = x0 < x1 ? 1 : -1;
    int dy = -std::abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
    int err = dx + dy;
    while (!(x0 == x1 && y0 == y1)) {
      plot(x0, y0);
      int e2 = 2 * err;
      if (e2 >= dy) {
        err += dy;
        x0 += sx;
      }
      if (e2 <= dx) {
        err += dx;
        y0 += sy;
      }
    }
  }
  b.Changed();
}

TColor TCanvas::Pixel(int x, int y) const { return bmp_->PixelColor(x, y); }

void TCanvas::SetPixel(int x, int y, TColor color) {
  TBitmap& b = *bmp_;
  if (x < 0 || y < 0 || x >= b.width_ || y >= b.height_) return;
  Ensure24(b);
  b.file_.rawFile.clear();
  Put(b.Row(y) + size_t(x) * 3, ColorToRGB(color));
  b.Changed();
}

void Frame3D(TCanvas& canvas, TRect& rect, TColor topColor, TColor bottomColor, int width) {
  canvas.Pen().Width = 1;
  int right = rect.Right - 1, bottom = rect.Bottom - 1;
  for (int i = 0; i < width; ++i) {
    int x0 = rect.Left + i, y0 = rect.Top + i, x1 = right - i, y1 = bottom - i;
    canvas.Pen().Color = topColor;
    canvas.Polyline({{x0, y1}, {x0, y0}, {x1, y0}});
    canvas.Pen().Color = bottomColor;
    canvas.Polyline({{x1, y0}, {x1, y1}, {x0 - 1, y1}});
  }
  rect.Left += width;
  rect.Top += width;
  rect.Right -= width;
  rect.Bottom -= width;
}
