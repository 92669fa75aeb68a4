#include "formats/webp/vp8l_rows.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "base/errors.h"
#include "raster/raster.h"

namespace {

[[noreturn]] void Invalid() { throw EInvalidGraphic("WEBP image is not valid (bitstream error)"); }

[[noreturn]] void Truncated() {
  throw EInvalidGraphic("WEBP image is not valid (the data ends before the picture does)");
}

template <class T>
void Resize(std::vector<T>& v, size_t n) {
  try {
    v.resize(n);
  } catch (const std::bad_alloc&) {
    throw EOutOfResources();
  } catch (const std::length_error&) {
    throw EOutOfResources();
  }
}

constexpr int kLiterals = 256, kLengthCodes = 24, kDistanceCodes = 40;
constexpr int kMaxCacheBits = 11;
constexpr int kPlaneCodes = 120;
// The farthest a back reference reaches: 40 distance codes of up to 18 extra bits.
constexpr uint32_t kMaxDistance = uint32_t(1) << 20;
// The longest copy: 24 length codes of up to 10 extra bits.
constexpr uint32_t kMaxLength = 4096;
// Prefix-code table entries one stream may make us hold; far above any encoder's, it bounds what
// a stream of a few MB declaring 65536 groups of long codes would cost.
constexpr size_t kMaxTableEntries = size_t(1) << 24;

const uint8_t kCodeLengthOrder[19] = {17, 18, 0, 1, 2, 3, 4, 5, 16, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// The short distance codes: a row offset (high nibble) and 8 minus a column offset (low nibble).
const uint8_t kCodeToPlane[kPlaneCodes] = {
    0x18, 0x07, 0x17, 0x19, 0x28, 0x06, 0x27, 0x29, 0x16, 0x1a, 0x26, 0x2a, 0x38, 0x05, 0x37, 0x39, 0x15, 0x1b,
    0x36, 0x3a, 0x25, 0x2b, 0x48, 0x04, 0x47, 0x49, 0x14, 0x1c, 0x35, 0x3b, 0x46, 0x4a, 0x24, 0x2c, 0x58, 0x45,
    0x4b, 0x34, 0x3c, 0x03, 0x57, 0x59, 0x13, 0x1d, 0x56, 0x5a, 0x23, 0x2d, 0x44, 0x4c, 0x55, 0x5b, 0x33, 0x3d,
    0x68, 0x02, 0x67, 0x69, 0x12, 0x1e, 0x66, 0x6a, 0x22, 0x2e, 0x54, 0x5c, 0x43, 0x4d, 0x65, 0x6b, 0x32, 0x3e,
    0x78, 0x01, 0x77, 0x79, 0x53, 0x5d, 0x11, 0x1f, 0x64, 0x6c, 0x42, 0x4e, 0x76, 0x7a, 0x21, 0x2f, 0x75, 0x7b,
    0x31, 0x3f, 0x63, 0x6d, 0x52, 0x5e, 0x00, 0x74, 0x7c, 0x41, 0x4f, 0x10, 0x20, 0x62, 0x6e, 0x30, 0x73, 0x7d,
    0x51, 0x5f, 0x40, 0x72, 0x7e, 0x61, 0x6f, 0x50, 0x71, 0x7f, 0x60, 0x70};

int SubSample(int size, int bits) { return (size + (1 << bits) - 1) >> bits; }

// The stream's bits, least significant first; past the end of the data it reads zeros, and using
// any of them is the data's end.
class TBits {
 public:
  explicit TBits(TVp8lInput& input) : input_(input) {}

  // At least 32 bits ahead (zeros past the end).
  uint32_t Peek() {
    if (count_ < 32) Fill();
    return uint32_t(buf_);
  }
  void Skip(int n) {
    if (n > count_) Truncated();
    buf_ >>= n;
    count_ -= n;
  }
  // Whether bits past the end of the data were used (in a stream shorter than the window).
  bool PastData() const { return ended_ && 8 * taken_ - uint64_t(count_) > 8 * data_; }
  uint32_t Read(int n) {
    const uint32_t v = Peek() & ((uint32_t(1) << n) - 1);
    Skip(n);
    return v;
  }

 private:
  void Fill() {
    while (count_ <= 56) {
      if (p_ == end_) {
        if (ended_) return;
        size_t got = 0;
        const uint8_t* q = input_.Next(&got);
        if (got == 0) {
          ended_ = true;
          // libwebp reads a stream shorter than its 64-bit window as if zeros filled the window.
          data_ = taken_;
          if (taken_ < 8) count_ += int(8 * (8 - taken_));
          taken_ = std::max<uint64_t>(taken_, 8);
          return;
        }
        taken_ += got;
        p_ = q;
        end_ = q + got;
      }
      if (count_ <= 32 && end_ - p_ >= 4) {
        uint32_t v;
        std::memcpy(&v, p_, 4);
        buf_ |= uint64_t(v) << count_;
        count_ += 32;
        p_ += 4;
      } else {
        buf_ |= uint64_t(*p_++) << count_;
        count_ += 8;
      }
    }
  }

  TVp8lInput& input_;
  const uint8_t* p_ = nullptr;
  const uint8_t* end_ = nullptr;
  bool ended_ = false;
  uint64_t taken_ = 0;  // bytes of the stream taken from the input (and zeros to fill the window)
  uint64_t data_ = ~uint64_t(0);  // the stream's bytes, once its end is reached
  uint64_t buf_ = 0;
  int count_ = 0;
};

// Prefix codes as lookup tables, all of a stream's in one array. An entry is symbol << 16 | length;
// a root entry leading to a second-level table is offset << 16 | 0x80 | the table's bits, and the
// second level's entries hold the code's whole length.
class TTables {
 public:
  struct TCode {
    uint32_t offset = 0;
    int rootBits = 0;
  };

  int Decode(const TCode& code, TBits& bits) const {
    const uint32_t v = bits.Peek();
    const uint32_t* t = entries_.data() + code.offset;
    uint32_t e = t[v & ((uint32_t(1) << code.rootBits) - 1)];
    if (e & 0x80) e = t[(e >> 16) + ((v >> code.rootBits) & ((uint32_t(1) << (e & 0x7f)) - 1))];
    bits.Skip(int(e & 0x7f));
    return int(e >> 16);
  }

  size_t Size() const { return entries_.size(); }
  void Truncate(size_t size) { entries_.resize(size); }

  // A code from its symbols' lengths (0: unused); refused unless it is complete or has one symbol.
  TCode Build(const uint8_t* lengths, int n) {
    int count[16] = {};
    for (int s = 0; s < n; ++s) ++count[lengths[s]];
    if (count[0] == n) Invalid();
    TCode code;
    code.offset = uint32_t(entries_.size());
    if (count[0] == n - 1) {  // one symbol: no bits
      for (int s = 0; s < n; ++s)
        if (lengths[s]) Append(1)[0] = uint32_t(s) << 16;
      return code;
    }
    int left = 1, maxLen = 0;
    for (int len = 1; len < 16; ++len) {
      left = left * 2 - count[len];
      if (left < 0) Invalid();
      if (count[len]) maxLen = len;
    }
    if (left != 0) Invalid();
    // Canonical codes, bit-reversed for a stream read from its least significant bit.
    int next[16] = {};
    for (int len = 1, c = 0; len < 16; ++len) {
      next[len] = c;
      c = (c + count[len]) << 1;
    }
    reversed_.resize(size_t(n));
    for (int s = 0; s < n; ++s) {
      const int len = lengths[s];
      if (!len) continue;
      uint32_t c = uint32_t(next[len]++), r = 0;
      for (int i = 0; i < len; ++i, c >>= 1) r = r << 1 | (c & 1);
      reversed_[size_t(s)] = r;
    }
    const int root = std::min(8, maxLen);
    code.rootBits = root;
    const uint32_t rootSize = uint32_t(1) << root, rootMask = rootSize - 1;
    uint8_t subBits[256] = {};
    for (int s = 0; s < n; ++s)
      if (lengths[s] > root) {
        uint8_t& b = subBits[reversed_[size_t(s)] & rootMask];
        b = std::max<uint8_t>(b, uint8_t(lengths[s] - root));
      }
    uint32_t total = rootSize;
    for (uint32_t p = 0; p < rootSize; ++p)
      if (subBits[p]) total += uint32_t(1) << subBits[p];
    uint32_t* t = Append(total);
    uint32_t at = rootSize;
    for (uint32_t p = 0; p < rootSize; ++p)
      if (subBits[p]) {
        t[p] = at << 16 | 0x80 | subBits[p];
        at += uint32_t(1) << subBits[p];
      }
    for (int s = 0; s < n; ++s) {
      const int len = lengths[s];
      if (!len) continue;
      const uint32_t r = reversed_[size_t(s)], entry = uint32_t(s) << 16 | uint32_t(len);
      if (len <= root) {
        for (uint32_t k = r; k < rootSize; k += uint32_t(1) << len) t[k] = entry;
      } else {
        const uint32_t p = r & rootMask, base = t[p] >> 16, size = uint32_t(1) << subBits[p];
        for (uint32_t k = r >> root; k < size; k += uint32_t(1) << (len - root)) t[base + k] = entry;
      }
    }
    return code;
  }

 private:
  uint32_t* Append(uint32_t n) {
    const size_t at = entries_.size();
    if (at + n > kMaxTableEntries) throw EOutOfResources();
    Resize(entries_, at + n);
    return entries_.data() + at;
  }

  std::vector<uint32_t> entries_;
  std::vector<uint32_t> reversed_;
};

// One code of an alphabet of n symbols, its lengths in simple or normal coding.
TTables::TCode ReadCode(TBits& bits, TTables& tables, int n, std::vector<uint8_t>& lengths) {
  lengths.assign(size_t(n), 0);
  if (bits.Read(1)) {
    const int symbols = int(bits.Read(1)) + 1;
    const uint32_t first = bits.Read(bits.Read(1) ? 8 : 1);
    // A symbol beyond the alphabet is no symbol of it (the distance code's 40).
    if (first < uint32_t(n)) lengths[first] = 1;
    if (symbols == 2) {
      const uint32_t second = bits.Read(8);
      if (second < uint32_t(n)) lengths[second] = 1;
    }
    return tables.Build(lengths.data(), n);
  }
  uint8_t lengthLengths[19] = {};
  const int codes = int(bits.Read(4)) + 4;
  for (int i = 0; i < codes; ++i) lengthLengths[kCodeLengthOrder[i]] = uint8_t(bits.Read(3));
  TTables lengthTables;
  const TTables::TCode lengthCode = lengthTables.Build(lengthLengths, 19);
  int maxSymbol = n;
  if (bits.Read(1)) {
    const int width = 2 + 2 * int(bits.Read(3));
    maxSymbol = 2 + int(bits.Read(width));
    if (maxSymbol > n) Invalid();
  }
  int previous = 8;
  for (int s = 0; s < n && maxSymbol-- > 0;) {
    const int len = lengthTables.Decode(lengthCode, bits);
    if (len < 16) {
      lengths[size_t(s++)] = uint8_t(len);
      if (len) previous = len;
    } else {
      static const int kExtra[3] = {2, 3, 7}, kOffset[3] = {3, 3, 11};
      const int repeat = int(bits.Read(kExtra[len - 16])) + kOffset[len - 16];
      if (s + repeat > n) Invalid();
      std::fill_n(lengths.begin() + s, repeat, uint8_t(len == 16 ? previous : 0));
      s += repeat;
    }
  }
  return tables.Build(lengths.data(), n);
}

uint32_t AddPixels(uint32_t a, uint32_t b) {
  const uint32_t alphaGreen = (a & 0xff00ff00u) + (b & 0xff00ff00u);
  const uint32_t redBlue = (a & 0x00ff00ffu) + (b & 0x00ff00ffu);
  return (alphaGreen & 0xff00ff00u) | (redBlue & 0x00ff00ffu);
}

uint32_t Average(uint32_t a, uint32_t b) { return (((a ^ b) & 0xfefefefeu) >> 1) + (a & b); }

int Channel(uint32_t p, int shift) { return int(p >> shift & 0xff); }

int Clamp(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

uint32_t Select(uint32_t top, uint32_t left, uint32_t topLeft) {
  int d = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const int c = Channel(topLeft, shift);
    d += std::abs(Channel(left, shift) - c) - std::abs(Channel(top, shift) - c);
  }
  return d <= 0 ? top : left;
}

uint32_t AddSubtractFull(uint32_t a, uint32_t b, uint32_t c) {
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8)
    out |= uint32_t(Clamp(Channel(a, shift) + Channel(b, shift) - Channel(c, shift))) << shift;
  return out;
}

uint32_t AddSubtractHalf(uint32_t avg, uint32_t c) {
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const int a = Channel(avg, shift);
    out |= uint32_t(Clamp(a + (a - Channel(c, shift)) / 2)) << shift;
  }
  return out;
}

