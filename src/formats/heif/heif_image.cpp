#include "formats/heif/heif_image.h"

#include <libheif/heif.h>

#include <algorithm>
#include <string>

#include "base/shared_library.h"
#include "formats/heif/heif_codec.h"
#include "formats/heif/heif_colour.h"
#include "formats/heif/heif_grid.h"

namespace {

// libheif refuses a picture whose side reaches this (its own default, set here so that it stays so);
// the number of pixels is checked against the source limit here.
constexpr int kMaxHeifSide = 32768;

// libheif's calls, from the library (with its codecs) loaded when the first HEIF picture is read.
struct THeifCalls {
  TSharedLibrary library{"libheif.so.1"};
  ZEMPLO_LIBRARY_CALL(library, heif_context_alloc)
  ZEMPLO_LIBRARY_CALL(library, heif_context_free)
  ZEMPLO_LIBRARY_CALL(library, heif_context_get_primary_image_handle)
  ZEMPLO_LIBRARY_CALL(library, heif_context_read_from_memory_without_copy)
  ZEMPLO_LIBRARY_CALL(library, heif_context_set_max_decoding_threads)
  ZEMPLO_LIBRARY_CALL(library, heif_context_set_maximum_image_size_limit)
  ZEMPLO_LIBRARY_CALL(library, heif_decode_image)
  ZEMPLO_LIBRARY_CALL(library, heif_decoding_options_alloc)
  ZEMPLO_LIBRARY_CALL(library, heif_decoding_options_free)
  ZEMPLO_LIBRARY_CALL(library, heif_image_get_bits_per_pixel)
  ZEMPLO_LIBRARY_CALL(library, heif_image_get_height)
  ZEMPLO_LIBRARY_CALL(library, heif_image_get_plane_readonly)
  ZEMPLO_LIBRARY_CALL(library, heif_image_get_width)
  ZEMPLO_LIBRARY_CALL(library, heif_image_handle_get_height)
  ZEMPLO_LIBRARY_CALL(library, heif_image_handle_get_luma_bits_per_pixel)
  ZEMPLO_LIBRARY_CALL(library, heif_image_handle_get_width)
  ZEMPLO_LIBRARY_CALL(library, heif_image_handle_has_alpha_channel)
  ZEMPLO_LIBRARY_CALL(library, heif_image_handle_release)
  ZEMPLO_LIBRARY_CALL(library, heif_image_is_premultiplied_alpha)
  ZEMPLO_LIBRARY_CALL(library, heif_image_release)
  ZEMPLO_LIBRARY_CALL(library, heif_init)
};

[[noreturn]] void RaiseInvalid(const char* reason);

// The library, initialised once (its codecs registered); throws EInvalidGraphic with the loader's
// reason where it cannot be loaded.
const THeifCalls& Heif() {
  static THeifCalls calls;
  static const bool ready = calls.library.Failure().empty() && (calls.heif_init(nullptr), true);
  if (!ready) RaiseInvalid(calls.library.Failure().c_str());
  return calls;
}

struct HeifDeleter {
  void operator()(heif_context* context) const { Heif().heif_context_free(context); }
  void operator()(const heif_image_handle* handle) const { Heif().heif_image_handle_release(handle); }
  void operator()(const heif_image* image) const { Heif().heif_image_release(image); }
  void operator()(heif_decoding_options* options) const { Heif().heif_decoding_options_free(options); }
};

// The message lives in the context that gave it: it is copied before anything is freed.
void Check(const heif_error& error) {
  if (error.code == heif_error_Ok) return;
  // Its security limits and allocations that failed.
  if (error.code == heif_error_Memory_allocation_error) throw EOutOfResources();
  std::string reason = error.message ? error.message : "";
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();  // some end a line
  if (reason.empty()) reason = "unknown error";
  throw EInvalidGraphic(Format("HEIF image is not valid (%s)", reason.c_str()));
}

[[noreturn]] void RaiseInvalid(const char* reason) {
  throw EInvalidGraphic(Format("HEIF image is not valid (%s)", reason));
}

// Where the shown picture's pixel (x, y) lies in the grid's: (ax x + bx y + cx, ay x + by y + cy), built
// by following libheif's turns, mirrors and crops in their order.
struct TPlacement {
  int64_t ax = 1, bx = 0, cx = 0, ay = 0, by = 1, cy = 0;
  int64_t width = 0, height = 0;

