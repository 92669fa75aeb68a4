#include "formats/webp/webp_image.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <new>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "base/errors.h"
#include "base/fileio.h"
#include "formats/webp/vp8l_rows.h"

namespace {

constexpr size_t kBlock = size_t(1) << 16;
// Decoded rows are given back to the system in steps of this many bytes once handed out.
constexpr size_t kReleaseStep = size_t(1) << 20;
// A stream's end, fed to the decoder on its own.
constexpr uint64_t kTail = 64;
// A lossy picture's rows decoded ahead of the reader hold their pages until handed out, and a block of
// a smooth picture's coefficients can decode thousands of rows: past the first partition (the modes of
// every block, which decode no row by themselves), the data is fed in steps sized, by what the last
// step gave, to decode about this much at a time.
constexpr uint64_t kAheadBytes = uint64_t(8) << 20;
constexpr uint64_t kFirstStep = 256;

[[noreturn]] void Invalid(const char* reason) {
  throw EInvalidGraphic(Format("WEBP image is not valid (%s)", reason));
}

[[noreturn]] void Truncated() { Invalid("the data ends before the picture does"); }

[[noreturn]] void Fail(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY: throw EOutOfResources();
    case VP8_STATUS_NOT_ENOUGH_DATA:
    case VP8_STATUS_SUSPENDED: Truncated();
    case VP8_STATUS_UNSUPPORTED_FEATURE: Invalid("unsupported feature");
    case VP8_STATUS_BITSTREAM_ERROR: Invalid("bitstream error");
    default: Invalid("decoding failed");
  }
}

// A pixel into BGR, its alpha on white.
inline void PutOnWhite(uint32_t b, uint32_t g, uint32_t r, uint32_t a, uint8_t* d) {
  const uint32_t keep = 255 * (255 - a) + 127;  // white behind
  d[0] = uint8_t((b * a + keep) / 255);
  d[1] = uint8_t((g * a + keep) / 255);
  d[2] = uint8_t((r * a + keep) / 255);
}

uint32_t Le32(const uint8_t* p) { return uint32_t(p[0] | p[1] << 8 | p[2] << 16) | uint32_t(p[3]) << 24; }

// The file's bytes, in the caller's memory or read from a descriptor through a window of a block.
class TSource {
 public:
  TSource(const uint8_t* data, uint64_t size, size_t block) : mem_(data), size_(size), block_(block) {}
  TSource(int fd, uint64_t size, size_t block) : fd_(fd), size_(size), block_(block) {}
  ~TSource() {
    if (fd_ >= 0) ::close(fd_);
  }
  TSource(const TSource&) = delete;
  TSource& operator=(const TSource&) = delete;
  bool InMemory() const { return mem_ != nullptr; }
  // Another reader of the same bytes, with a window of its own.
  std::unique_ptr<TSource> Another() const {
    if (mem_) return std::make_unique<TSource>(mem_, size_, block_);
    const int fd = ::dup(fd_);
    if (fd < 0) throw EOutOfResources();
    return std::make_unique<TSource>(fd, size_, block_);
  }
  const uint8_t* Memory() const { return mem_; }
  uint64_t Size() const { return size_; }
  size_t Block() const { return block_; }

  // Up to n bytes at offset, fewer at the end of the data (*got); valid until the next call.
  const uint8_t* At(uint64_t offset, size_t n, size_t* got) {
    offset = std::min(offset, size_);
    n = size_t(std::min<uint64_t>(n, size_ - offset));
    *got = n;
    if (mem_) return mem_ + offset;
    if (offset < base_ || offset + n > base_ + window_.size()) {
      const size_t want = size_t(std::min<uint64_t>(std::max(n, block_), size_ - offset));
      window_.resize(want);
      size_t have = 0;
      while (have < want) {
        const ssize_t r = ::pread(fd_, window_.data() + have, want - have, off_t(offset + have));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;  // a read error ends the data as the end of the file does
        have += size_t(r);
      }
      window_.resize(have);
      base_ = offset;
      *got = n = std::min(n, have);
    }
    return window_.data() + (offset - base_);
  }

