#include "formats/psp/psp_image.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "formats/file_bytes.h"
#include "formats/jpeg/jpeg_image.h"
#include "formats/picture_rows.h"

namespace {

enum TBlockId : uint16_t {
  kImageBlock = 0,
  kColourBlock = 2,
  kLayerBankBlock = 3,
  kLayerBlock = 4,
  kChannelBlock = 5,
  kCompositeImageBlock = 9,
  kCompositeBankBlock = 16,
  kCompositeAttributesBlock = 17,
  kJpegBlock = 18,
};

// Bitmap types of a channel.
enum : uint16_t { kLayerImage = 0, kLayerMask = 1, kCompositeImage = 8, kCompositeMask = 9 };

enum : uint16_t { kNoCompression = 0, kRunLength = 1, kLz77 = 2, kJpeg = 3 };

[[noreturn]] void Invalid(const char* reason) {
  throw EInvalidGraphic(Format("PSP image is not valid (%s)", reason));
}

// Little-endian reads that never pass the end of the bytes they were given, from memory or from a file.
class TReader {
 public:
  TReader() = default;
  TReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  TReader(const TFileBytes& file, uint64_t size) : file_(&file), size_(size) {}
  uint64_t Left() const { return size_ - pos_; }
  // Where the reader is in the file (or the memory).
  uint64_t Offset() const { return begin_ + pos_; }
  // The bytes in memory; only for a reader over memory.
  const uint8_t* Here() const { return data_ + begin_ + pos_; }
  bool Matches(const char* tag, size_t n) const {
    uint8_t bytes[32];
    return n <= sizeof bytes && Left() >= n && Copy(bytes, n) && std::memcmp(bytes, tag, n) == 0;
  }
  uint32_t Read(int bytes, const char* reason) {
    uint8_t b[4];
    if (uint64_t(bytes) > Left() || !Copy(b, size_t(bytes))) Invalid(reason);
    pos_ += uint64_t(bytes);
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= uint32_t(b[i]) << (8 * i);
    return v;
  }
  int32_t Signed(const char* reason) { return int32_t(Read(4, reason)); }
  void Skip(uint64_t n, const char* reason) {
    if (n > Left()) Invalid(reason);
    pos_ += n;
  }
  // The next n bytes as a reader of their own, skipped here.
  TReader Take(uint64_t n, const char* reason) {
    if (n > Left()) Invalid(reason);
    TReader part = *this;
    part.begin_ = Offset();
    part.size_ = n;
    part.pos_ = 0;
    pos_ += n;
    return part;
  }

 private:
  // False when the file ended under the reader.
  bool Copy(uint8_t* out, size_t n) const {
    if (!file_) {
      std::memcpy(out, Here(), n);
      return true;
    }
    return file_->ReadAt(Offset(), out, n) == n;
  }

  const uint8_t* data_ = nullptr;
  const TFileBytes* file_ = nullptr;
  uint64_t begin_ = 0;
  uint64_t size_ = 0;
  uint64_t pos_ = 0;
};

struct TBlock {
  uint16_t id;
  uint32_t firstChunk;  // version 3 only: the length of the block's first chunk
  TReader body;
};

// Reads the block starting at in. Version 3 headers carry the length of the block's first chunk before
// the block's length; later versions start every chunk with its own length instead.
bool NextBlock(TReader& in, int version, TBlock& block) {
  if (in.Left() == 0) return false;
  if (!in.Matches("~BK\0", 4)) Invalid("block header");
  in.Skip(4, "block header");
  block.id = uint16_t(in.Read(2, "block header"));
  block.firstChunk = version < 4 ? in.Read(4, "block header") : 0;
  const uint32_t length = in.Read(4, "block header");
  block.body = in.Take(length, "block past its end");
  return true;
}

// The blocks of a file or of a block's body, in order.
class TBlocks {
 public:
  TBlocks(TReader in, int version) : in_(in), version_(version) {}
  bool Next(TBlock& block) { return NextBlock(in_, version_, block); }