uint32_t Predict(int mode, uint32_t left, uint32_t top, uint32_t topRight, uint32_t topLeft) {
  switch (mode) {
    case 1: return left;
    case 2: return top;
    case 3: return topRight;
    case 4: return topLeft;
    case 5: return Average(Average(left, topRight), top);
    case 6: return Average(left, topLeft);
    case 7: return Average(left, top);
    case 8: return Average(topLeft, top);
    case 9: return Average(top, topRight);
    case 10: return Average(Average(left, topLeft), Average(top, topRight));
    case 11: return Select(top, left, topLeft);
    case 12: return AddSubtractFull(left, top, topLeft);
    case 13: return AddSubtractHalf(Average(left, top), topLeft);
    default: return 0xff000000u;  // 0, and 14 and 15, which no encoder writes
  }
}

int ColorDelta(uint8_t predictor, uint8_t color) { return (int(int8_t(predictor)) * int(int8_t(color))) >> 5; }

}  // namespace

struct TVp8lRows::TState {
  // An entropy-coded image: its prefix-code groups, colour cache and coded pixels. A sub-image keeps
  // all its pixels (ring of its size); the picture keeps the window back references reach.
  struct TImage {
    int width = 0, height = 0;
    uint64_t total = 0;
    int cacheBits = 0;
    std::vector<uint32_t> cache;
    int metaBits = 0, metaWidth = 0;
    std::vector<uint16_t> meta;  // each block's group
    std::vector<std::array<TTables::TCode, 5>> groups;
    std::vector<uint32_t> ring;
    uint64_t pos = 0;  // pixels decoded
    size_t at = 0;     // pos's place in the ring
    int col = 0, row = 0;
  };

