#pragma once
// The raster image and its drawing surface.
//
// Shared rules of this header:
// - A TBitmap is a value: copying it copies the pixels; moving it is cheap.
// - Rows are stored top row first; ScanLine(y) gives row y's bytes in place, padded to 4 bytes.
// - Pixel work is done in pf24bit: 3 bytes per pixel in the order blue, green, red.
// - Every failure throws an Exception (base/errors.h) carrying the user's message.
// - Routines that change a raster replace its content in place; routines that build one return it.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/errors.h"

// ---- Colour -------------------------------------------------------------------------------------

// Signed 32-bit: 0x00BBGGRR for a direct colour; high byte 0xFF for a system colour whose index is
// the low byte, resolved when drawn.
using TColor = int32_t;

constexpr TColor SysColor(int index) { return TColor(0xFF000000u | uint32_t(index & 0xFF)); }
constexpr bool IsSysColor(TColor c) { return (uint32_t(c) & 0xFF000000u) == 0xFF000000u; }
constexpr TColor RGBColor(int r, int g, int b) { return TColor(uint32_t(r & 255) | uint32_t(g & 255) << 8 | uint32_t(b & 255) << 16); }
constexpr int GetRValue(TColor c) { return int(uint32_t(c) & 0xFF); }
constexpr int GetGValue(TColor c) { return int((uint32_t(c) >> 8) & 0xFF); }
constexpr int GetBValue(TColor c) { return int((uint32_t(c) >> 16) & 0xFF); }

constexpr TColor clBlack = 0x000000;
constexpr TColor clMaroon = 0x000080;
constexpr TColor clGreen = 0x008000;
constexpr TColor clOlive = 0x008080;
constexpr TColor clNavy = 0x800000;
constexpr TColor clPurple = 0x800080;
constexpr TColor clTeal = 0x808000;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clYellow = 0x00FFFF;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clFuchsia = 0xFF00FF;
constexpr TColor clAqua = 0xFFFF00;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clMoneyGreen = 0xC0DCC0;
constexpr TColor clSkyBlue = 0xF0CAA6;
constexpr TColor clCream = 0xF0FBFF;
constexpr TColor clMedGray = 0xA4A0A0;

// System colour indexes (GetSysColor).
enum TSysColorIndex {
  COLOR_SCROLLBAR = 0, COLOR_BACKGROUND = 1, COLOR_ACTIVECAPTION = 2, COLOR_INACTIVECAPTION = 3,
  COLOR_MENU = 4, COLOR_WINDOW = 5, COLOR_WINDOWFRAME = 6, COLOR_MENUTEXT = 7, COLOR_WINDOWTEXT = 8,
  COLOR_CAPTIONTEXT = 9, COLOR_ACTIVEBORDER = 10, COLOR_INACTIVEBORDER = 11, COLOR_APPWORKSPACE = 12,
  COLOR_HIGHLIGHT = 13, COLOR_HIGHLIGHTTEXT = 14, COLOR_BTNFACE = 15, COLOR_BTNSHADOW = 16,
  COLOR_GRAYTEXT = 17, COLOR_BTNTEXT = 18, COLOR_INACTIVECAPTIONTEXT = 19, COLOR_BTNHIGHLIGHT = 20,
  COLOR_3DDKSHADOW = 21, COLOR_3DLIGHT = 22, COLOR_INFOTEXT = 23, COLOR_INFOBK = 24,
  COLOR_SYSCOLOR_COUNT = 25
};

constexpr TColor clScrollBar = SysColor(COLOR_SCROLLBAR);
constexpr TColor clBackground = SysColor(COLOR_BACKGROUND);
constexpr TColor clActiveCaption = SysColor(COLOR_ACTIVECAPTION);
constexpr TColor clInactiveCaption = SysColor(COLOR_INACTIVECAPTION);
constexpr TColor clMenu = SysColor(COLOR_MENU);
constexpr TColor clWindow = SysColor(COLOR_WINDOW);
constexpr TColor clWindowFrame = SysColor(COLOR_WINDOWFRAME);
constexpr TColor clMenuText = SysColor(COLOR_MENUTEXT);
constexpr TColor clWindowText = SysColor(COLOR_WINDOWTEXT);
constexpr TColor clCaptionText = SysColor(COLOR_CAPTIONTEXT);
constexpr TColor clActiveBorder = SysColor(COLOR_ACTIVEBORDER);
constexpr TColor clInactiveBorder = SysColor(COLOR_INACTIVEBORDER);
constexpr TColor clAppWorkSpace = SysColor(COLOR_APPWORKSPACE);
constexpr TColor clHighlight = SysColor(COLOR_HIGHLIGHT);
constexpr TColor clHighlightText = SysColor(COLOR_HIGHLIGHTTEXT);
constexpr TColor clBtnFace = SysColor(COLOR_BTNFACE);
constexpr TColor clBtnShadow = SysColor(COLOR_BTNSHADOW);
constexpr TColor clGrayText = SysColor(COLOR_GRAYTEXT);
constexpr TColor clBtnText = SysColor(COLOR_BTNTEXT);
constexpr TColor clInactiveCaptionText = SysColor(COLOR_INACTIVECAPTIONTEXT);
constexpr TColor clBtnHighlight = SysColor(COLOR_BTNHIGHLIGHT);
constexpr TColor cl3DDkShadow = SysColor(COLOR_3DDKSHADOW);
constexpr TColor cl3DLight = SysColor(COLOR_3DLIGHT);
constexpr TColor clInfoText = SysColor(COLOR_INFOTEXT);
constexpr TColor clInfoBk = SysColor(COLOR_INFOBK);