 private:
  const uint8_t* mem_ = nullptr;
  int fd_ = -1;
  uint64_t size_;
  size_t block_;
  std::vector<uint8_t> window_;
  uint64_t base_ = 0;
};

// A span of the file's bytes handed to the lossless decoder a block at a time.
class TSpanInput : public TVp8lInput {
 public:
  TSpanInput(TSource& source, uint64_t begin, uint64_t end) : source_(source), at_(begin), end_(end) {}
  const uint8_t* Next(size_t* got) override {
    *got = 0;
    if (at_ >= end_) return nullptr;
    const uint8_t* p = source_.At(at_, size_t(std::min<uint64_t>(end_ - at_, source_.Block())), got);
    at_ += *got;
    return p;
  }

 private:
  TSource& source_;
  uint64_t at_, end_;
};

// A lossy picture's alpha plane (its ALPH chunk) a row at a time: raw bytes or a lossless stream
// without its header (alpha in green), then the filter undone with the row above. libwebp calls any
// fault in the plane the decoding's failure, its data ending early among them.
class TAlphaRows {
 public:
  // The chunk's payload is [begin, end).
  TAlphaRows(std::unique_ptr<TSource> source, uint64_t begin, uint64_t end, int width, int height)
      : source_(std::move(source)), width_(width), height_(height) {
    size_t got = 0;
    const uint8_t* head = source_->At(begin, 1, &got);
    if (end <= begin + 1 || got < 1) Failed();
    const int method = head[0] & 3, preprocessing = head[0] >> 4 & 3;
    filter_ = head[0] >> 2 & 3;
    if (method > 1 || preprocessing > 1 || head[0] >> 6 != 0) Failed();
    at_ = begin + 1;
    if (method == 0) {
      if (end - at_ < uint64_t(width) * uint64_t(height)) Failed();
    } else {
      try {
        lossless_ = std::make_unique<TVp8lRows>(std::make_unique<TSpanInput>(*source_, at_, end), width, height);
      } catch (const EInvalidGraphic&) {
        Failed();
      }
    }
    try {
      row_.resize(size_t(width));
      above_.resize(size_t(width));
    } catch (const std::bad_alloc&) {
      throw EOutOfResources();
    }
  }

  uint64_t HeldBytes() const { return (lossless_ ? lossless_->HeldBytes() : 0) + 2 * uint64_t(width_); }

  // The next row's alpha, valid until the next call.
  const uint8_t* NextRow() {
    if (failed_ || next_ >= height_) Failed();
    uint8_t* r = row_.data();
    if (lossless_) {
      const uint32_t* p = nullptr;
      try {
        p = lossless_->NextRow();
      } catch (const EInvalidGraphic&) {
        failed_ = true;
        Failed();
      }
      for (int x = 0; x < width_; ++x) r[x] = uint8_t(p[x] >> 8);
    } else {
      size_t got = 0;
      const uint8_t* p = source_->At(at_, size_t(width_), &got);
      if (got < size_t(width_)) Failed();  // the file shrank under us
      std::memcpy(r, p, got);
      at_ += got;
    }
    Unfilter(r, next_ > 0 ? above_.data() : nullptr);
    std::swap(row_, above_);
    ++next_;
    return above_.data();
  }

  void Finish() {
    while (lossless_ && next_ < height_) NextRow();
  }

 private:
  [[noreturn]] static void Failed() { Invalid("decoding failed"); }

  // Row 0 is predicted from the left (its first pixel from 0); below it, each filter predicts a
  // row's first pixel from the one above.
  void Unfilter(uint8_t* r, const uint8_t* above) const {
    if (filter_ == 0) return;
    if (filter_ == 1 || !above) {
      uint8_t left = above ? above[0] : 0;
      for (int x = 0; x < width_; ++x) left = r[x] = uint8_t(r[x] + left);
    } else if (filter_ == 2) {
      for (int x = 0; x < width_; ++x) r[x] = uint8_t(r[x] + above[x]);
    } else {
      int left = above[0], topLeft = above[0];
      for (int x = 0; x < width_; ++x) {
        const int top = above[x], g = left + top - topLeft;
        left = r[x] = uint8_t(r[x] + (g < 0 ? 0 : g > 255 ? 255 : g));
        topLeft = top;
      }
    }
  }