  struct TTransform {
    int type = 0, bits = 0, width = 0;  // width: the picture's width the transform gives back
    std::vector<uint32_t> data;
    std::vector<uint8_t> modes;  // the predictor's, a byte a block
  };

  explicit TState(std::unique_ptr<TVp8lInput> in) : input(std::move(in)), bits(*input) {}

  std::unique_ptr<TVp8lInput> input;
  TBits bits;
  TTables tables;
  std::vector<uint8_t> lengths;
  std::vector<TTransform> transforms;
  TImage image;
  std::vector<uint32_t> row, other, previous;  // rows being transformed; the predictor's last output
  std::vector<uint32_t> result;
  bool havePrevious = false;
  bool failed = false;

  void ReadGroups(TImage& im, bool meta);
  void StartImage(TImage& im, int width, int height, bool meta, size_t ringSize);
  void DecodeTo(TImage& im, uint64_t target);
  std::vector<uint32_t> SubImage(int width, int height);
  void ReadTransform(int* width, int height, unsigned* seen);
  void Inverse(int y, uint32_t* out);
};

void TVp8lRows::TState::ReadGroups(TImage& im, bool meta) {
  int groupCount = 1;
  std::vector<int> mapping;  // a group's place among those the entropy image uses; -1 for none
  if (meta && bits.Read(1)) {
    im.metaBits = int(bits.Read(3)) + 2;
    im.metaWidth = SubSample(im.width, im.metaBits);
    std::vector<uint32_t> e = SubImage(im.metaWidth, SubSample(im.height, im.metaBits));
    int most = 0;
    for (uint32_t& v : e) {
      v = v >> 8 & 0xffff;
      most = std::max(most, int(v) + 1);
    }
    Resize(mapping, size_t(most));
    std::fill(mapping.begin(), mapping.end(), -1);
    Resize(im.meta, e.size());
    int used = 0;
    for (size_t i = 0; i < e.size(); ++i) {
      int& m = mapping[e[i]];
      if (m < 0) m = used++;
      im.meta[i] = uint16_t(m);
    }
    groupCount = most;
    Resize(im.groups, size_t(used));
  } else {
    Resize(im.groups, 1);
  }
  const int sizes[5] = {kLiterals + kLengthCodes + (im.cacheBits ? 1 << im.cacheBits : 0), kLiterals, kLiterals,
                        kLiterals, kDistanceCodes};
  for (int g = 0; g < groupCount; ++g) {
    const int place = mapping.empty() ? g : mapping[size_t(g)];
    const size_t mark = tables.Size();
    std::array<TTables::TCode, 5> codes;
    for (int c = 0; c < 5; ++c) codes[size_t(c)] = ReadCode(bits, tables, sizes[c], lengths);
    if (place < 0) {
      tables.Truncate(mark);  // checked, not kept: no block uses it
    } else {
      im.groups[size_t(place)] = codes;
    }
  }
}

