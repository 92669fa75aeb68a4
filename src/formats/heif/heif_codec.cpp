#include "formats/heif/heif_codec.h"

#include <dav1d/dav1d.h>
#include <libde265/de265.h>

#include <algorithm>
#include <vector>

#include "base/shared_library.h"

namespace {

// The calls of each codec library, loaded once (libheif has loaded them already).
struct TDe265Calls {
  TSharedLibrary library{"libde265.so.0"};
  ZEMPLO_LIBRARY_CALL(library, de265_new_decoder)
  ZEMPLO_LIBRARY_CALL(library, de265_free_decoder)
  ZEMPLO_LIBRARY_CALL(library, de265_push_NAL)
  ZEMPLO_LIBRARY_CALL(library, de265_flush_data)
  ZEMPLO_LIBRARY_CALL(library, de265_decode)
  ZEMPLO_LIBRARY_CALL(library, de265_get_next_picture)
  ZEMPLO_LIBRARY_CALL(library, de265_peek_next_picture)
  ZEMPLO_LIBRARY_CALL(library, de265_release_next_picture)
  ZEMPLO_LIBRARY_CALL(library, de265_get_image_width)
  ZEMPLO_LIBRARY_CALL(library, de265_get_image_height)
  ZEMPLO_LIBRARY_CALL(library, de265_get_chroma_format)
  ZEMPLO_LIBRARY_CALL(library, de265_get_bits_per_pixel)
  ZEMPLO_LIBRARY_CALL(library, de265_get_image_plane)
  ZEMPLO_LIBRARY_CALL(library, de265_get_image_full_range_flag)
  ZEMPLO_LIBRARY_CALL(library, de265_get_image_colour_primaries)
  ZEMPLO_LIBRARY_CALL(library, de265_get_image_transfer_characteristics)
  ZEMPLO_LIBRARY_CALL(library, de265_get_image_matrix_coefficients)
};

struct TDav1dCalls {
  TSharedLibrary library{"libdav1d.so.6"};
  ZEMPLO_LIBRARY_CALL(library, dav1d_default_settings)
  ZEMPLO_LIBRARY_CALL(library, dav1d_open)
  ZEMPLO_LIBRARY_CALL(library, dav1d_close)
  ZEMPLO_LIBRARY_CALL(library, dav1d_data_create)
  ZEMPLO_LIBRARY_CALL(library, dav1d_data_unref)
  ZEMPLO_LIBRARY_CALL(library, dav1d_send_data)
  ZEMPLO_LIBRARY_CALL(library, dav1d_get_picture)
  ZEMPLO_LIBRARY_CALL(library, dav1d_picture_unref)
};

const TDe265Calls* De265() {
  static TDe265Calls calls;
  return calls.library.Failure().empty() ? &calls : nullptr;
}

const TDav1dCalls* Dav1d() {
  static TDav1dCalls calls;
  return calls.library.Failure().empty() ? &calls : nullptr;
}

// The colour descriptions libheif accepts from a stream when it decodes strictly (as it is asked to).
bool KnownPrimaries(int v) { return v == 1 || v == 2 || (v >= 4 && v <= 12) || v == 22; }
bool KnownTransfer(int v) { return v == 1 || v == 2 || (v >= 4 && v <= 18); }
bool KnownMatrix(int v) { return v == 0 || v == 1 || v == 2 || (v >= 4 && v <= 14); }

uint32_t Big(const uint8_t* p, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
  return v;
}

}  // namespace

struct THeifFrameDecoder::State {
  de265_decoder_context* hevc = nullptr;
  Dav1dContext* av1 = nullptr;
  Dav1dData input{};  // AV1: the frame's data, the decoder's own copy, until it is all taken
  Dav1dPicture picture{};
  bool hasPicture = false;

  ~State() {
    if (input.sz) Dav1d()->dav1d_data_unref(&input);
    if (hasPicture) Dav1d()->dav1d_picture_unref(&picture);
    if (av1) Dav1d()->dav1d_close(&av1);
    if (hevc) De265()->de265_free_decoder(hevc);
  }
};