  // The shown pixel (x, y) taken from the current one at (sx, sy) = (px x + qx y + rx, py x + qy y + ry).
  void Follow(int64_t px, int64_t qx, int64_t rx, int64_t py, int64_t qy, int64_t ry) {
    const TPlacement o = *this;
    ax = o.ax * px + o.bx * py, bx = o.ax * qx + o.bx * qy, cx = o.ax * rx + o.bx * ry + o.cx;
    ay = o.ay * px + o.by * py, by = o.ay * qx + o.by * qy, cy = o.ay * rx + o.by * ry + o.cy;
  }
};

// libheif's fractions and their rounding (of 32-bit terms; false where a term leaves that range, which
// is left to the whole decoding).
struct TFraction {
  int64_t n, d;
};
bool Fits(const TFraction& f) { return f.n >= INT32_MIN && f.n <= INT32_MAX && f.d > 0 && f.d <= INT32_MAX; }
TFraction Add(const TFraction& a, const TFraction& b) {
  if (a.d == b.d) return {a.n + b.n, a.d};
  return {a.n * b.d + b.n * a.d, a.d * b.d};
}
TFraction Sub(const TFraction& a, const TFraction& b) { return Add(a, {-b.n, b.d}); }

// The crop of a w x h picture by a clap box, as libheif rounds it; false when it fails or overflows.
bool ClapRectangle(const int64_t clap[8], int64_t w, int64_t h, int64_t& left, int64_t& right, int64_t& top,
                   int64_t& bottom) {
  const TFraction width{clap[0], clap[1]}, height{clap[2], clap[3]};
  const TFraction horizontal{clap[4], clap[5]}, vertical{clap[6], clap[7]};
  for (const TFraction& f : {width, height, horizontal, vertical})
    if (!Fits(f)) return false;
  const TFraction one{1, 1};
  const TFraction pcX = Add(horizontal, {w - 1, 2});
  const TFraction halfW = Sub(width, one), halfH = Sub(height, one);
  const TFraction l = Sub(pcX, {halfW.n, halfW.d * 2});
  const TFraction pcY = Add(vertical, {h - 1, 2});
  const TFraction t = Sub(pcY, {halfH.n, halfH.d * 2});
  for (const TFraction& f : {pcX, halfW, halfH, l, pcY, t})
    if (!Fits(f)) return false;
  left = l.n / l.d;                       // rounded down (towards zero, as C divides)
  top = (t.n + t.d / 2) / t.d;            // rounded
  const TFraction r = Add(halfW, {left, 1}), b = Add(halfH, {top, 1});
  if (!Fits(r) || !Fits(b)) return false;
  right = (r.n + r.d / 2) / r.d;
  bottom = (b.n + b.d / 2) / b.d;
  left = std::max<int64_t>(left, 0), top = std::max<int64_t>(top, 0);
  right = std::min(right, w - 1), bottom = std::min(bottom, h - 1);
  return left <= right && top <= bottom;
}

// The pixels of a decoded picture of width x height as libheif shows them after the transformations;
// false for what is left to libheif.
bool Place(int64_t width, int64_t height, const std::vector<THeifGrid::TTransform>& transforms, TPlacement& p) {
  p = TPlacement();
  p.width = width, p.height = height;
  for (const THeifGrid::TTransform& t : transforms) {
    const int64_t w = p.width, h = p.height;
    if (t.kind == THeifGrid::TTransform::kRotate) {
      if (t.value == 1) p.Follow(0, -1, w - 1, 1, 0, 0);
      if (t.value == 2) p.Follow(-1, 0, w - 1, 0, -1, h - 1);
      if (t.value == 3) p.Follow(0, 1, 0, -1, 0, h - 1);
      if (t.value % 2) std::swap(p.width, p.height);
    } else if (t.kind == THeifGrid::TTransform::kMirror) {
      if (t.value == 0) p.Follow(1, 0, 0, 0, -1, h - 1);  // top to bottom
      else p.Follow(-1, 0, w - 1, 0, 1, 0);
    } else {
      int64_t left = 0, right = 0, top = 0, bottom = 0;
      if (!ClapRectangle(t.clap, w, h, left, right, top, bottom)) return false;
      p.Follow(1, 0, left, 0, 1, top);
      p.width = right - left + 1, p.height = bottom - top + 1;
    }
  }
  return true;
}

// A context reading the file in data in place, and the handle of its primary picture; throws as
// DecodeHeif does.
void OpenPrimary(const uint8_t* data, size_t size, std::unique_ptr<heif_context, HeifDeleter>& context,
                 std::unique_ptr<const heif_image_handle, HeifDeleter>& primary) {
  context.reset(Heif().heif_context_alloc());
  if (!context) throw EOutOfResources();
  Heif().heif_context_set_maximum_image_size_limit(context.get(), kMaxHeifSide);
  // The sheet decodes its cells side by side already: tiles are decoded on the calling thread.
  Heif().heif_context_set_max_decoding_threads(context.get(), 0);
  Check(Heif().heif_context_read_from_memory_without_copy(context.get(), data, size, nullptr));
  heif_image_handle* handle = nullptr;
  Check(Heif().heif_context_get_primary_image_handle(context.get(), &handle));
  primary.reset(handle);
}

uint8_t OnWhite(int c, int a) { return uint8_t((c * a + 255 * (255 - a) + 127) / 255); }
uint8_t PremultipliedOnWhite(int c, int a) { return uint8_t(std::min(255, c + 255 - a)); }

}  // namespace