void TVp8lRows::TState::StartImage(TImage& im, int width, int height, bool meta, size_t ringSize) {
  im.width = width;
  im.height = height;
  im.total = uint64_t(width) * uint64_t(height);
  if (bits.Read(1)) {
    im.cacheBits = int(bits.Read(4));
    if (im.cacheBits < 1 || im.cacheBits > kMaxCacheBits) Invalid();
    Resize(im.cache, size_t(1) << im.cacheBits);
  }
  ReadGroups(im, meta);
  Resize(im.ring, ringSize);
}

std::vector<uint32_t> TVp8lRows::TState::SubImage(int width, int height) {
  TImage im;
  StartImage(im, width, height, false, size_t(width) * size_t(height));
  DecodeTo(im, im.total);
  return std::move(im.ring);
}

// Decodes im's pixels up to target (or a copy's length past it).
void TVp8lRows::TState::DecodeTo(TImage& im, uint64_t target) {
  if (im.pos >= target) return;
  const size_t size = im.ring.size();
  uint32_t* ring = im.ring.data();
  uint32_t* cache = im.cache.data();
  const int cacheShift = 32 - im.cacheBits;
  const uint32_t mask = im.metaBits ? (uint32_t(1) << im.metaBits) - 1 : ~uint32_t(0);
  auto groupAt = [&]() -> const std::array<TTables::TCode, 5>& {
    if (!im.metaBits) return im.groups[0];
    return im.groups[im.meta[size_t(im.row >> im.metaBits) * size_t(im.metaWidth) + size_t(im.col >> im.metaBits)]];
  };
  const std::array<TTables::TCode, 5>* group = &groupAt();
  auto put = [&](uint32_t p) {
    ring[im.at] = p;
    if (++im.at == size) im.at = 0;
    if (cache) cache[(p * 0x1e35a7bdu) >> cacheShift] = p;
  };
  while (im.pos < target) {
    if ((uint32_t(im.col) & mask) == 0) group = &groupAt();
    const int green = tables.Decode((*group)[0], bits);
    if (green < kLiterals) {
      const uint32_t red = uint32_t(tables.Decode((*group)[1], bits));
      const uint32_t blue = uint32_t(tables.Decode((*group)[2], bits));
      const uint32_t alpha = uint32_t(tables.Decode((*group)[3], bits));
      put(alpha << 24 | red << 16 | uint32_t(green) << 8 | blue);
    } else if (green < kLiterals + kLengthCodes) {
      auto prefixed = [&](int symbol) -> uint32_t {
        if (symbol < 4) return uint32_t(symbol) + 1;
        const int extra = (symbol - 2) >> 1;
        return (uint32_t(2 + (symbol & 1)) << extra) + bits.Read(extra) + 1;
      };
      const uint32_t length = prefixed(green - kLiterals);
      const uint32_t code = prefixed(tables.Decode((*group)[4], bits));
      uint64_t distance;
      if (code > uint32_t(kPlaneCodes)) {
        distance = code - kPlaneCodes;
      } else {
        const int plane = kCodeToPlane[code - 1];
        const int64_t d = int64_t(plane >> 4) * im.width + 8 - (plane & 0xf);
        distance = uint64_t(std::max<int64_t>(d, 1));
      }
      if (distance > im.pos || length > im.total - im.pos) Invalid();
      size_t from = im.at >= distance ? im.at - size_t(distance) : im.at + size - size_t(distance);
      for (uint32_t i = 0; i < length; ++i) {
        put(ring[from]);
        if (++from == size) from = 0;
      }
      im.pos += length;
      im.col += int(length % uint32_t(im.width));
      im.row += int(length / uint32_t(im.width));
      if (im.col >= im.width) {
        im.col -= im.width;
        ++im.row;
      }
      if (im.pos < im.total) group = &groupAt();
      continue;
    } else {
      put(cache[green - kLiterals - kLengthCodes]);
    }
    ++im.pos;
    if (++im.col == im.width) {
      im.col = 0;
      ++im.row;
    }
  }
}