 private:
  TReader in_;
  int version_;
};

// A block's first chunk: from version 4 on it leads with its own length, which counts itself.
TReader FirstChunk(TBlock& block, int version, uint32_t least) {
  if (version < 4) {
    if (block.firstChunk < least) Invalid("chunk too short");
    return block.body.Take(block.firstChunk, "chunk past its block");
  }
  const uint32_t length = block.body.Read(4, "chunk length");
  if (length < least + 4) Invalid("chunk too short");
  return block.body.Take(length - 4, "chunk past its block");
}

struct TChannel {
  uint16_t bitmapType;
  uint16_t channelType;  // 0: the only channel; 1, 2, 3: red, green, blue
  uint32_t uncompressedLength;
  TReader data;
};

TChannel ReadChannel(TBlock& block, int version) {
  TReader info = FirstChunk(block, version, 12);
  TChannel c;
  const uint32_t compressed = info.Read(4, "channel info");
  c.uncompressedLength = info.Read(4, "channel info");
  c.bitmapType = uint16_t(info.Read(2, "channel info"));
  c.channelType = uint16_t(info.Read(2, "channel info"));
  c.data = block.body.Take(compressed, "channel data past its block");
  return c;
}

std::vector<TColor> ReadPalette(TBlock& block, int version) {
  uint32_t count;
  if (version < 4) {
    count = block.body.Read(4, "palette");
  } else {
    TReader info = FirstChunk(block, version, 4);
    count = info.Read(4, "palette");
  }
  if (count > 256) Invalid("palette of more than 256 colours");
  std::vector<TColor> palette(count);
  for (TColor& c : palette) {
    const uint32_t bgr = block.body.Read(4, "palette past its block");
    c = RGBColor(int(bgr >> 16 & 255), int(bgr >> 8 & 255), int(bgr & 255));
  }
  return palette;
}

// One bitmap to draw: the composite, or a layer with its place, opacity and visibility.
struct TRaster {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  int depth = 24;
  int compression = kNoCompression;
  int opacity = 255;
  bool visible = true;
  std::vector<TColor> palette;  // its own, when it has one
  std::vector<TChannel> channels;
  TReader jpeg;  // a JPEG composite
};

void ReadChannels(TBlocks& blocks, int version, TRaster& raster) {
  TBlock sub;
  while (blocks.Next(sub)) {
    if (sub.id == kChannelBlock) raster.channels.push_back(ReadChannel(sub, version));
    if (sub.id == kColourBlock) raster.palette = ReadPalette(sub, version);
  }
}

// The layer bank's layers: how many, and the first one read when it is a raster layer.
int ReadLayers(TBlock& bank, int version, TRaster& layer, bool& raster) {
  TBlocks layers(bank.body, version);
  TBlock block;
  int count = 0;
  while (layers.Next(block)) {
    if (block.id != kLayerBlock) continue;
    if (count++ > 0) continue;
    TReader info;
    int type;
    int32_t rect[4], saved[4];
    if (version < 4) {
      info = FirstChunk(block, version, 256 + 1 + 32 + 3);
      info.Skip(256, "layer info");
      type = int(info.Read(1, "layer info"));
      raster = type <= 1;  // normal or floating selection
    } else {
      info = FirstChunk(block, version, 2 + 1 + 32 + 3);
      info.Skip(info.Read(2, "layer info"), "layer name");
      type = int(info.Read(1, "layer info"));
      raster = type == 1 || type == 2;  // raster or floating raster selection
    }
    for (int32_t& v : rect) v = info.Signed("layer info");
    for (int32_t& v : saved) v = info.Signed("layer info");
    layer.opacity = int(info.Read(1, "layer info"));
    info.Skip(1, "layer info");  // blend mode: one layer is drawn on white as it is
    layer.visible = (info.Read(1, "layer info") & 1) != 0;
    if (!raster) continue;
    const int64_t w = int64_t(saved[2]) - saved[0], h = int64_t(saved[3]) - saved[1];
    if (w < 0 || h < 0 || w > INT32_MAX || h > INT32_MAX) Invalid("layer rectangle");
    CheckSourceSize(w, h);
    layer.left = int(std::clamp<int64_t>(int64_t(rect[0]) + saved[0], INT32_MIN, INT32_MAX));
    layer.top = int(std::clamp<int64_t>(int64_t(rect[1]) + saved[1], INT32_MIN, INT32_MAX));
    layer.width = int(w);
    layer.height = int(h);
    // The bitmap chunk (bitmap and channel counts) follows the information chunk from version 4 on;
    // version 3 has them at the information chunk's end.
    if (version >= 4) {
      // Later versions put a raster extension block before it.
      if (block.body.Matches("~BK\0", 4)) {
        TBlock extension;
        NextBlock(block.body, version, extension);
      }
      FirstChunk(block, version, 4);
    }
    TBlocks channels(block.body, version);
    ReadChannels(channels, version, layer);
  }
  return count;
}

// The full composite of the composite bank, when it has one: the image blocks follow the attribute
// blocks in the same order.
bool ReadComposite(TBlock& bank, int version, TRaster& composite) {
  FirstChunk(bank, version, 4);  // the count of composites, which the attribute blocks give as well
  TBlocks blocks(bank.body, version);
  TBlock block;
  std::vector<int> types;  // of each attribute block, in order
  std::vector<TRaster> attributes;
  size_t images = 0;
  while (blocks.Next(block)) {
    if (block.id == kCompositeAttributesBlock) {
      TReader a = FirstChunk(block, version, 20);
      TRaster r;
      const int32_t w = a.Signed("composite attributes"), h = a.Signed("composite attributes");
      if (w <= 0 || h <= 0) Invalid("composite size");
      r.width = w;
      r.height = h;
      r.depth = int(a.Read(2, "composite attributes"));
      r.compression = int(a.Read(2, "composite attributes"));
      a.Skip(2 + 4, "composite attributes");  // planes, colours
      types.push_back(int(a.Read(2, "composite attributes")));
      attributes.push_back(r);
    } else if (block.id == kCompositeImageBlock || block.id == kJpegBlock) {
      const size_t k = images++;
      if (k >= attributes.size() || types[k] != 0) continue;  // a thumbnail
      composite = attributes[k];
      if (block.id == kJpegBlock) {
        TReader j = FirstChunk(block, version, 10);
        const uint32_t length = j.Read(4, "JPEG info");
        composite.compression = kJpeg;
        composite.jpeg = block.body.Take(length, "JPEG data past its block");
      } else {
        FirstChunk(block, version, 4);
        TBlocks channels(block.body, version);
        ReadChannels(channels, version, composite);
      }
      return true;
    }
  }
  return false;
}

// The fewest bytes the compression can make n bytes from, so a small file that claims a large picture
// fails before the picture is made: a run-length pair gives at most 127 bytes, and zlib packs at most
// some 1032 to 1.
uint64_t LeastInput(int compression, uint64_t n) {
  switch (compression) {
    case kNoCompression:
      return n;
    case kRunLength:
      return (n + 126) / 127 * 2;
    default:
      return n / 1100;
  }
}

// Walks a run-length channel of n bytes into out, or, with out null, only checks it: the same failure
// for runs that fall short or overrun, before anything is allocated.
void WalkRuns(const TChannel& c, uint64_t n, uint8_t* out) {
  TReader in = c.data;
  uint64_t o = 0;
  while (o < n) {
    const uint32_t head = in.Read(1, "channel data ends early");
    const uint64_t count = head > 128 ? head - 128 : head;
    if (count > n - o) Invalid("run-length data overruns its channel");
    if (head > 128) {
      const uint32_t value = in.Read(1, "channel data ends early");
      if (out) std::memset(out + o, int(value), size_t(count));
    } else {
      if (count > in.Left()) Invalid("channel data ends early");
      if (out) std::memcpy(out + o, in.Here(), size_t(count));
      in.Skip(count, "channel data ends early");
    }
    o += count;
  }
}

// Decodes a channel into exactly n bytes.
std::vector<uint8_t> Expand(const TChannel& c, int compression, size_t n) {
  std::vector<uint8_t> out(n);
  TReader in = c.data;
  if (compression == kNoCompression) {
    if (in.Left() < n) Invalid("channel data ends early");
    if (n) std::memcpy(out.data(), in.Here(), n);
  } else if (compression == kRunLength) {
    WalkRuns(c, n, out.data());
  } else {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) throw EOutOfResources();
    z.next_in = const_cast<Bytef*>(in.Here());
    z.avail_in = uInt(std::min<size_t>(in.Left(), UINT32_MAX));
    z.next_out = out.data();
    z.avail_out = uInt(n);
    const int status = inflate(&z, Z_FINISH);
    const bool full = z.avail_out == 0;
    inflateEnd(&z);
    if (status == Z_MEM_ERROR) throw EOutOfResources();
    if (status == Z_BUF_ERROR && full) Invalid("compressed channel larger than its picture");
    if (status == Z_STREAM_END || status == Z_BUF_ERROR) {
      if (!full) Invalid("channel data ends early");
    } else {
      Invalid("compressed channel data");
    }
  }
  return out;
}