// The RGB value (0x00BBGGRR) of a system colour index. Defaults are the classic desktop scheme; the
// window code installs a provider that reads the application palette.
uint32_t GetSysColor(int index);
void SetSysColorProvider(std::function<uint32_t(int index)> provider);
// A direct colour for any colour: system colours resolved now.
TColor ColorToRGB(TColor color);

// ---- Geometry and helpers -----------------------------------------------------------------------

struct TPoint {
  int X = 0;
  int Y = 0;
};

// Right and Bottom are exclusive.
struct TRect {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;
  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
  bool operator==(const TRect& o) const {
    return Left == o.Left && Top == o.Top && Right == o.Right && Bottom == o.Bottom;
  }
};

inline TRect Rect(int l, int t, int r, int b) { return TRect{l, t, r, b}; }

// a * b / c with a 64-bit intermediate, rounded half away from zero; -1 when c is 0 or the result
// does not fit in 32 bits.
int MulDiv(int a, int b, int c);

// ---- Font ---------------------------------------------------------------------------------------

enum TCharset : int { ANSI_CHARSET = 0, DEFAULT_CHARSET = 1, SYMBOL_CHARSET = 2 };

struct TFont {
  std::string Name = "MS Sans Serif";  // "Default" stands for "MS Sans Serif"
  int Height = -11;  // negative: em height in pixels; positive: whole cell height
  bool Bold = false;
  bool Italic = false;
  bool Underline = false;
  bool StrikeOut = false;
  TColor Color = clWindowText;
  int Charset = DEFAULT_CHARSET;
  int Pitch = 0;
  bool operator==(const TFont& o) const {
    return Name == o.Name && Height == o.Height && Bold == o.Bold && Italic == o.Italic &&
           Underline == o.Underline && StrikeOut == o.StrikeOut && Color == o.Color &&
           Charset == o.Charset && Pitch == o.Pitch;
  }
};

class TBitmap;

// Draws text onto a 24-bit raster. The core knows no font engine; the window code installs one.
class ITextRenderer {
 public:
  virtual ~ITextRenderer() = default;
  // Draws utf8 with the top-left corner of its first character cell at (x, y), glyphs in the font's
  // colour; background null: nothing else painted, otherwise the text cell is filled with it.
  virtual void DrawText(TBitmap& target, int x, int y, const std::string& utf8, const TFont& font,
                        const TColor* background) = 0;
};
void SetTextRenderer(ITextRenderer* renderer);
ITextRenderer* GetTextRenderer();

// ---- Pictures -----------------------------------------------------------------------------------

// A picture of any registered format. TBitmap is the raster format; formats/picture.h has the others.
class TGraphic {
 public:
  virtual ~TGraphic() = default;
  virtual const char* ClassName() const = 0;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  virtual bool Empty() const { return Width() == 0 || Height() == 0; }
  virtual void LoadFromFile(const std::string& path) = 0;
  virtual void SaveToFile(const std::string& path) const = 0;
  virtual std::unique_ptr<TGraphic> Clone() const = 0;
  // Converts this picture into dest (Assign from another format); the default refuses with
  // "Cannot assign a <this class> to a TBitmap".
  virtual void AssignTo(TBitmap& dest) const;
  virtual bool Transparent() const { return transparent_; }
  virtual void SetTransparent(bool on) { transparent_ = on; }

 protected:
  bool transparent_ = false;
};

// ---- Raster -------------------------------------------------------------------------------------

enum class TPixelFormat { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfCustom };

struct TPaletteEntry {
  uint8_t Blue = 0;
  uint8_t Green = 0;
  uint8_t Red = 0;
  uint8_t Reserved = 0;
  bool operator==(const TPaletteEntry& o) const {
    return Blue == o.Blue && Green == o.Green && Red == o.Red;
  }
};

