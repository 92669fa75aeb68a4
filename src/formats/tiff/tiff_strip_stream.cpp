#include "formats/tiff/tiff_strip_stream.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr int kClear = 256, kEnd = 257, kFirstFree = 258;
// libtiff's encoder clears its table before it holds 4095 entries; a stream that goes on without
// clearing is left to libtiff.
constexpr int kLastEntry = 4094;

template <typename T>
void AddAlong(uint8_t* row, size_t count, size_t stride) {
  for (size_t i = stride; i < count; ++i) {
    T value, before;
    std::memcpy(&value, row + i * sizeof(T), sizeof(T));
    std::memcpy(&before, row + (i - stride) * sizeof(T), sizeof(T));
    value = T(value + before);
    std::memcpy(row + i * sizeof(T), &value, sizeof(T));
  }
}

}  // namespace

struct TStripStream::TInflate {
  z_stream z{};
  bool ready = false;
  bool ended = false;  // the stream's end was read
  ~TInflate() {
    if (ready) inflateEnd(&z);
  }
};

TStripStream::TStripStream(TCodec codec, TReadAt read, uint64_t offset, uint64_t bytes, size_t rowBytes,
                           int sampleBits, int stride, size_t blockBytes)
    : codec_(codec),
      read_(std::move(read)),
      offset_(offset),
      left_(bytes),
      rowBytes_(rowBytes),
      sampleBits_(sampleBits),
      stride_(std::max(stride, 1)),
      block_(std::max<size_t>(blockBytes, 1)) {
  if (codec_ == TCodec::Lzw) {
    lzw_ = std::make_unique<TLzw>();
    for (int i = 0; i < 256; ++i) {
      lzw_->last[i] = lzw_->first[i] = uint8_t(i);
      lzw_->length[i] = 1;
    }
  } else {
    inflate_ = std::make_unique<TInflate>();
  }
}

TStripStream::~TStripStream() = default;

bool TStripStream::Fill() {
  if (left_ == 0) return false;
  const size_t want = size_t(std::min<uint64_t>(left_, block_.size()));
  const size_t got = read_(offset_, block_.data(), want);
  if (got != want) return false;  // the file ends inside the strip: libtiff's reason
  offset_ += got, left_ -= got;
  at_ = 0, end_ = got;
  return true;
}

bool TStripStream::NextRow(uint8_t* out) {
  if (stopped_) return false;
  const bool ok = codec_ == TCodec::Lzw ? LzwRow(out) : DeflateRow(out);
  if (!ok) {
    stopped_ = true;
    return false;
  }
  UndoDifferences(out);
  return true;
}

void TStripStream::UndoDifferences(uint8_t* row) const {
  const size_t stride = size_t(stride_);
  switch (sampleBits_) {
    case 8: AddAlong<uint8_t>(row, rowBytes_, stride); break;
    case 16: AddAlong<uint16_t>(row, rowBytes_ / 2, stride); break;
    case 32: AddAlong<uint32_t>(row, rowBytes_ / 4, stride); break;
    default: break;
  }
}

bool TStripStream::LzwRow(uint8_t* out) {
  TLzw& s = *lzw_;
  size_t filled = std::min(s.pendingEnd - s.pendingAt, rowBytes_);
  std::memcpy(out, s.string + s.pendingAt, filled);
  s.pendingAt += filled;
  while (filled < rowBytes_) {
    if (s.ended) return false;  // libtiff: not enough data
    // The next code, its bits taken a byte at a time as libtiff counts them.
    while (s.held < s.width) {
      if (at_ == end_ && !Fill()) return false;  // no end of information: libtiff refuses
      s.bits = (s.bits << 8) | block_[at_++];
      s.held += 8;
    }
    s.held -= s.width;
    const int code = int((s.bits >> s.held) & ((uint64_t(1) << s.width) - 1));
    s.bits &= (uint64_t(1) << s.held) - 1;

    if (code == kClear) {
      s.started = true;
      s.width = 9, s.next = kFirstFree, s.previous = -1;
      continue;
    }
    if (code == kEnd) {
      s.ended = true;
      continue;
    }
    // libtiff's stream starts with a clear; after one, a literal.
    if (!s.started || (s.previous < 0 && code > 255)) return false;
    if (s.previous >= 0) {
      if (code > s.next || s.next > kLastEntry) return false;
      const int e = s.next;
      const uint8_t tail = code == e ? s.first[s.previous] : s.first[code];
      s.prefix[e] = uint16_t(s.previous);
      s.last[e] = tail;
      s.first[e] = s.first[s.previous];
      s.length[e] = uint16_t(s.length[s.previous] + 1);
      ++s.next;
      if (s.next == (1 << s.width) - 1 && s.width < 12) ++s.width;
    }
    s.previous = code;
    // The code's bytes, last first: into the row where they fit, else kept for the next.
    const size_t length = s.length[code];
    int c = code;
    if (length <= rowBytes_ - filled) {
      uint8_t* to = out + filled;
      for (size_t i = length; i-- > 0; c = s.prefix[c]) to[i] = s.last[c];
      filled += length;
      continue;
    }
    for (size_t i = length; i-- > 0; c = s.prefix[c]) s.string[i] = s.last[c];
    const size_t take = rowBytes_ - filled;
    std::memcpy(out + filled, s.string, take);
    filled += take;
    s.pendingAt = take, s.pendingEnd = length;
  }
  return true;
}

bool TStripStream::DeflateRow(uint8_t* out) {
  TInflate& s = *inflate_;
  if (!s.ready) {
    if (inflateInit(&s.z) != Z_OK) return false;
    s.ready = true;
  }
  z_stream& z = s.z;
  auto feed = [&] {
    if (!Fill()) return false;
    z.next_in = block_.data() + at_;
    z.avail_in = uInt(end_ - at_);
    return true;
  };
  z.next_out = out;
  z.avail_out = uInt(rowBytes_);
  while (z.avail_out > 0) {
    if (s.ended) return false;  // libtiff: not enough data
    if (z.avail_in == 0 && !feed()) return false;
    const int result = inflate(&z, Z_PARTIAL_FLUSH);
    if (result == Z_STREAM_END)
      s.ended = true;
    else if (result != Z_OK)
      return false;
  }
  // libtiff has the whole strip at hand, and zlib goes on past the row's last byte through what needs
  // no room: so it does here, fed as long as it takes in all it is given.
  while (!s.ended && z.avail_in == 0 && feed()) {
    const int result = inflate(&z, Z_PARTIAL_FLUSH);
    if (result == Z_STREAM_END)
      s.ended = true;
    else if (result != Z_OK && result != Z_BUF_ERROR)
      return false;
  }
  return true;
}