struct THeifPicture::State {
  std::unique_ptr<heif_context, HeifDeleter> context;
  std::unique_ptr<const heif_image_handle, HeifDeleter> handle;
  std::unique_ptr<const heif_image, HeifDeleter> image;
  bool alpha = false;
  bool premultiplied = false;
  const uint8_t* pixels = nullptr;
  int stride = 0;
  int bits = 8;

  // By bands: the grid, where the shown pixels lie in it, and the band held (its image is image).
  bool banded = false;
  const uint8_t* data = nullptr;
  THeifGrid grid;
  TPlacement place;
  bool byColumns = false;  // bands are columns of tiles
  int band = -1;
  int bandX = 0, bandY = 0, bandWidth = 0, bandHeight = 0;

  // One coded frame, read from its codec's planes (data, size) once decoded by it; place then says
  // where the shown pixels lie in the frame.
  bool framed = false;
  size_t size = 0;
  THeifFrame frame;
  std::unique_ptr<THeifFrameDecoder> decoder;  // while its planes are the picture's
  THeifColour colour;
  // The frame's alpha, decoded first and kept at 8 bits (its codec freed), of the frame's size.
  std::vector<uint8_t> alphaPlane;
  int alphaWidth = 0, alphaHeight = 0, alphaBits = 0;
};

THeifPicture::THeifPicture(const uint8_t* data, size_t size, bool byBands, bool byFrame) : state_(new State) {
  State& s = *state_;
  OpenPrimary(data, size, s.context, s.handle);
  const heif_image_handle* handle = s.handle.get();
  // The size as shown, turned and cropped; a file claiming more is refused before decoding.
  width_ = Heif().heif_image_handle_get_width(handle);
  height_ = Heif().heif_image_handle_get_height(handle);
  CheckSourceSize(width_, height_);
  if (width_ <= 0 || height_ <= 0) RaiseInvalid("the picture has no size");
  s.alpha = Heif().heif_image_handle_has_alpha_channel(handle) != 0;
  s.bits = Heif().heif_image_handle_get_luma_bits_per_pixel(handle);
  ChooseBands(data, size, byBands);
  // A picture of one frame (or a grid of one) is converted from its codec's planes as its rows are
  // read: libheif would hold two more copies of it, planar and interleaved.
  if (byFrame && ReadHeifFrame(data, size, s.frame) && s.frame.alpha == s.alpha) {
    s.framed = true, s.banded = false;
    s.data = data, s.size = size;
  }
  // libheif and its codecs hold a whole picture, or band, as they decode it, however little of it the
  // file holds: allowed up to a budget, as a progressive JPEG's coefficients are, refused above it.
  if (DecodeBytes() > kMaxHeifDecodeBytes) throw EOutOfResources();
}