// What drawing a raster takes: its colour channels (one for 8 bits or less, read through the palette
// or as grey; red, green and blue otherwise) and its transparency mask, with their row lengths.
struct TPlan {
  const TRaster* raster = nullptr;
  const TChannel* colour[3] = {};
  const TChannel* mask = nullptr;
  int planes = 0;
  uint64_t colourStride = 0;
  uint64_t maskStride = 0;
  bool paletted = false;
  bool grey = false;
  const std::vector<TColor>* palette = nullptr;
};

// Checks everything drawing needs before any of it is allocated, down to whether each channel holds
// enough bytes to make its rows.
TPlan Plan(const TRaster& r, bool grey, const std::vector<TColor>& filePalette) {
  TPlan p;
  p.raster = &r;
  p.paletted = r.depth <= 8;
  p.grey = grey;
  if (r.depth != 1 && r.depth != 4 && r.depth != 8 && r.depth != 24) Invalid("unsupported bit depth");
  if (r.compression > kLz77) Invalid("unsupported compression");
  for (const TChannel& c : r.channels) {
    const bool image = c.bitmapType == kLayerImage || c.bitmapType == kCompositeImage;
    if ((c.bitmapType == kLayerMask || c.bitmapType == kCompositeMask) && c.channelType == 0) p.mask = &c;
    if (image && p.paletted && c.channelType == 0) p.colour[0] = &c;
    if (image && !p.paletted && c.channelType >= 1 && c.channelType <= 3) p.colour[c.channelType - 1] = &c;
  }
  p.planes = p.paletted ? 1 : 3;
  for (int i = 0; i < p.planes; ++i)
    if (!p.colour[i]) Invalid("colour channel missing");
  p.palette = r.palette.empty() ? &filePalette : &r.palette;
  if (p.paletted && !grey && p.palette->empty()) Invalid("palette missing");

  // Rows of 1 and 4 bits are padded to 4 bytes; 8-bit rows usually are not, and the channel's stated
  // length tells which.
  auto stride = [&](const TChannel& c, int bits) {
    const uint64_t packed = (uint64_t(r.width) * uint64_t(bits) + 7) / 8, padded = (packed + 3) / 4 * 4;
    return uint64_t(c.uncompressedLength) == padded * uint64_t(r.height) ? padded : packed;
  };
  p.colourStride = stride(*p.colour[0], p.paletted ? r.depth : 8);
  p.maskStride = p.mask ? stride(*p.mask, 8) : 0;
  CheckSourceSize(int64_t(p.colourStride), r.height);
  for (int i = 0; i < p.planes; ++i)
    if (p.colour[i]->data.Left() < LeastInput(r.compression, p.colourStride * uint64_t(r.height)))
      Invalid("channel data too short");
  if (p.mask && p.mask->data.Left() < LeastInput(r.compression, p.maskStride * uint64_t(r.height)))
    Invalid("channel data too short");
  // Runs are cheap to count: those that cannot fill their channel fail here, in the order Paint
  // expands the channels (it expands none of a raster it does not draw).
  if (r.compression == kRunLength && r.visible && r.width > 0 && r.height > 0) {
    for (int i = 0; i < p.planes; ++i) WalkRuns(*p.colour[i], p.colourStride * uint64_t(r.height), nullptr);
    if (p.mask) WalkRuns(*p.mask, p.maskStride * uint64_t(r.height), nullptr);
  }
  return p;
}