  std::unique_ptr<TSource> source_;
  int width_, height_, filter_ = 0, next_ = 0;
  uint64_t at_ = 0;  // a raw plane's next row
  std::unique_ptr<TVp8lRows> lossless_;
  std::vector<uint8_t> row_, above_;
  bool failed_ = false;
};

class TWebpRows : public TSequentialRows {
 public:
  TWebpRows(std::unique_ptr<TSource> source, int width, int height)
      : TSequentialRows(width, height), source_(std::move(source)) {}
  ~TWebpRows() override {
    if (idec_) WebPIDelete(idec_);
    if (demux_) WebPDemuxDelete(demux_);
    if (buffer_) ::munmap(buffer_, bufferSize_);
  }
  static std::unique_ptr<TWebpRows> Open(std::unique_ptr<TSource> source);
  uint64_t HeldBytes() const override { return held_; }
  void Finish() override {
    if (vp8l_) {
      vp8l_->Finish();
    } else {
      DecodeTo(frameHeight_);
      if (alphaError_) std::rethrow_exception(alphaError_);
      if (alphaRows_) alphaRows_->Finish();
    }
  }

 protected:
  void DecodeRow(int y, uint8_t* out) override;

 private:
  void Start(bool hasAlpha);
  void StartAlpha(std::unique_ptr<TSource> source, uint64_t begin, uint64_t end);
  void StartLossless(std::unique_ptr<TVp8lInput> input, bool hasAlpha);
  void DecodeTo(int rows);
  void SkipCutChunks();
  const uint8_t* HeaderPiece(uint64_t size, size_t* got);
  void Release(int rows);

  std::unique_ptr<TSource> source_;
  std::vector<uint8_t> whole_;  // an animation's file, for the demuxer
  WebPDemuxer* demux_ = nullptr;
  WebPIDecoder* idec_ = nullptr;
  WebPDecBuffer output_;
  std::unique_ptr<TVp8lRows> vp8l_;  // a lossless frame, decoded by rows here
  // A lossy frame's alpha plane, decoded here by rows; a failure to begin it is the failure of its
  // first row, once the colour's first rows are decoded, as libwebp begins it.
  std::unique_ptr<TAlphaRows> alphaRows_;
  std::exception_ptr alphaError_;
  // Before the image's chunk (maskEnd_), a still picture with an alpha plane is fed from a copy
  // without its ALPH chunks, the RIFF size lessened by their cut_ bytes, so that libwebp neither holds
  // nor decodes the plane. Where the image's chunk claims more than that lessened size leaves it
  // (libwebp would refuse what it may have decoded), the chunks are kept, their tags altered (cut_
  // 0): libwebp skips them as unknown ones. walk_: the next chunk header not yet fed.
  uint64_t walk_ = 0, maskEnd_ = 0, cut_ = 0;
  std::vector<uint8_t> piece_;
  // What the decoder is fed: memory (the caller's or whole_) or the source's file, [fed_, feedEnd_).
  const uint8_t* feedMemory_ = nullptr;
  uint64_t feedBegin_ = 0, fed_ = 0, feedEnd_ = 0;
  bool done_ = false;
  // The frame's place on the canvas; the rest of the canvas is white.
  int frameX_ = 0, frameY_ = 0, frameWidth_ = 0, frameHeight_ = 0;
  bool alpha_ = false;
  size_t stride_ = 0;
  uint8_t* buffer_ = nullptr;  // the frame's decoded rows, given back behind the rows handed out
  size_t bufferSize_ = 0, released_ = 0;
  int ready_ = 0;
  uint64_t step_ = 0;      // the coefficients' data fed at a time
  uint64_t tokensAt_ = 0;  // where a still lossy picture's coefficients start
  uint64_t held_ = 0;
};