// Bit masks of 16- and 32-bit layouts (red, green, blue).
struct TBitMasks {
  uint32_t Red = 0;
  uint32_t Green = 0;
  uint32_t Blue = 0;
  bool operator==(const TBitMasks& o) const { return Red == o.Red && Green == o.Green && Blue == o.Blue; }
};

// Largest pixel buffer one raster may hold; larger requests fail with "Out of system resources"
// before anything is allocated.
constexpr uint64_t kMaxRasterBytes = (uint64_t(1) << 31) - 1;

// Largest picture a reader accepts, by the size its file declares: 2^28 pixels (16384 x 16384).
// Larger claims fail with "Out of system resources" before anything is allocated, so a file of a few
// bytes cannot make the program take gigabytes; kMaxRasterBytes still bounds what the program builds.
#ifndef ZEMPLO_MAX_SOURCE_PIXELS_LOG2
#define ZEMPLO_MAX_SOURCE_PIXELS_LOG2 28
#endif
constexpr uint64_t kMaxSourcePixels = uint64_t(1) << ZEMPLO_MAX_SOURCE_PIXELS_LOG2;
// Throws EOutOfResources when width x height is over kMaxSourcePixels.
inline void CheckSourceSize(int64_t width, int64_t height) {
  if (width > 0 && height > 0 && uint64_t(width) * uint64_t(height) > kMaxSourcePixels) throw EOutOfResources();
}

// Bytes of one row of width pixels at bits per pixel, padded to a multiple of 4.
inline uint64_t RowLength(int64_t width, int bits) { return uint64_t((width * bits + 31) / 32) * 4; }

enum class TBrushStyle { bsSolid, bsClear };

struct TPen {
  TColor Color = clBlack;
  int Width = 1;
};

struct TBrush {
  TColor Color = clWhite;
  TBrushStyle Style = TBrushStyle::bsSolid;
  std::shared_ptr<const TBitmap> Bitmap;  // pattern; null for a plain brush
};

class TCanvas;

// Allocator of pixel buffers. Buffers of photograph size are aligned to 2 MB and ask for huge pages,
// so first touching them takes a few page faults instead of one per 4 KB page (measured: a
// 4000 x 3000 raster cost about 100 ms of faults in a virtual machine without this).
struct TPixelAllocator {
  using value_type = uint8_t;
  template <class U>
  struct rebind {
    using other = TPixelAllocator;
  };
  uint8_t* allocate(size_t n);
  void deallocate(uint8_t* p, size_t n) noexcept;
  bool operator==(const TPixelAllocator&) const { return true; }
  bool operator!=(const TPixelAllocator&) const { return false; }
};

class TBitmap : public TGraphic {
 public:
  TBitmap();
  TBitmap(int width, int height, TPixelFormat format = TPixelFormat::pf24bit);
  TBitmap(const TBitmap& other);
  TBitmap(TBitmap&& other) noexcept;
  TBitmap& operator=(const TBitmap& other);
  TBitmap& operator=(TBitmap&& other) noexcept;
  ~TBitmap() override;

  const char* ClassName() const override { return "TBitmap"; }
  int Width() const override { return width_; }
  int Height() const override { return height_; }
  bool Empty() const override { return width_ == 0 || height_ == 0; }

  // Top-left anchored; new pixels are white, or the surface's brush colour once the surface exists.
  void SetWidth(int width);
  void SetHeight(int height);
  void SetSize(int width, int height);

  TPixelFormat PixelFormat() const { return format_; }
  // Converts the pixels. Any format converts to pf24bit, pf32bit or pfDevice keeping every colour;
  // an empty raster takes any format but pfCustom.
  void SetPixelFormat(TPixelFormat format);
  int BitCount() const { return bits_; }
  int RowBytes() const { return int(stride_); }

  // Row y's bytes; "Scan line index out of range" outside 0..Height-1.
  uint8_t* ScanLine(int y);
  const uint8_t* ScanLine(int y) const;
  // Unchecked row access for pixel loops.
  uint8_t* Row(int y) noexcept { return data_.data() + size_t(y) * stride_; }
  const uint8_t* Row(int y) const noexcept { return data_.data() + size_t(y) * stride_; }

  std::vector<TPaletteEntry>& Palette() { return palette_; }
  const std::vector<TPaletteEntry>& Palette() const { return palette_; }
  TBitMasks& Masks() { return masks_; }
  const TBitMasks& Masks() const { return masks_; }

  // Colour of pixel (x, y) as a direct colour, for any format.
  TColor PixelColor(int x, int y) const;

  // Transparency: the fixed colour once set, otherwise the bottom-left pixel's colour.
  void SetTransparentColor(TColor color);
  TColor TransparentColor() const;
  bool TransparentColorFixed() const { return transparent_fixed_; }
  void SetTransparent(bool on) override;