void THeifPicture::ChooseBands(const uint8_t* data, size_t size, bool byBands) {
  State& s = *state_;
  THeifGrid& grid = s.grid;
  if (!ReadHeifGrid(data, size, grid)) return;
  // libheif would leave the uncovered part as its memory happens to be.
  if (int64_t(grid.columns) * grid.tileWidth < grid.width || int64_t(grid.rows) * grid.tileHeight < grid.height)
    RaiseInvalid("the grid's tiles do not cover its size");
  // Alpha that libheif finds where the grid's boxes show none is left to the whole decoding, as is what
  // does not come out at the size libheif declares. An alpha grid libheif does not take (one whose
  // size is not that of the turned picture) is left out of the bands.
  if (!byBands || (s.alpha && !grid.alpha) || !Place(grid.width, grid.height, grid.transforms, s.place) ||
      s.place.width != width_ || s.place.height != height_)
    return;
  if (!s.alpha) grid.alpha = false, grid.alphaTiles.clear();
  // libheif puts the alpha on the picture after turning, mirroring and cropping it, as it was: the
  // alpha of a row then lies in the row's band only when the picture's rows stay where they are.
  if (s.alpha && (s.place.ay != 0 || s.place.by != 1 || s.place.cy != 0 || s.place.width != grid.width ||
                  s.place.height != grid.height))
    return;
  // libheif mirrors only 8-bit pictures: deeper ones fail as it decodes them whole.
  for (const THeifGrid::TTransform& t : grid.transforms)
    if (t.kind == THeifGrid::TTransform::kMirror && s.bits > 8) return;
  s.byColumns = s.place.ax == 0;
  s.banded = true;
  s.data = data;
}

bool THeifPicture::Banded() const { return state_->banded; }

bool THeifPicture::FromFrame() const { return state_->decoder != nullptr; }

THeifPicture::~THeifPicture() = default;

uint64_t THeifPicture::DecodeBytes() const {
  const State& s = *state_;
  const uint64_t sample = s.bits > 8 ? 2 : 1;
  if (s.banded) {
    // libheif's planar band and its interleaved copy, and a tile's codec planes and RGB planes (and
    // with alpha, the band's alpha plane and a tile's codec plane and its copy).
    const uint64_t band = s.byColumns ? uint64_t(s.grid.tileWidth) * uint64_t(s.grid.height)
                                      : uint64_t(s.grid.width) * uint64_t(s.grid.tileHeight);
    const uint64_t tile = uint64_t(s.grid.tileWidth) * uint64_t(s.grid.tileHeight);
    if (!s.alpha) return band * (3 * sample + 3) + tile * 6 * sample;
    return band * (4 * sample + 4) + tile * 8 * sample;
  }
  const uint64_t pixels = uint64_t(width_) * uint64_t(height_);
  const uint64_t planes = pixels * sample * (s.alpha ? 4 : 3);  // 4:4:4 at the most
  return planes + pixels * (s.alpha ? 4 : 3);
}