std::unique_ptr<TWebpRows> TWebpRows::Open(std::unique_ptr<TSource> source) {
  size_t got = 0;
  const uint8_t* head = source->At(0, 12, &got);
  if (got < 12 || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WEBP", 4) != 0)
    Invalid("not a WebP file");
  const uint32_t riffSize = Le32(head + 4);
  if (riffSize < 12) Invalid("bitstream error");
  // libwebp refuses a file shorter than its RIFF size says; what follows the RIFF chunk is not read.
  const uint64_t end = uint64_t(riffSize) + 8;
  if (end > source->Size()) Truncated();
  // The features as Qt's reader took them, from the first 40 bytes: the alpha flag of VP8X, the
  // alpha bit of a lossless stream.
  head = source->At(0, size_t(std::min<uint64_t>(end, 40)), &got);
  WebPBitstreamFeatures features;
  VP8StatusCode status = WebPGetFeatures(head, got, &features);
  if (status != VP8_STATUS_OK) Fail(status);
  CheckSourceSize(features.width, features.height);

  std::unique_ptr<TWebpRows> rows(new TWebpRows(std::move(source), features.width, features.height));
  TSource& src = *rows->source_;
  if (features.has_animation) {
    // An animation is demuxed whole, as the reader before did, then its first frame decoded.
    if (src.InMemory()) {
      rows->feedMemory_ = src.Memory();
    } else {
      try {
        rows->whole_.resize(size_t(end));
      } catch (const std::bad_alloc&) {
        throw EOutOfResources();
      }
      for (uint64_t at = 0; at < end;) {
        const uint8_t* p = src.At(at, size_t(std::min<uint64_t>(end - at, src.Block())), &got);
        if (got == 0) Truncated();
        std::memcpy(rows->whole_.data() + at, p, got);
        at += got;
      }
      rows->feedMemory_ = rows->whole_.data();
      rows->held_ += end;
    }
    WebPData data = {rows->feedMemory_, size_t(end)};
    WebPDemuxState state;
    rows->demux_ = WebPDemuxPartial(&data, &state);
    if (!rows->demux_) Invalid("bitstream error");
    if (state != WEBP_DEMUX_DONE) Truncated();
    WebPIterator frame;
    if (!WebPDemuxGetFrame(rows->demux_, 1, &frame)) Invalid("the animation has no frame");
    rows->frameX_ = frame.x_offset;
    rows->frameY_ = frame.y_offset;
    rows->frameWidth_ = frame.width;
    rows->frameHeight_ = frame.height;
    rows->feedBegin_ = rows->fed_ = uint64_t(frame.fragment.bytes - rows->feedMemory_);
    rows->feedEnd_ = rows->feedBegin_ + frame.fragment.size;
    const uint8_t* image = frame.fragment.bytes;
    const bool framed = frame.fragment.size >= 8;
    WebPDemuxReleaseIterator(&frame);
    if (!framed) Invalid("bitstream error");
    // The frame's chunks: an optional ALPH (and chunks libwebp skips), then VP8 or VP8L. libwebp is
    // given the image's chunk alone; the last ALPH is the alpha plane, as libwebp takes it.
    const uint8_t* frameEnd = rows->feedMemory_ + rows->feedEnd_;
    const uint8_t* alpha = nullptr;
    uint32_t alphaSize = 0;
    while (std::memcmp(image, "VP8 ", 4) != 0 && std::memcmp(image, "VP8L", 4) != 0) {
      const uint32_t size = Le32(image + 4);
      if (std::memcmp(image, "ALPH", 4) == 0) alpha = image + 8, alphaSize = size;
      const uint64_t next = 8 + uint64_t(size) + (size & 1);
      if (uint64_t(frameEnd - image) < next + 8) Invalid("bitstream error");
      image += next;
    }
    if (std::memcmp(image, "VP8L", 4) == 0) {
      rows->StartLossless(std::make_unique<TVp8lMemoryInput>(image + 8, frameEnd, src.Block()), features.has_alpha);
      return rows;
    }
    rows->feedBegin_ = rows->fed_ = uint64_t(image - rows->feedMemory_);
    rows->Start(features.has_alpha);
    if (alpha) {
      const uint64_t begin = uint64_t(alpha - rows->feedMemory_);
      rows->StartAlpha(std::make_unique<TSource>(rows->feedMemory_, rows->feedEnd_, src.Block()), begin,
                       std::min<uint64_t>(begin + alphaSize, rows->feedEnd_));
    }
    return rows;
  }

  // A still picture: its chunks up to the image's tell a lossless one from a lossy one with alpha.
  rows->frameWidth_ = features.width;
  rows->frameHeight_ = features.height;
  rows->feedEnd_ = end;
  if (src.InMemory()) rows->feedMemory_ = src.Memory();
  bool alphaChunk = false;
  uint64_t alphaAt = 0, alphaEnd = 0, imageAt = 0, alphaBytes = 0;
  uint32_t imageSize = 0;
  for (uint64_t at = 12; !imageAt;) {
    const uint8_t* chunk = src.At(at, 8, &got);
    if (got < 8 || at + 8 > end) Truncated();
    const uint32_t size = Le32(chunk + 4);
    if (std::memcmp(chunk, "VP8L", 4) == 0) {
      // As libwebp, the stream may run on past its chunk up to the RIFF chunk's end.
      rows->StartLossless(std::make_unique<TSpanInput>(src, at + 8, end), features.has_alpha);
      return rows;
    } else if (std::memcmp(chunk, "VP8 ", 4) == 0) {
      imageAt = at;
      imageSize = size;
      // The frame tag's size of the first partition, which the coefficients follow (after the key
      // frame's 7 bytes of start code and size).
      const uint8_t* frameTag = src.At(at + 8, 3, &got);
      if (got == 3) rows->tokensAt_ = at + 8 + 10 + ((uint64_t(frameTag[0]) | uint64_t(frameTag[1]) << 8 | uint64_t(frameTag[2]) << 16) >> 5);
    } else {
      if (std::memcmp(chunk, "ALPH", 4) == 0) {  // the last is the one libwebp takes
        alphaChunk = true;
        alphaAt = at + 8;
        alphaEnd = std::min<uint64_t>(alphaAt + size, end);
        alphaBytes += 8 + uint64_t(size) + (size & 1);
      }
      at += 8 + uint64_t(size) + (size & 1);
    }
  }
  rows->Start(features.has_alpha);
  if (alphaChunk) {
    rows->feedMemory_ = nullptr;  // fed through a copy up to the image's chunk
    rows->walk_ = 12;
    rows->maskEnd_ = imageAt;
    // libwebp refuses an image chunk larger than the RIFF size less 12.
    if (uint64_t(riffSize) >= alphaBytes + 12 && imageSize <= riffSize - alphaBytes - 12) rows->cut_ = alphaBytes;
    rows->StartAlpha(src.Another(), alphaAt, alphaEnd);
  }
  return rows;
}

// A lossless frame: its header, transforms and codes are read now, its rows as they are asked for.
void TWebpRows::StartLossless(std::unique_ptr<TVp8lInput> input, bool hasAlpha) {
  vp8l_ = std::make_unique<TVp8lRows>(std::move(input));
  if (vp8l_->Width() != frameWidth_ || vp8l_->Height() != frameHeight_) Invalid("bitstream error");
  alpha_ = hasAlpha;
  held_ += vp8l_->HeldBytes();
}

// A lossy frame: libwebp decodes its colour, opaque; an alpha plane is decoded here, by rows.
void TWebpRows::Start(bool hasAlpha) {
  alpha_ = hasAlpha;
  stride_ = size_t(frameWidth_) * 3;
  bufferSize_ = stride_ * size_t(frameHeight_);
  if (bufferSize_ == 0) Invalid("bitstream error");
  // Pages not yet written cost nothing; those handed out are given back.
  void* map = ::mmap(nullptr, bufferSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (map == MAP_FAILED) throw EOutOfResources();
  buffer_ = static_cast<uint8_t*>(map);
  WebPDecBuffer& output = output_;  // the decoder keeps its address
  WebPInitDecBuffer(&output);
  output.colorspace = MODE_BGR;
  output.is_external_memory = 1;
  output.u.RGBA.rgba = buffer_;
  output.u.RGBA.stride = int(stride_);
  output.u.RGBA.size = bufferSize_;
  idec_ = WebPINewDecoder(&output);
  if (!idec_) throw EOutOfResources();
}

// The frame's alpha plane, its chunk's payload [begin, end) read through source.
void TWebpRows::StartAlpha(std::unique_ptr<TSource> source, uint64_t begin, uint64_t end) {
  try {
    alphaRows_ = std::make_unique<TAlphaRows>(std::move(source), begin, end, frameWidth_, frameHeight_);
    held_ += alphaRows_->HeldBytes();
  } catch (const EInvalidGraphic&) {
    alphaError_ = std::current_exception();
  }
}

// Passes over the ALPH chunks at fed_, which libwebp is not given.
void TWebpRows::SkipCutChunks() {
  while (cut_ && fed_ == walk_ && fed_ < maskEnd_) {
    size_t got = 0;
    const uint8_t* header = source_->At(fed_, 8, &got);
    if (got < 8 || std::memcmp(header, "ALPH", 4) != 0) return;
    const uint32_t chunk = Le32(header + 4);
    fed_ = walk_ = fed_ + 8 + uint64_t(chunk) + (chunk & 1);
  }
}

// About size bytes from fed_, before the image's chunk, from a copy: the RIFF size lessened by cut_,
// the piece ended at an ALPH chunk to be cut, or its tag altered. A chunk's header is never split
// between pieces.
const uint8_t* TWebpRows::HeaderPiece(uint64_t size, size_t* got) {
  uint64_t n = std::max(std::min(size, maskEnd_ - fed_), fed_ < 8 ? 8 - fed_ : 0);
  if (walk_ < fed_ + n && walk_ + 8 > fed_ + n) n = walk_ + 8 - fed_;
  piece_.resize(size_t(n));
  size_t have = 0;
  while (have < n) {
    size_t part = 0;
    const uint8_t* p = source_->At(fed_ + have, size_t(n) - have, &part);
    if (part == 0) break;
    std::memcpy(piece_.data() + have, p, part);
    have += part;
  }
  const uint64_t riffSize = feedEnd_ - 8 - cut_;
  for (uint64_t i = std::max<uint64_t>(fed_, 4); i < 8 && i < fed_ + have; ++i)
    piece_[size_t(i - fed_)] = uint8_t(riffSize >> (8 * (i - 4)));
  uint64_t take = have;
  while (walk_ + 8 <= fed_ + have) {
    uint8_t* header = piece_.data() + (walk_ - fed_);
    const uint32_t chunk = Le32(header + 4);
    if (std::memcmp(header, "ALPH", 4) == 0) {
      if (cut_) {
        take = walk_ - fed_;
        break;
      }
      header[3] = 'h';
    }
    walk_ += 8 + uint64_t(chunk) + (chunk & 1);
  }
  if (walk_ < fed_ + take && walk_ + 8 > fed_ + take) take = walk_ - fed_;  // fed with the next piece
  *got = size_t(take);
  return piece_.data();
}

// Feeds the decoder until the frame's first rows are decoded; the end of the data before them is
// the file's error.
void TWebpRows::DecodeTo(int rows) {
  while (ready_ < rows) {
    SkipCutChunks();
    if (done_ || fed_ >= feedEnd_) Truncated();
    // The stream's last bytes go in alone: libwebp, given its whole chunk, calls a stream that runs
    // out a bitstream error; one that runs out only then has lost its end.
    const uint64_t left = feedEnd_ - fed_;
    const bool modes = fed_ < tokensAt_;
    if (step_ == 0) step_ = kFirstStep;
    const uint64_t want = std::min<uint64_t>(modes ? tokensAt_ - fed_ : step_, source_->Block());
    const uint64_t step = left > kTail ? std::min<uint64_t>(left - kTail, want) : left;
    const int before = ready_;
    VP8StatusCode status;
    if (feedMemory_) {
      fed_ += step;
      status = WebPIUpdate(idec_, feedMemory_ + feedBegin_, size_t(fed_ - feedBegin_));
    } else {
      size_t got = 0;
      const uint8_t* block = fed_ < maskEnd_ ? HeaderPiece(step, &got) : source_->At(fed_, size_t(step), &got);
      if (got == 0) Truncated();
      fed_ += got;
      status = WebPIAppend(idec_, block, got);
    }
    if (fed_ == feedEnd_ && (status == VP8_STATUS_BITSTREAM_ERROR || status == VP8_STATUS_NOT_ENOUGH_DATA))
      Truncated();
    if (status != VP8_STATUS_OK && status != VP8_STATUS_SUSPENDED) Fail(status);
    done_ = status == VP8_STATUS_OK;
    int last = 0;
    if (WebPIDecGetRGB(idec_, &last, nullptr, nullptr, nullptr)) ready_ = std::max(ready_, last);
    const uint64_t gained = uint64_t(ready_ - before) * stride_;
    if (!modes && gained > kAheadBytes) step_ = std::max<uint64_t>(1, step_ / 2);
    if (!modes && gained < kAheadBytes / 4) step_ = std::min<uint64_t>(source_->Block(), step_ * 2);
  }
}

// Gives back the pages of the frame's rows before rows - 1, all handed out.
void TWebpRows::Release(int rows) {
  if (rows < 2) return;
  static const size_t page = size_t(::sysconf(_SC_PAGESIZE));
  const size_t upTo = size_t(rows - 1) * stride_ / page * page;
  if (upTo < released_ + kReleaseStep) return;
  ::madvise(buffer_ + released_, upTo - released_, MADV_DONTNEED);
  released_ = upTo;
}

void TWebpRows::DecodeRow(int y, uint8_t* out) {
  const int r = y - frameY_;
  if (r < 0 || r >= frameHeight_) {
    std::memset(out, 255, size_t(Width()) * 3);
    return;
  }
  std::memset(out, 255, size_t(frameX_) * 3);
  uint8_t* d = out + size_t(frameX_) * 3;
  const size_t right = size_t(frameX_) + size_t(frameWidth_);
  if (vp8l_) {
    const uint32_t* s = vp8l_->NextRow();
    for (int x = 0; x < frameWidth_; ++x, d += 3) {
      const uint32_t p = s[x];
      PutOnWhite(p & 255, p >> 8 & 255, p >> 16 & 255, alpha_ ? p >> 24 : 255, d);
    }
    std::memset(out + right * 3, 255, (size_t(Width()) - right) * 3);
    return;
  }
  DecodeTo(r + 1);
  const uint8_t* s = buffer_ + size_t(r) * stride_;
  if (alphaError_) std::rethrow_exception(alphaError_);
  // A plane the header says nothing of is decoded all the same: libwebp refuses its faults.
  const uint8_t* a = alphaRows_ ? alphaRows_->NextRow() : nullptr;
  if (!alpha_ || !a) {
    std::memcpy(d, s, stride_);
  } else {
    for (int x = 0; x < frameWidth_; ++x, s += 3, d += 3) PutOnWhite(s[0], s[1], s[2], a[x], d);
  }
  std::memset(out + right * 3, 255, (size_t(Width()) - right) * 3);
  Release(r);
}

}  // namespace

std::unique_ptr<TPictureRows> OpenWebpRowsInMemory(const uint8_t* data, size_t size, size_t block) {
  return TWebpRows::Open(std::make_unique<TSource>(data, uint64_t(size), std::max<size_t>(block, 1)));
}

std::unique_ptr<TPictureRows> OpenWebpRows(const std::string& path) {
  uint64_t size = 0;
  const int fd = OpenRegularFile(path, kMaxFileBytes, &size);
  std::unique_ptr<TSource> source;
  try {
    source = std::make_unique<TSource>(fd, size, kBlock);
  } catch (...) {
    ::close(fd);
    throw;
  }
  return TWebpRows::Open(std::move(source));
}

void DecodeWebp(const uint8_t* data, size_t size, TBitmap& out) {
  std::unique_ptr<TPictureRows> rows = OpenWebpRowsInMemory(data, size, kBlock);
  // The raster is made once the first row is decoded: a file whose data stops before it costs
  // nothing of its declared size.
  std::vector<uint8_t> first(size_t(rows->Width()) * 3);
  rows->ReadRow(0, first.data());
  TBitmap raster;
  raster.Allocate(rows->Width(), rows->Height(), TPixelFormat::pf24bit);
  std::memcpy(raster.Row(0), first.data(), first.size());
  for (int y = 1; y < rows->Height(); ++y) rows->ReadRow(y, raster.Row(y));
  rows->Finish();
  out.Swap(raster);
  out.Changed();
}
