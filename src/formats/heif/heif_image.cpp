#include "formats/heif/heif_image.h"

#include <libheif/heif.h>

#include <algorithm>
#include <string>

#include "base/shared_library.h"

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
};

THeifPicture::THeifPicture(const uint8_t* data, size_t size) : state_(new State) {
  State& s = *state_;
  s.context.reset(Heif().heif_context_alloc());
  if (!s.context) throw EOutOfResources();
  Heif().heif_context_set_maximum_image_size_limit(s.context.get(), kMaxHeifSide);
  // The sheet decodes its cells side by side already: tiles are decoded on the calling thread.
  Heif().heif_context_set_max_decoding_threads(s.context.get(), 0);
  Check(Heif().heif_context_read_from_memory_without_copy(s.context.get(), data, size, nullptr));
  heif_image_handle* handle = nullptr;
  Check(Heif().heif_context_get_primary_image_handle(s.context.get(), &handle));
  s.handle.reset(handle);
  // The size as shown, turned and cropped; a file claiming more is refused before decoding.
  width_ = Heif().heif_image_handle_get_width(handle);
  height_ = Heif().heif_image_handle_get_height(handle);
  CheckSourceSize(width_, height_);
  if (width_ <= 0 || height_ <= 0) RaiseInvalid("the picture has no size");
  s.alpha = Heif().heif_image_handle_has_alpha_channel(handle) != 0;
}

THeifPicture::~THeifPicture() = default;

uint64_t THeifPicture::DecodeBytes() const {
  const uint64_t pixels = uint64_t(width_) * uint64_t(height_);
  const int bits = state_->handle ? Heif().heif_image_handle_get_luma_bits_per_pixel(state_->handle.get()) : 8;
  const uint64_t sample = bits > 8 ? 2 : 1;
  const uint64_t planes = pixels * sample * (state_->alpha ? 4 : 3);  // 4:4:4 at the most
  return planes + pixels * (state_->alpha ? 4 : 3);
}

void THeifPicture::Decode() {
  State& s = *state_;
  if (!s.handle) RaiseInvalid("the picture was released");
  std::unique_ptr<heif_decoding_options, HeifDeleter> options(Heif().heif_decoding_options_alloc());
  if (!options) throw EOutOfResources();
  options->ignore_transformations = 0;  // irot, imir and clap applied by libheif
  options->convert_hdr_to_8bit = 1;
  options->strict_decoding = 1;  // a damaged stream fails instead of giving what could be guessed
  heif_image* image = nullptr;
  const heif_error decoded = Heif().heif_decode_image(s.handle.get(), &image, heif_colorspace_RGB,
                                               s.alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                                               options.get());
  s.image.reset(image);  // held before the error is thrown: a failed decode may still hand a picture out
  Check(decoded);
  const int channels = s.alpha ? 4 : 3;
  int stride = 0;
  const uint8_t* pixels = Heif().heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
  if (!pixels || Heif().heif_image_get_bits_per_pixel(image, heif_channel_interleaved) != 8 * channels)
    RaiseInvalid("unexpected pixel layout");
  if (Heif().heif_image_get_width(image, heif_channel_interleaved) != width_ ||
      Heif().heif_image_get_height(image, heif_channel_interleaved) != height_ || stride < width_ * channels)
    RaiseInvalid("the decoded picture is not of the declared size");
  s.premultiplied = s.alpha && Heif().heif_image_is_premultiplied_alpha(image);
  s.pixels = pixels;
  s.stride = stride;
}

void THeifPicture::ReadRow(int y, uint8_t* bgr) const {
  const State& s = *state_;
  const uint8_t* p = s.pixels + size_t(y) * size_t(s.stride);
  if (!s.alpha) {
    for (int x = 0; x < width_; ++x, p += 3, bgr += 3) bgr[0] = p[2], bgr[1] = p[1], bgr[2] = p[0];
  } else if (s.premultiplied) {
    for (int x = 0; x < width_; ++x, p += 4, bgr += 3) {
      const int a = p[3];
      bgr[0] = PremultipliedOnWhite(p[2], a), bgr[1] = PremultipliedOnWhite(p[1], a),
      bgr[2] = PremultipliedOnWhite(p[0], a);
    }
  } else {
    for (int x = 0; x < width_; ++x, p += 4, bgr += 3) {
      const int a = p[3];
      bgr[0] = OnWhite(p[2], a), bgr[1] = OnWhite(p[1], a), bgr[2] = OnWhite(p[0], a);
    }
  }
}

void THeifPicture::Release() {
  State& s = *state_;
  s.pixels = nullptr;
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