void TVp8lRows::TState::ReadTransform(int* width, int height, unsigned* seen) {
  TTransform t;
  t.type = int(bits.Read(2));
  if (*seen & (1u << t.type)) Invalid();
  *seen |= 1u << t.type;
  t.width = *width;
  switch (t.type) {
    case 0:  // predictor
    case 1:  // cross-colour
      t.bits = int(bits.Read(3)) + 2;
      t.data = SubImage(SubSample(*width, t.bits), SubSample(height, t.bits));
      if (t.type == 0) {
        Resize(t.modes, t.data.size());
        for (size_t i = 0; i < t.data.size(); ++i) t.modes[i] = uint8_t(t.data[i] >> 8 & 0xf);
        std::vector<uint32_t>().swap(t.data);
      }
      break;
    case 3: {  // colour indexing
      const int colors = int(bits.Read(8)) + 1;
      t.bits = colors > 16 ? 0 : colors > 4 ? 1 : colors > 2 ? 2 : 3;
      std::vector<uint32_t> palette = SubImage(colors, 1);
      // Delta-coded by channel; indices past the palette give transparent black.
      t.data.assign(size_t(1) << (8 >> t.bits), 0);
      t.data[0] = palette[0];
      for (int i = 1; i < colors; ++i) t.data[size_t(i)] = AddPixels(palette[size_t(i)], t.data[size_t(i) - 1]);
      *width = SubSample(*width, t.bits);
      break;
    }
    default: break;  // subtract green
  }
  transforms.push_back(std::move(t));
}