// Whether the planned raster is drawn at all (its channels are not even expanded otherwise).
bool Drawn(const TRaster& r) { return r.visible && r.width > 0 && r.height > 0; }

// The canvas columns [x0, x1) and rows [y0, y1) the raster covers.
struct TCover {
  int x0, x1, y0, y1;
};
TCover Cover(const TRaster& r, int width, int height) {
  return {std::max(0, r.left), int(std::min<int64_t>(width, int64_t(r.left) + r.width)), std::max(0, r.top),
          int(std::min<int64_t>(height, int64_t(r.top) + r.height))};
}

// Draws one row of the planned raster, from its colour rows and mask row, onto canvas row o over the
// columns [x0, x1), blended on white by its transparency mask and opacity.
void PaintRow(const TPlan& p, const uint8_t* const colour[3], const uint8_t* mask, int x0, int x1, uint8_t* o) {
  const TRaster& r = *p.raster;
  const std::vector<TColor>& palette = *p.palette;
  for (int x = x0; x < x1; ++x) {
    const size_t sx = size_t(x - r.left);
    TColor c;
    if (p.paletted) {
      const size_t bit = sx * size_t(r.depth);
      const unsigned index = (colour[0][bit / 8] >> (8 - r.depth - int(bit % 8))) & ((1u << r.depth) - 1);
      if (p.grey && palette.empty()) {
        c = RGBColor(int(index), int(index), int(index));
      } else {
        if (index >= palette.size()) Invalid("palette index");
        c = palette[index];
      }
    } else {
      c = RGBColor(colour[0][sx], colour[1][sx], colour[2][sx]);
    }
    const unsigned m = mask ? mask[sx] : 255u;
    const unsigned a = (m * unsigned(r.opacity) + 127u) / 255u;
    auto blend = [a](int v) { return uint8_t((unsigned(v) * a + 255u * (255u - a) + 127u) / 255u); };
    o[3 * x] = blend(GetBValue(c));
    o[3 * x + 1] = blend(GetGValue(c));
    o[3 * x + 2] = blend(GetRValue(c));
  }
}