  void LoadFromFile(const std::string& path) override;
  void SaveToFile(const std::string& path) const override;
  // The BMP file's bytes, as SaveToFile writes them.
  std::vector<uint8_t> SaveToBytes() const;
  void LoadFromBytes(const uint8_t* data, size_t size);

  std::unique_ptr<TGraphic> Clone() const override { return std::make_unique<TBitmap>(*this); }
  void AssignTo(TBitmap& dest) const override { dest.Assign(*this); }
  // Becomes an independent copy (size, format, colour table, pixels, transparency).
  void Assign(const TBitmap& other);
  // Converts another picture (JPEG, PNG, ...) into this raster; null makes it empty.
  void Assign(const TGraphic* other);
  // Takes over other's content.
  void Swap(TBitmap& other) noexcept;

  TCanvas Canvas();

  // Fired after every change of size, format or pixels, and after drawing on the surface.
  std::function<void()> OnChange;
  void Changed() const {
    if (OnChange) OnChange();
  }

  // ---- For file readers: the stored layout of the file the raster came from.
  struct FileInfo {
    bool os2 = false;                // written back with the 12-byte core header
    int32_t xPelsPerMeter = 0;
    int32_t yPelsPerMeter = 0;
    std::vector<uint8_t> rawFile;    // bytes of a run-length file, written back while unchanged
  };
  FileInfo& File() { return file_; }
  const FileInfo& File() const { return file_; }
  // Sets size and format without the white fill (pixels zero), for readers; bits used for
  // pfCustom. Throws EOutOfResources for sizes over kMaxRasterBytes.
  void Allocate(int width, int height, TPixelFormat format, int customBits = 0);
  // A change of pixels forgets the file's raw bytes.
  void Touch() { file_.rawFile.clear(); }

 private:
  friend class TCanvas;
  void Resize(int width, int height);
  static int BitsOf(TPixelFormat format, int customBits);

  int width_ = 0;
  int height_ = 0;
  TPixelFormat format_ = TPixelFormat::pfDevice;
  int bits_ = 24;
  size_t stride_ = 0;
  std::vector<uint8_t, TPixelAllocator> data_;
  std::vector<TPaletteEntry> palette_;
  TBitMasks masks_;
  TColor transparent_color_ = 0;
  bool transparent_fixed_ = false;
  FileInfo file_;

  // Surface state, kept with the raster.
  bool has_canvas_ = false;
  TPen pen_;
  TBrush brush_;
  TFont font_;
};

// One row laid out as layout's rows are (width, bits, colour table, masks), as 24-bit pixels: the
// colours SetPixelFormat(pf24bit) gives. Lets a reader convert rows it never stores in a raster.
void RowTo24(const TBitmap& layout, const uint8_t* row, uint8_t* out);
// Pixels x0 <= x < x1 of such a row (row still points at its pixel 0).
void RowPartTo24(const TBitmap& layout, const uint8_t* row, int x0, int x1, uint8_t* out);

// The drawing surface of a raster: a light handle, valid while its raster lives.
class TCanvas {
 public:
  explicit TCanvas(TBitmap& bitmap) : bmp_(&bitmap) {}

  TPen& Pen() { return bmp_->pen_; }
  TBrush& Brush() { return bmp_->brush_; }
  TFont& Font() { return bmp_->font_; }
  void SetFont(const TFont& font) { bmp_->font_ = font; }
  void SetBrushColor(TColor color);           // solid brush of that colour
  void SetBrushStyle(TBrushStyle style);      // bsClear makes the brush colour white
  void SetBrushBitmap(const TBitmap* pattern);

  TRect ClipRect() const { return TRect{0, 0, bmp_->width_, bmp_->height_}; }

  // Paints Left <= x < Right, Top <= y < Bottom with the brush (pattern anchored at (0, 0)).
  void FillRect(const TRect& rect);
  // Unscaled copy with src's top-left at (x, y), clipped; transparent pixels left out.
  void Draw(int x, int y, const TBitmap& src);
  // Nearest-pixel scaling into rect; transparent pixels left out.
  void StretchDraw(const TRect& rect, const TBitmap& src);
  // Text with the top-left of its first character cell at (x, y).
  void TextOut(int x, int y, const std::string& text);
  // One-pixel lines, each including its start point and excluding its end point.
  void Polyline(const std::vector<TPoint>& points);
  TColor Pixel(int x, int y) const;
  void SetPixel(int x, int y, TColor color);

 private:
  TBitmap* bmp_;
};

// Draws width nested one-pixel rings inside rect and shrinks rect by width on every side.
void Frame3D(TCanvas& canvas, TRect& rect, TColor topColor, TColor bottomColor, int width);