// Row y of the picture from its coded pixels, undoing the transforms last read first.
void TVp8lRows::TState::Inverse(int y, uint32_t* out) {
  TImage& im = image;
  const size_t size = im.ring.size();
  size_t from = size_t((uint64_t(y) * uint64_t(im.width)) % size);
  uint32_t* r = row.data();
  for (int x = 0; x < im.width; ++x) {
    r[x] = im.ring[from];
    if (++from == size) from = 0;
  }
  for (auto t = transforms.rbegin(); t != transforms.rend(); ++t) {
    const int w = t->width;
    switch (t->type) {
      case 0: {
        const uint32_t* p = previous.data();
        if (!havePrevious) {
          r[0] = AddPixels(r[0], 0xff000000u);
          for (int x = 1; x < w; ++x) r[x] = AddPixels(r[x], r[x - 1]);
        } else {
          r[0] = AddPixels(r[0], p[0]);
          const int tiles = SubSample(w, t->bits);
          const uint8_t* modes = t->modes.data() + size_t(y >> t->bits) * size_t(tiles);
          for (int x = 1; x < w; ++x) {
            const int mode = modes[x >> t->bits];
            const uint32_t topRight = x + 1 < w ? p[x + 1] : r[0];
            r[x] = AddPixels(r[x], Predict(mode, r[x - 1], p[x], topRight, p[x - 1]));
          }
        }
        std::memcpy(previous.data(), r, size_t(w) * 4);
        havePrevious = true;
        break;
      }
      case 1: {
        const uint32_t* m = t->data.data() + size_t(y >> t->bits) * size_t(SubSample(w, t->bits));
        for (int x = 0; x < w; ++x) {
          const uint32_t c = m[x >> t->bits], p = r[x];
          const uint8_t green = uint8_t(p >> 8);
          int red = int(p >> 16 & 0xff), blue = int(p & 0xff);
          red = (red + ColorDelta(uint8_t(c), green)) & 0xff;
          blue += ColorDelta(uint8_t(c >> 8), green);
          blue = (blue + ColorDelta(uint8_t(c >> 16), uint8_t(red))) & 0xff;
          r[x] = (p & 0xff00ff00u) | uint32_t(red) << 16 | uint32_t(blue);
        }
        break;
      }
      case 2:
        for (int x = 0; x < w; ++x) {
          const uint32_t g = r[x] >> 8 & 0xff;
          r[x] = (r[x] & 0xff00ff00u) | (((r[x] & 0x00ff00ffu) + (g << 16 | g)) & 0x00ff00ffu);
        }
        break;
      default: {
        const uint32_t* palette = t->data.data();
        uint32_t* o = other.data();
        if (t->bits == 0) {
          for (int x = 0; x < w; ++x) o[x] = palette[r[x] >> 8 & 0xff];
        } else {
          const int perByte = 1 << t->bits, bitsEach = 8 >> t->bits;
          const uint32_t valueMask = (uint32_t(1) << bitsEach) - 1;
          uint32_t packed = 0;
          for (int x = 0; x < w; ++x) {
            if ((x & (perByte - 1)) == 0) packed = r[x >> t->bits] >> 8 & 0xff;
            o[x] = palette[packed & valueMask];
            packed >>= bitsEach;
          }
        }
        std::swap(row, other);
        r = row.data();
        break;
      }
    }
  }
  std::memcpy(out, r, size_t(transforms.empty() ? im.width : transforms.front().width) * 4);
}