// Draws the planned raster at its place on the white canvas.
void Paint(const TPlan& p, TBitmap& canvas) {
  const TRaster& r = *p.raster;
  if (!Drawn(r)) return;
  std::vector<uint8_t> plane[3], alpha;
  for (int i = 0; i < p.planes; ++i)
    plane[i] = Expand(*p.colour[i], r.compression, size_t(p.colourStride) * size_t(r.height));
  if (p.mask) alpha = Expand(*p.mask, r.compression, size_t(p.maskStride) * size_t(r.height));
  const TCover c = Cover(r, canvas.Width(), canvas.Height());
  for (int y = c.y0; y < c.y1; ++y) {
    const size_t sy = size_t(y - r.top);
    const uint8_t* colour[3] = {};
    for (int i = 0; i < p.planes; ++i) colour[i] = plane[i].data() + sy * p.colourStride;
    PaintRow(p, colour, p.mask ? alpha.data() + sy * p.maskStride : nullptr, c.x0, c.x1, canvas.Row(y));
  }
}

// What the blocks of a file say: its size and palette, and the composite or the layers.
struct TPspFile {
  int width = 0, height = 0;
  bool grey = false;
  std::vector<TColor> palette;
  TRaster composite, layer;
  bool haveComposite = false, layerIsRaster = false;
  int layers = 0;

  bool JpegComposite() const { return haveComposite && composite.compression == kJpeg; }
  // The raster to draw: the composite or the only raster layer.
  const TRaster& Picture() const {
    if (!haveComposite && (layers != 1 || !layerIsRaster))
      throw EInvalidGraphic("PSP image has no composite image");
    return haveComposite ? composite : layer;
  }
};

TPspFile ReadPsp(TReader in) {
  static const char kSignature[] = "Paint Shop Pro Image File\n\x1a";
  if (in.Left() < 36 || !in.Matches(kSignature, sizeof kSignature - 1)) Invalid("no Paint Shop Pro signature");
  in.Skip(32, "header");
  const int version = int(in.Read(2, "header"));
  in.Skip(2, "header");
  if (version < 3) Invalid("unsupported version");

  TBlocks blocks(in, version);
  TBlock block;
  bool haveAttributes = false;
  int compression = 0, depth = 0;
  TPspFile f;
  while (blocks.Next(block)) {
    if (block.id == kImageBlock) {
      if (haveAttributes) Invalid("general image attributes repeated");
      TReader a = FirstChunk(block, version, 38);
      const int32_t w = a.Signed("image attributes"), h = a.Signed("image attributes");
      if (w <= 0 || h <= 0) Invalid("image size");
      CheckSourceSize(w, h);
      f.width = w;
      f.height = h;
      a.Skip(8 + 1, "image attributes");  // resolution and its unit
      compression = int(a.Read(2, "image attributes"));
      depth = int(a.Read(2, "image attributes"));
      a.Skip(2 + 4, "image attributes");  // planes, colours
      f.grey = a.Read(1, "image attributes") != 0;
      if (compression > kLz77) Invalid("unsupported compression");
      haveAttributes = true;
      continue;
    }
    if (!haveAttributes) Invalid("general image attributes missing");
    if (block.id == kColourBlock) f.palette = ReadPalette(block, version);
    if (block.id == kCompositeBankBlock && !f.haveComposite && version >= 4)
      f.haveComposite = ReadComposite(block, version, f.composite);
    if (block.id == kLayerBankBlock) {
      f.layer = TRaster();
      f.layer.depth = depth;
      f.layer.compression = compression;
      f.layers = ReadLayers(block, version, f.layer, f.layerIsRaster);
    }
  }
  if (!haveAttributes) Invalid("general image attributes missing");
  return f;
}