namespace {

// The handle's picture decoded by libheif as interleaved 8-bit RGB (RGBA with alpha), turned, mirrored
// and cropped, of width x height pixels; its pixels, stride and whether they are premultiplied.
std::unique_ptr<const heif_image, HeifDeleter> DecodeInterleaved(const heif_image_handle* handle, bool alpha,
                                                                 int width, int height, const uint8_t** pixels,
                                                                 int* stride, bool* premultiplied) {
  std::unique_ptr<heif_decoding_options, HeifDeleter> options(Heif().heif_decoding_options_alloc());
  if (!options) throw EOutOfResources();
  options->ignore_transformations = 0;  // irot, imir and clap applied by libheif
  options->convert_hdr_to_8bit = 1;
  options->strict_decoding = 1;  // a damaged stream fails instead of giving what could be guessed
  heif_image* decoded = nullptr;
  const heif_error error = Heif().heif_decode_image(handle, &decoded, heif_colorspace_RGB,
                                                    alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                                                    options.get());
  std::unique_ptr<const heif_image, HeifDeleter> image(decoded);  // a failed decode may still hand one out
  Check(error);
  const int channels = alpha ? 4 : 3;
  *pixels = Heif().heif_image_get_plane_readonly(decoded, heif_channel_interleaved, stride);
  if (!*pixels || Heif().heif_image_get_bits_per_pixel(decoded, heif_channel_interleaved) != 8 * channels)
    RaiseInvalid("unexpected pixel layout");
  if (Heif().heif_image_get_width(decoded, heif_channel_interleaved) != width ||
      Heif().heif_image_get_height(decoded, heif_channel_interleaved) != height || *stride < width * channels)
    RaiseInvalid("the decoded picture is not of the declared size");
  *premultiplied = alpha && Heif().heif_image_is_premultiplied_alpha(decoded);
  return image;
}

}  // namespace

// Whether the frame's planes give the picture libheif would: transformations it can apply to them, at the
// size it declares.
bool THeifPicture::UseFrame(const THeifPlanes& planes) {
  State& s = *state_;
  const THeifFrame& f = s.frame;
  // libheif turns and mirrors only 8-bit pictures (the deeper ones then fail).
  for (const THeifGrid::TTransform& t : f.transforms)
    if (planes.bits > 8 && (t.kind == THeifGrid::TTransform::kMirror ||
                            (t.kind == THeifGrid::TTransform::kRotate && t.value != 0)))
      return false;
  // A grid of the frame cuts it to its size, and takes it only at its own depth.
  if (f.cropWidth && (f.cropWidth > planes.width || f.cropHeight > planes.height || f.gridBits != planes.bits))
    return false;
  // The alpha libheif takes: of the frame's size and depth.
  if (f.alpha && (s.alphaWidth != planes.width || s.alphaHeight != planes.height || s.alphaBits != planes.bits))
    return false;
  s.premultiplied = f.premultiplied;
  const int width = f.cropWidth ? f.cropWidth : planes.width;
  const int height = f.cropWidth ? f.cropHeight : planes.height;
  if (!Place(width, height, f.transforms, s.place) || s.place.width != width_ || s.place.height != height_)
    return false;
  // The file's colour description replaces the stream's.
  s.colour = f.nclx ? MakeHeifColour(f.matrix, f.primaries, f.fullRange, planes.bits)
                    : MakeHeifColour(planes.matrix, planes.primaries, planes.fullRange, planes.bits);
  return true;
}

void THeifPicture::Decode(THeifFileBytes* bytes) {
  State& s = *state_;
  if (!s.handle) RaiseInvalid("the picture was released");
  if (s.banded) return;
  if (s.framed && !s.decoder) {
    auto decoder = std::make_unique<THeifFrameDecoder>();
    if ((!s.frame.alpha || DecodeFrameAlpha(*decoder)) && decoder->Load(s.data, s.size, s.frame.coded)) {
      if (bytes)
        for (const auto& [offset, length] : s.frame.coded.extents) bytes->GiveBack(offset, length);
      if (decoder->Run() && UseFrame(decoder->Planes())) {
        s.decoder = std::move(decoder);
        return;
      }
    }
    decoder.reset();
    if (bytes) bytes->PutBack();
    std::vector<uint8_t>().swap(s.alphaPlane);
    // What the codec alone does not decode as libheif would is left to libheif, which gives the
    // pixels or its reason.
  }
  if (s.decoder) return;
  s.image = DecodeInterleaved(s.handle.get(), s.alpha, width_, height_, &s.pixels, &s.stride, &s.premultiplied);
}