THeifFrameDecoder::THeifFrameDecoder() = default;
THeifFrameDecoder::~THeifFrameDecoder() = default;

void THeifFrameDecoder::Release() {
  state_.reset();
  planes_ = THeifPlanes();
}

bool THeifFrameDecoder::Decode(const uint8_t* data, size_t size, const THeifCoded& frame) {
  return Load(data, size, frame) && Run();
}

bool THeifFrameDecoder::Load(const uint8_t* data, size_t size, const THeifCoded& frame) {
  Release();
  state_ = std::make_unique<State>();
  State& s = *state_;
  const uint8_t* config = data + frame.configBegin;
  const size_t configSize = frame.configEnd - frame.configBegin;
  // The frame's data as libheif gives it to the codec: AV1's configuration OBUs first, then the
  // extents in turn.
  const size_t configObus = frame.av1 && configSize > 4 ? configSize - 4 : 0;
  uint64_t total = configObus;
  for (const auto& extent : frame.extents) total += extent.second;
  if (total > size + configSize) return false;  // extents that overlap beyond reason
  auto join = [&](uint8_t* out) {
    if (configObus) out = std::copy(config + 4, config + configSize, out);
    for (const auto& [offset, length] : frame.extents) out = std::copy(data + offset, data + offset + length, out);
  };
  if (!frame.av1) {
    const TDe265Calls* calls = De265();
    // The configuration: 22 bytes, then arrays of parameter sets. libheif reads the stream's NAL units
    // with sizes of 4 bytes whatever the configuration says.
    if (!calls || configSize < 23 || (config[21] & 3) != 3) return false;
    s.hevc = calls->de265_new_decoder();
    if (!s.hevc) return false;
    size_t at = 23;
    for (int array = 0, arrays = config[22]; array < arrays; ++array) {
      if (configSize - at < 3) return false;
      const int units = int(Big(config + at + 1, 2));
      at += 3;
      for (int unit = 0; unit < units; ++unit) {
        if (configSize - at < 2) return false;
        const size_t length = Big(config + at, 2);
        at += 2;
        if (configSize - at < length) return false;
        if (length > 0) calls->de265_push_NAL(s.hevc, config + at, int(length), 0, nullptr);
        at += length;
      }
    }
    // The data in several extents is joined while it is given to the decoder, which copies each unit.
    std::vector<uint8_t> joined;
    const uint8_t* stream = data + frame.extents[0].first;
    size_t streamSize = size_t(frame.extents[0].second);
    if (frame.extents.size() > 1) {
      joined.resize(size_t(total));
      join(joined.data());
      stream = joined.data(), streamSize = joined.size();
    }
    for (size_t q = 0; q < streamSize;) {
      if (streamSize - q < 4) return false;
      const size_t length = Big(stream + q, 4);
      q += 4;
      if (length > streamSize - q || length > size_t(INT32_MAX)) return false;
      calls->de265_push_NAL(s.hevc, stream + q, int(length), 0, nullptr);
      q += length;
    }
    calls->de265_flush_data(s.hevc);
    return true;
  }
  const TDav1dCalls* calls = Dav1d();
  if (!calls || configSize < 4) return false;
  Dav1dSettings settings;
  calls->dav1d_default_settings(&settings);
  settings.frame_size_limit = 32768u * 32768u;  // libheif's
  settings.all_layers = 0;
  settings.n_threads = 1;
  settings.max_frame_delay = 1;
  if (calls->dav1d_open(&s.av1, &settings) != 0) return false;
  uint8_t* copy = calls->dav1d_data_create(&s.input, size_t(total));
  if (!copy) return false;
  join(copy);
  return true;
}