// One channel's rows in order, decoded as they are asked for from the file through a buffer.
class TChannelRows {
 public:
  TChannelRows(const TFileBytes& file, const TChannel& c, int compression, size_t stride)
      : in_(file, c.data.Offset(), c.data.Offset() + c.data.Left()), compression_(compression), row_(stride) {
    if (compression_ == kLz77 && inflateInit(&z_) != Z_OK) throw EOutOfResources();
  }
  ~TChannelRows() {
    if (compression_ == kLz77) inflateEnd(&z_);
  }
  TChannelRows(const TChannelRows&) = delete;
  TChannelRows& operator=(const TChannelRows&) = delete;

  // The next row's bytes, valid until the next call. Expand's failures, met where the data gives out.
  const uint8_t* Next() {
    const size_t n = row_.size();
    if (compression_ == kNoCompression) {
      const uint8_t* p = in_.Take(n);
      if (!p) Invalid("channel data ends early");
      return p;
    }
    if (compression_ == kRunLength) {
      for (size_t o = 0; o < n;) {
        if (left_ == 0) {
          const unsigned head = Take(1)[0];
          repeat_ = head > 128;
          left_ = repeat_ ? head - 128 : head;
          if (repeat_) value_ = Take(1)[0];
          continue;
        }
        const size_t k = std::min<size_t>(left_, n - o);
        if (repeat_)
          std::memset(row_.data() + o, value_, k);
        else
          std::memcpy(row_.data() + o, Take(k), k);
        o += k;
        left_ -= unsigned(k);
      }
      return row_.data();
    }
    z_.next_out = row_.data();
    z_.avail_out = uInt(n);
    while (z_.avail_out > 0) {
      Feed();
      const int status = inflate(&z_, Z_NO_FLUSH);
      if (status == Z_MEM_ERROR) throw EOutOfResources();
      if (status == Z_STREAM_END || status == Z_BUF_ERROR) {
        if (z_.avail_out > 0) Invalid("channel data ends early");
      } else if (status != Z_OK) {
        Invalid("compressed channel data");
      }
    }
    return row_.data();
  }

  // After the last row: a compressed channel must end there, as it must for Expand.
  void CheckEnd() {
    if (compression_ != kLz77) return;
    uint8_t none = 0;
    for (;;) {
      z_.next_out = &none;
      z_.avail_out = 0;
      Feed();
      const int status = inflate(&z_, Z_NO_FLUSH);
      if (status == Z_STREAM_END) return;
      if (status == Z_MEM_ERROR) throw EOutOfResources();
      if (status == Z_BUF_ERROR) Invalid("compressed channel larger than its picture");
      if (status != Z_OK) Invalid("compressed channel data");
    }
  }

 private:
  const uint8_t* Take(size_t k) {
    const uint8_t* p = in_.Take(k);
    if (!p) Invalid("channel data ends early");
    return p;
  }
  // Gives inflate the next stretch of input once it has used the last.
  void Feed() {
    if (z_.avail_in > 0 || in_.AtEnd()) return;
    const size_t k = size_t(std::min<uint64_t>(in_.Left(), uint64_t(1) << 16));
    z_.next_in = const_cast<Bytef*>(Take(k));
    z_.avail_in = uInt(k);
  }

  TByteCursor in_;
  int compression_;
  std::vector<uint8_t> row_;
  z_stream z_{};
  unsigned left_ = 0;  // of the run going on
  bool repeat_ = false;
  uint8_t value_ = 0;
};