void THeifPicture::ReadRow(int y, uint8_t* bgr) {
  State& s = *state_;
  if (s.banded) {
    if (!s.handle) RaiseInvalid("the picture was released");
    const TPlacement& p = s.place;
    const int64_t x0 = p.bx * y + p.cx, y0 = p.by * y + p.cy;  // where the row's first pixel lies
    const THeifGrid& g = s.grid;
    const int band = int(s.byColumns ? x0 / g.tileWidth : y0 / g.tileHeight);
    if (band != s.band) {
      s.image.reset();
      s.pixels = nullptr;
      s.band = -1;
      s.bandX = s.byColumns ? band * g.tileWidth : 0;
      s.bandY = s.byColumns ? 0 : band * g.tileHeight;
      s.bandWidth = s.byColumns ? std::min(g.tileWidth, g.width - s.bandX) : g.width;
      s.bandHeight = s.byColumns ? g.height : std::min(g.tileHeight, g.height - s.bandY);
      const std::vector<uint8_t> file =
          s.byColumns ? HeifBandFile(g, s.data, band, 1, 0, g.rows, s.bandWidth, s.bandHeight)
                      : HeifBandFile(g, s.data, 0, g.columns, band, 1, s.bandWidth, s.bandHeight);
      std::unique_ptr<heif_context, HeifDeleter> context;
      std::unique_ptr<const heif_image_handle, HeifDeleter> handle;
      OpenPrimary(file.data(), file.size(), context, handle);
      s.image = DecodeInterleaved(handle.get(), s.alpha, s.bandWidth, s.bandHeight, &s.pixels, &s.stride,
                                  &s.premultiplied);
      s.band = band;
    }
    // Every pixel of the row lies in the band: its first and its last.
    const int64_t x1 = x0 + p.ax * (width_ - 1), y1 = y0 + p.ay * (width_ - 1);
    for (const auto& [x, yy] : {std::pair{x0, y0}, std::pair{x1, y1}})
      if (x < s.bandX || x >= s.bandX + s.bandWidth || yy < s.bandY || yy >= s.bandY + s.bandHeight)
        RaiseInvalid("the grid's bands do not hold the row");
    const int channels = s.alpha ? 4 : 3;
    const ptrdiff_t step = ptrdiff_t(p.ax) * channels + ptrdiff_t(p.ay) * s.stride;
    // The alpha as libheif puts it: untouched by the turn and mirror (the row is the band's y).
    ConvertRow(s.pixels + (y0 - s.bandY) * s.stride + (x0 - s.bandX) * channels, step,
               s.alpha ? s.pixels + (y - s.bandY) * s.stride + 3 : nullptr, bgr);
    return;
  }
  if (s.decoder) {
    ReadFrameRow(y, bgr);
    return;
  }
  const uint8_t* row = s.pixels + size_t(y) * size_t(s.stride);
  ConvertRow(row, s.alpha ? 4 : 3, s.alpha ? row + 3 : nullptr, bgr);
}

bool THeifPicture::DecodeFrameAlpha(THeifFrameDecoder& decoder) {
  State& s = *state_;
  if (!decoder.Decode(s.data, s.size, s.frame.alphaCoded)) return false;
  // The first plane is the alpha, cut to 8 bits as libheif cuts it.
  const THeifPlanes& planes = decoder.Planes();
  s.alphaWidth = planes.width, s.alphaHeight = planes.height, s.alphaBits = planes.bits;
  s.alphaPlane.resize(size_t(planes.width) * size_t(planes.height));
  const int shift = planes.bits - 8;
  for (int y = 0; y < planes.height; ++y) {
    const uint8_t* line = planes.plane[0] + y * planes.stride[0];
    uint8_t* out = s.alphaPlane.data() + size_t(y) * size_t(planes.width);
    if (shift == 0) {
      std::copy(line, line + planes.width, out);
    } else {
      const uint16_t* deep = reinterpret_cast<const uint16_t*>(line);
      for (int x = 0; x < planes.width; ++x) out[x] = uint8_t(deep[x] >> shift);
    }
  }
  decoder.Release();
  return true;
}