bool THeifFrameDecoder::Run() {
  if (!state_) return false;
  State& s = *state_;
  THeifPlanes& p = planes_;
  int transfer = 2;
  if (s.hevc) {
    const TDe265Calls* calls = De265();
    // Decoded on this thread (the sheet decodes its cells side by side already), taking the pictures
    // as they come out, as libheif does. libheif keeps the last; a stream that gives more than one
    // is left to it. A picture taken stays the decoder's until it is freed.
    const de265_image* image = nullptr;
    int pictures = 0, more = 0;
    do {
      more = 0;
      if (calls->de265_decode(s.hevc, &more) != DE265_OK) break;
      if (const de265_image* next = calls->de265_get_next_picture(s.hevc)) {
        image = next, ++pictures;
        calls->de265_release_next_picture(s.hevc);
      }
    } while (more);
    if (!image || pictures != 1) return false;
    const de265_chroma chroma = calls->de265_get_chroma_format(image);
    p.mono = chroma == de265_chroma_mono;
    p.shiftX = chroma == de265_chroma_420 || chroma == de265_chroma_422 ? 1 : 0;
    p.shiftY = chroma == de265_chroma_420 ? 1 : 0;
    p.width = calls->de265_get_image_width(image, 0);
    p.height = calls->de265_get_image_height(image, 0);
    p.bits = calls->de265_get_bits_per_pixel(image, 0);
    for (int c = 0; c < (p.mono ? 1 : 3); ++c) {
      int stride = 0;
      p.plane[c] = calls->de265_get_image_plane(image, c, &stride);
      p.stride[c] = stride;
      if (!p.plane[c] || calls->de265_get_bits_per_pixel(image, c) != p.bits ||
          calls->de265_get_image_width(image, c) != ((p.width + (1 << (c ? p.shiftX : 0)) - 1) >> (c ? p.shiftX : 0)) ||
          calls->de265_get_image_height(image, c) != ((p.height + (1 << (c ? p.shiftY : 0)) - 1) >> (c ? p.shiftY : 0)))
        return false;
    }
    p.primaries = calls->de265_get_image_colour_primaries(image);
    p.matrix = calls->de265_get_image_matrix_coefficients(image);
    p.fullRange = calls->de265_get_image_full_range_flag(image) != 0;
    transfer = calls->de265_get_image_transfer_characteristics(image);
  } else if (s.av1) {
    const TDav1dCalls* calls = Dav1d();
    Dav1dData& input = s.input;
    // libheif's loop: feed, take a picture, flush once when all is fed.
    bool flushed = false;
    for (;;) {
      int result = calls->dav1d_send_data(s.av1, &input);
      if (result < 0 && result != DAV1D_ERR(EAGAIN)) break;
      result = calls->dav1d_get_picture(s.av1, &s.picture);
      if (!flushed && result == DAV1D_ERR(EAGAIN)) {
        if (input.sz == 0) flushed = true;
        continue;
      }
      s.hasPicture = result >= 0;
      break;
    }
    if (input.sz) calls->dav1d_data_unref(&input);
    if (!s.hasPicture) return false;
    const Dav1dPicture& pic = s.picture;
    const Dav1dPixelLayout layout = pic.p.layout;
    p.mono = layout == DAV1D_PIXEL_LAYOUT_I400;
    p.shiftX = layout == DAV1D_PIXEL_LAYOUT_I420 || layout == DAV1D_PIXEL_LAYOUT_I422 ? 1 : 0;
    p.shiftY = layout == DAV1D_PIXEL_LAYOUT_I420 ? 1 : 0;
    p.width = pic.p.w, p.height = pic.p.h, p.bits = pic.p.bpc;
    for (int c = 0; c < (p.mono ? 1 : 3); ++c) {
      p.plane[c] = static_cast<const uint8_t*>(pic.data[c]);
      p.stride[c] = pic.stride[c > 0 ? 1 : 0];
      if (!p.plane[c]) return false;
    }
    if (!pic.seq_hdr) return false;
    p.primaries = pic.seq_hdr->pri;
    p.matrix = pic.seq_hdr->mtrx;
    p.fullRange = pic.seq_hdr->color_range != 0;
    transfer = pic.seq_hdr->trc;
  }
  // libheif, decoding strictly, refuses a colour description it does not know.
  if (!KnownPrimaries(p.primaries) || !KnownTransfer(transfer) || !KnownMatrix(p.matrix) || p.width <= 0 ||
      p.height <= 0 || p.bits < 8 || p.bits > 16)
    return false;
  return true;
}