// The picture's rows: white where the raster does not reach, its rows drawn where it does, each of its
// channels decoded a row at a time.
class TPspRows : public TSequentialRows {
 public:
  // Null for a JPEG composite, which its own decoder reads whole.
  static std::unique_ptr<TPictureRows> Open(const std::string& path) {
    auto file = std::make_unique<TFileBytes>(path);
    TPspFile f = ReadPsp(TReader(*file, file->Size()));
    if (f.JpegComposite()) return nullptr;
    f.Picture();  // a file without one fails here
    return std::unique_ptr<TPictureRows>(new TPspRows(std::move(file), std::move(f)));
  }
  uint64_t HeldBytes() const override {
    // Each channel's buffer, row and inflate state.
    const uint64_t channel = (uint64_t(1) << 16) + (uint64_t(48) << 10) + plan_.colourStride;
    return (f_.palette.capacity() + plan_.raster->palette.capacity()) * sizeof(TColor) + channels_.size() * channel;
  }

 protected:
  void DecodeRow(int y, uint8_t* out) override {
    std::memset(out, 255, size_t(f_.width) * 3);
    if (!Drawn(*plan_.raster) || y < cover_.y0 || y >= cover_.y1) return;
    const int64_t sy = int64_t(y) - plan_.raster->top;
    const uint8_t* colour[3] = {};
    const uint8_t* mask = nullptr;
    for (; next_ <= sy; ++next_) {
      for (int i = 0; i < plan_.planes; ++i) colour[i] = channels_[size_t(i)]->Next();
      if (plan_.mask) mask = channels_.back()->Next();
    }
    PaintRow(plan_, colour, mask, cover_.x0, cover_.x1, out);
  }

 private:
  TPspRows(std::unique_ptr<TFileBytes> file, TPspFile f)
      : TSequentialRows(f.width, f.height), file_(std::move(file)), f_(std::move(f)),
        plan_(Plan(f_.Picture(), f_.grey, f_.palette)), cover_(Cover(*plan_.raster, f_.width, f_.height)) {
    const TRaster& r = *plan_.raster;
    if (!Drawn(r)) return;
    std::vector<const TChannel*> channels(plan_.colour, plan_.colour + plan_.planes);
    if (plan_.mask) channels.push_back(plan_.mask);
    // Compressed channels are inflated once here, in Expand's order, so that one that fails does so
    // as it would there, before any row; raw and run-length ones the plan has checked.
    if (r.compression == kLz77) {
      for (const TChannel* c : channels) {
        TChannelRows check(*file_, *c, r.compression, size_t(c == plan_.mask ? plan_.maskStride : plan_.colourStride));
        for (int y = 0; y < r.height; ++y) check.Next();
        check.CheckEnd();
      }
    }
    for (const TChannel* c : channels)
      channels_.push_back(std::make_unique<TChannelRows>(
          *file_, *c, r.compression, size_t(c == plan_.mask ? plan_.maskStride : plan_.colourStride)));
  }

  std::unique_ptr<TFileBytes> file_;
  TPspFile f_;
  TPlan plan_;
  TCover cover_;
  std::vector<std::unique_ptr<TChannelRows>> channels_;  // the colour ones, then the mask
  int64_t next_ = 0;  // the raster row the channels give next
};

}  // namespace

void DecodePsp(const uint8_t* data, size_t size, TBitmap& out) {
  const TPspFile f = ReadPsp(TReader(data, size));
  TBitmap image;
  if (f.JpegComposite()) {
    try {
      DecodeJpeg(f.composite.jpeg.Here(), size_t(f.composite.jpeg.Left()), image);
    } catch (const EInvalidGraphic&) {
      Invalid("composite JPEG");
    }
    if (image.Width() != f.width || image.Height() != f.height) Invalid("composite size");
  } else {
    const TPlan plan = Plan(f.Picture(), f.grey, f.palette);
    image.Allocate(f.width, f.height, TPixelFormat::pf24bit);
    for (int y = 0; y < f.height; ++y) std::memset(image.Row(y), 255, size_t(f.width) * 3);
    Paint(plan, image);
  }
  out.Swap(image);
  out.Changed();
}

std::unique_ptr<TPictureRows> OpenPspRows(const std::string& path) { return TPspRows::Open(path); }