void THeifPicture::ReadFrameRow(int y, uint8_t* bgr) const {
  const State& s = *state_;
  const THeifPlanes& planes = s.decoder->Planes();
  const TPlacement& p = s.place;
  const bool deep = planes.bits > 8;
  auto sample = [&](int c, int64_t x, int64_t row) -> int {
    const uint8_t* line = planes.plane[c] + row * planes.stride[c];
    return deep ? reinterpret_cast<const uint16_t*>(line)[x] : line[x];
  };
  int64_t x = p.bx * y + p.cx, yy = p.by * y + p.cy;
  uint8_t* const start = bgr;
  if (planes.mono) {
    // libheif gives a monochrome picture's samples as they are, whatever its range and matrix.
    const int shift = planes.bits - 8;
    for (int k = 0; k < width_; ++k, x += p.ax, yy += p.ay, bgr += 3)
      bgr[0] = bgr[1] = bgr[2] = uint8_t(sample(0, x, yy) >> shift);
  } else {
    for (int k = 0; k < width_; ++k, x += p.ax, yy += p.ay, bgr += 3) {
      const int64_t cx = x >> planes.shiftX, cy = yy >> planes.shiftY;
      HeifToBgr(s.colour, sample(0, x, yy), sample(1, cx, cy), sample(2, cx, cy), bgr);
    }
  }
  if (!s.alphaPlane.empty()) {
    // On white; the picture is neither turned nor cropped.
    const uint8_t* alpha = s.alphaPlane.data() + size_t(y) * size_t(s.alphaWidth);
    bgr = start;
    for (int k = 0; k < width_; ++k, bgr += 3) {
      const int a = alpha[k];
      for (int c = 0; c < 3; ++c) bgr[c] = s.premultiplied ? PremultipliedOnWhite(bgr[c], a) : OnWhite(bgr[c], a);
    }
  }
}

void THeifPicture::ConvertRow(const uint8_t* p, ptrdiff_t step, const uint8_t* alpha, uint8_t* bgr) const {
  const State& s = *state_;
  if (!s.alpha) {
    for (int x = 0; x < width_; ++x, p += step, bgr += 3) bgr[0] = p[2], bgr[1] = p[1], bgr[2] = p[0];
  } else if (s.premultiplied) {
    for (int x = 0; x < width_; ++x, p += step, alpha += 4, bgr += 3) {
      const int a = *alpha;
      bgr[0] = PremultipliedOnWhite(p[2], a), bgr[1] = PremultipliedOnWhite(p[1], a),
      bgr[2] = PremultipliedOnWhite(p[0], a);
    }
  } else {
    for (int x = 0; x < width_; ++x, p += step, alpha += 4, bgr += 3) {
      const int a = *alpha;
      bgr[0] = OnWhite(p[2], a), bgr[1] = OnWhite(p[1], a), bgr[2] = OnWhite(p[0], a);
    }
  }
}

void THeifPicture::Release() {
  State& s = *state_;
  s.data = nullptr;
  s.pixels = nullptr;
  s.decoder.reset();
  std::vector<uint8_t>().swap(s.alphaPlane);
  s.image.reset();
  s.handle.reset();
  s.context.reset();
}

void DecodeHeif(const uint8_t* data, size_t size, TBitmap& out) {
  THeifPicture picture(data, size);
  TBitmap image;
  image.Allocate(picture.Width(), picture.Height(), TPixelFormat::pf24bit);
  picture.Decode();
  for (int y = 0; y < picture.Height(); ++y) picture.ReadRow(y, image.Row(y));
  out.Swap(image);
}