TVp8lRows::TVp8lRows(std::unique_ptr<TVp8lInput> input) : s_(std::make_unique<TState>(std::move(input))) {
  Start(true);
}

TVp8lRows::TVp8lRows(std::unique_ptr<TVp8lInput> input, int width, int height)
    : s_(std::make_unique<TState>(std::move(input))), width_(width), height_(height) {
  Start(false);
}

void TVp8lRows::Start(bool header) {
  try {
    Begin(header);
  } catch (const EInvalidGraphic&) {
    // A stream shorter than libwebp's bit window is read on in zeros, as libwebp does; where they
    // make no picture, the data ended.
    if (s_->bits.PastData()) Truncated();
    throw;
  }
}

void TVp8lRows::Begin(bool header) {
  TBits& bits = s_->bits;
  if (header) {
    if (bits.Read(8) != 0x2f) Invalid();
    width_ = int(bits.Read(14)) + 1;
    height_ = int(bits.Read(14)) + 1;
    alphaHint_ = bits.Read(1) != 0;
    if (bits.Read(3) != 0) Invalid();
  }
  CheckSourceSize(width_, height_);
  int coded = width_;
  unsigned seen = 0;
  while (bits.Read(1)) s_->ReadTransform(&coded, height_, &seen);
  // Back references reach at most kMaxDistance pixels back, and a copy ends at most kMaxLength past
  // the row asked for, whose pixels must still be there.
  const uint64_t total = uint64_t(coded) * uint64_t(height_);
  const uint64_t ring = std::min<uint64_t>(total, kMaxDistance + 2 * uint64_t(coded) + kMaxLength);
  s_->StartImage(s_->image, coded, height_, true, size_t(ring));
  const size_t rowSize = size_t(std::max(width_, coded));
  Resize(s_->row, rowSize);
  Resize(s_->other, rowSize);
  Resize(s_->previous, rowSize);
  Resize(s_->result, rowSize);
  held_ = (s_->image.ring.size() + s_->image.cache.size() + 4 * rowSize + s_->tables.Size()) * 4 +
          s_->image.meta.size() * 2;
  for (const TState::TTransform& t : s_->transforms) held_ += t.data.size() * 4 + t.modes.size();
}

TVp8lRows::~TVp8lRows() = default;

const uint32_t* TVp8lRows::NextRow() {
  if (next_ >= height_ || s_->failed) Invalid();
  TState::TImage& im = s_->image;
  try {
    s_->DecodeTo(im, uint64_t(next_ + 1) * uint64_t(im.width));
  } catch (const EInvalidGraphic&) {
    s_->failed = true;  // the decoder's state is not to be gone on from
    if (s_->bits.PastData()) Truncated();
    throw;
  } catch (...) {
    s_->failed = true;
    throw;
  }
  s_->Inverse(next_, s_->result.data());
  ++next_;
  return s_->result.data();
}

void TVp8lRows::Finish() {
  while (next_ < height_) NextRow();
}
