#include "formats/psp/psp_image.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "formats/jpeg/jpeg_image.h"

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

// Little-endian reads that never pass the end of the bytes they were given.
class TReader {
 public:
  TReader() = default;
  TReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  size_t Left() const { return size_ - pos_; }
  const uint8_t* Here() const { return data_ + pos_; }
  uint32_t Read(int bytes, const char* reason) {
    if (size_t(bytes) > Left()) Invalid(reason);
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= uint32_t(data_[pos_++]) << (8 * i);
    return v;
  }
  int32_t Signed(const char* reason) { return int32_t(Read(4, reason)); }
  void Skip(uint64_t n, const char* reason) {
    if (n > Left()) Invalid(reason);
    pos_ += size_t(n);
  }
  // The next n bytes as a reader of their own, skipped here.
  TReader Take(uint64_t n, const char* reason) {
    if (n > Left()) Invalid(reason);
    TReader part(Here(), size_t(n));
    pos_ += size_t(n);
    return part;
  }

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t pos_ = 0;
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
  if (in.Left() < 4 || std::memcmp(in.Here(), "~BK\0", 4) != 0) Invalid("block header");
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
      if (block.body.Left() >= 4 && std::memcmp(block.body.Here(), "~BK\0", 4) == 0) {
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

// Walks a run-length channel as Expand would, without writing: the same failure for runs that fall
// short or overrun, before anything is allocated.
void CheckRuns(const TChannel& c, uint64_t n) {
  TReader in = c.data;
  uint64_t o = 0;
  while (o < n) {
    const uint32_t head = in.Read(1, "channel data ends early");
    const uint64_t count = head > 128 ? head - 128 : head;
    if (count > n - o) Invalid("run-length data overruns its channel");
    if (head > 128) {
      in.Read(1, "channel data ends early");
    } else {
      if (count > in.Left()) Invalid("channel data ends early");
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
    size_t o = 0;
    while (o < n) {
      const uint32_t head = in.Read(1, "channel data ends early");
      const size_t count = head > 128 ? head - 128 : head;
      if (count > n - o) Invalid("run-length data overruns its channel");
      if (head > 128) {
        std::memset(out.data() + o, int(in.Read(1, "channel data ends early")), count);
      } else {
        if (count > in.Left()) Invalid("channel data ends early");
        std::memcpy(out.data() + o, in.Here(), count);
        in.Skip(count, "channel data ends early");
      }
      o += count;
    }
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
    for (int i = 0; i < p.planes; ++i) CheckRuns(*p.colour[i], p.colourStride * uint64_t(r.height));
    if (p.mask) CheckRuns(*p.mask, p.maskStride * uint64_t(r.height));
  }
  return p;
}

// Draws the planned raster at its place on the white canvas, blended on white by its transparency
// mask and opacity.
void Paint(const TPlan& p, TBitmap& canvas) {
  const TRaster& r = *p.raster;
  if (!r.visible || r.width == 0 || r.height == 0) return;
  std::vector<uint8_t> plane[3], alpha;
  for (int i = 0; i < p.planes; ++i)
    plane[i] = Expand(*p.colour[i], r.compression, size_t(p.colourStride) * size_t(r.height));
  if (p.mask) alpha = Expand(*p.mask, r.compression, size_t(p.maskStride) * size_t(r.height));
  const std::vector<TColor>& palette = *p.palette;
  const int x0 = std::max(0, r.left), y0 = std::max(0, r.top);
  const int x1 = int(std::min<int64_t>(canvas.Width(), int64_t(r.left) + r.width));
  const int y1 = int(std::min<int64_t>(canvas.Height(), int64_t(r.top) + r.height));
  for (int y = y0; y < y1; ++y) {
    const size_t sy = size_t(y - r.top);
    const uint8_t* row = plane[0].data() + sy * p.colourStride;
    uint8_t* o = canvas.Row(y);
    for (int x = x0; x < x1; ++x) {
      const size_t sx = size_t(x - r.left);
      TColor c;
      if (p.paletted) {
        const size_t bit = sx * size_t(r.depth);
        const unsigned index = (row[bit / 8] >> (8 - r.depth - int(bit % 8))) & ((1u << r.depth) - 1);
        if (p.grey && palette.empty()) {
          c = RGBColor(int(index), int(index), int(index));
        } else {
          if (index >= palette.size()) Invalid("palette index");
          c = palette[index];
        }
      } else {
        const size_t i = sy * p.colourStride + sx;
        c = RGBColor(plane[0][i], plane[1][i], plane[2][i]);
      }
      const unsigned mask = p.mask ? alpha[sy * p.maskStride + sx] : 255u;
      const unsigned a = (mask * unsigned(r.opacity) + 127u) / 255u;
      auto blend = [a](int v) { return uint8_t((unsigned(v) * a + 255u * (255u - a) + 127u) / 255u); };
      o[3 * x] = blend(GetBValue(c));
      o[3 * x + 1] = blend(GetGValue(c));
      o[3 * x + 2] = blend(GetRValue(c));
    }
  }
}

}  // namespace

void DecodePsp(const uint8_t* data, size_t size, TBitmap& out) {
  static const char kSignature[] = "Paint Shop Pro Image File\n\x1a";
  if (size < 36 || std::memcmp(data, kSignature, sizeof kSignature - 1) != 0)
    Invalid("no Paint Shop Pro signature");
  const int version = int(data[32] | data[33] << 8);
  if (version < 3) Invalid("unsupported version");

  TBlocks blocks(TReader(data + 36, size - 36), version);
  TBlock block;
  bool haveAttributes = false;
  int width = 0, height = 0, compression = 0, depth = 0;
  bool grey = false;
  std::vector<TColor> palette;
  TRaster composite, layer;
  bool haveComposite = false, layerIsRaster = false;
  int layers = 0;
  while (blocks.Next(block)) {
    if (block.id == kImageBlock) {
      if (haveAttributes) Invalid("general image attributes repeated");
      TReader a = FirstChunk(block, version, 38);
      const int32_t w = a.Signed("image attributes"), h = a.Signed("image attributes");
      if (w <= 0 || h <= 0) Invalid("image size");
      CheckSourceSize(w, h);
      width = w;
      height = h;
      a.Skip(8 + 1, "image attributes");  // resolution and its unit
      compression = int(a.Read(2, "image attributes"));
      depth = int(a.Read(2, "image attributes"));
      a.Skip(2 + 4, "image attributes");  // planes, colours
      grey = a.Read(1, "image attributes") != 0;
      if (compression > kLz77) Invalid("unsupported compression");
      haveAttributes = true;
      continue;
    }
    if (!haveAttributes) Invalid("general image attributes missing");
    if (block.id == kColourBlock) palette = ReadPalette(block, version);
    if (block.id == kCompositeBankBlock && !haveComposite && version >= 4)
      haveComposite = ReadComposite(block, version, composite);
    if (block.id == kLayerBankBlock) {
      layer = TRaster();
      layer.depth = depth;
      layer.compression = compression;
      layers = ReadLayers(block, version, layer, layerIsRaster);
    }
  }
  if (!haveAttributes) Invalid("general image attributes missing");

  TBitmap image;
  if (haveComposite && composite.compression == kJpeg) {
    try {
      DecodeJpeg(composite.jpeg.Here(), composite.jpeg.Left(), image);
    } catch (const EInvalidGraphic&) {
      Invalid("composite JPEG");
    }
    if (image.Width() != width || image.Height() != height) Invalid("composite size");
  } else {
    if (!haveComposite && (layers != 1 || !layerIsRaster))
      throw EInvalidGraphic("PSP image has no composite image");
    const TPlan plan = Plan(haveComposite ? composite : layer, grey, palette);
    image.Allocate(width, height, TPixelFormat::pf24bit);
    for (int y = 0; y < height; ++y) std::memset(image.Row(y), 255, size_t(width) * 3);
    Paint(plan, image);
  }
  out.Swap(image);
  out.Changed();
}
