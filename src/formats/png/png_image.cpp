#include "formats/png/png_image.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include "formats/file_bytes.h"

// libpng reports fatal errors through its error callback, which jumps back to the setjmp of the
// stage that called the library. The stage functions hold no C++ objects; everything that can throw
// runs between the stages.

namespace {

struct PngJob {
  png_structp png;
  png_infop info;
  const uint8_t* data;
  size_t size;
  size_t pos;
  TRowFile* file;  // read from here instead of data when set
  char message[160];
  // Filled by the header stage.
  uint32_t width;
  uint32_t height;
  int channels;  // of the rows handed out: 3 (BGR) or 4 (BGRA)
  bool keyed;    // a single transparent colour
  TColor key;
  bool interlaced;
  int bitDepth;  // of the file's samples
  bool passRows;  // set before the header stage: an interlaced picture's rows as each pass holds them
  uint64_t leastInflated;  // the fewest inflated bytes that fill the picture
  png_bytepp rows;  // for the pixel stage: every row of the image
  // Or, for an RGBA image read row by row: one scratch row and the raster rows it is flattened into.
  png_bytep scratch;
  uint8_t** targets;
};

// Chunks are read whole only for the ones used (PLTE, tRNS: a few hundred bytes); the others are
// skipped unread, so a chunk claiming a huge length costs nothing but the failed read past the end.
constexpr png_alloc_size_t kChunkBytesMax = png_alloc_size_t(1) << 20;
constexpr png_uint_32 kChunkCacheMax = 16;
// libpng's own bound on a side (its row buffers grow with the width); the pixel count is ours.
constexpr png_uint_32 kSideMax = kMaxSourcePixels < PNG_USER_WIDTH_MAX ? png_uint_32(kMaxSourcePixels)
                                                                       : png_uint_32(PNG_USER_WIDTH_MAX);

void OnPngError(png_structp png, png_const_charp message) {
  PngJob* job = static_cast<PngJob*>(png_get_error_ptr(png));
  std::snprintf(job->message, sizeof job->message, "%s", message ? message : "unknown error");
  png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

void ReadPngBytes(png_structp png, png_bytep out, png_size_t count) {
  PngJob* job = static_cast<PngJob*>(png_get_io_ptr(png));
  if (job->file) {
    if (count > job->file->Remaining() || job->file->Read(out, count) != count)
      png_error(png, "unexpected end of file");
    return;
  }
  if (count > job->size - job->pos) png_error(png, "unexpected end of file");
  if (count) std::memcpy(out, job->data + job->pos, count);
  job->pos += count;
}

// The 8-bit value libpng's png_set_scale_16 makes of a 16-bit sample.
int Scale16(unsigned v) { return int((v * 255u + 32895u) >> 16); }

// A grey or channel sample of the file's bit depth as an 8-bit value, the way the read transforms
// expand it.
int Sample8(unsigned v, int bitDepth) {
  switch (bitDepth) {
    case 1:
      return v ? 255 : 0;
    case 2:
      return int(v & 3) * 85;
    case 4:
      return int(v & 15) * 17;
    case 16:
      return Scale16(v);
    default:
      return int(v & 255);
  }
}

// Finds the single transparent colour, if the file has one.
void FindKeyColour(PngJob* job, int colorType, int bitDepth) {
  png_bytep alpha = nullptr;
  int count = 0;
  png_color_16p colour = nullptr;
  if (!png_get_tRNS(job->png, job->info, &alpha, &count, &colour)) return;
  if (colorType == PNG_COLOR_TYPE_PALETTE) {
    png_colorp palette = nullptr;
    int entries = 0;
    if (!png_get_PLTE(job->png, job->info, &palette, &entries) || !alpha) return;
    int clear = -1;
    for (int i = 0; i < count && i < entries; ++i) {
      if (alpha[i] == 255) continue;
      if (alpha[i] != 0 || clear >= 0) return;  // partly transparent, or a second clear entry
      clear = i;
    }
    if (clear < 0) return;
    job->keyed = true;
    job->key = RGBColor(palette[clear].red, palette[clear].green, palette[clear].blue);
  } else if (colour && colorType == PNG_COLOR_TYPE_GRAY) {
    int v = Sample8(colour->gray, bitDepth);
    job->keyed = true;
    job->key = RGBColor(v, v, v);
  } else if (colour && colorType == PNG_COLOR_TYPE_RGB) {
    job->keyed = true;
    job->key = RGBColor(Sample8(colour->red, bitDepth), Sample8(colour->green, bitDepth),
                        Sample8(colour->blue, bitDepth));
  }
}

// Stage 1: the header, the transparency and the read transforms.
bool ReadPngHeader(PngJob* job) {
  if (setjmp(png_jmpbuf(job->png))) return false;
  png_set_read_fn(job->png, job, ReadPngBytes);
  png_set_user_limits(job->png, kSideMax, kSideMax);
  png_set_chunk_malloc_max(job->png, kChunkBytesMax);
  png_set_chunk_cache_max(job->png, kChunkCacheMax);
  // Every chunk but IHDR, PLTE, tRNS, IDAT and IEND, known to libpng or not, is skipped unread.
  png_set_keep_unknown_chunks(job->png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_read_info(job->png, job->info);
  png_uint_32 width = 0, height = 0;
  int bitDepth = 0, colorType = 0, interlace = 0;
  png_get_IHDR(job->png, job->info, &width, &height, &bitDepth, &colorType, &interlace, nullptr, nullptr);
  FindKeyColour(job, colorType, bitDepth);
  // Each row is a filter byte and its packed samples; the passes of an interlaced picture together
  // hold no fewer samples.
  const uint64_t bits = uint64_t(width) * uint64_t(bitDepth) * png_get_channels(job->png, job->info);
  job->leastInflated = interlace == PNG_INTERLACE_NONE ? uint64_t(height) * (1 + (bits + 7) / 8)
                                                       : bits / 8 * uint64_t(height);
  // A 16-bit key is matched at 16 bits, before the samples are reduced: as alpha.
  if (job->keyed && bitDepth == 16) png_set_tRNS_to_alpha(job->png);
  if (bitDepth == 16) png_set_scale_16(job->png);
  if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(job->png);  // tRNS becomes alpha
  if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(job->png);
  if (!(colorType & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(job->png);
  png_set_bgr(job->png);
  if (!job->passRows) png_set_interlace_handling(job->png);
  png_read_update_info(job->png, job->info);
  job->width = width;
  job->height = height;
  job->interlaced = interlace != PNG_INTERLACE_NONE;
  job->bitDepth = bitDepth;
  job->channels = png_get_channels(job->png, job->info);
  if ((job->channels != 3 && job->channels != 4) || png_get_bit_depth(job->png, job->info) != 8 ||
      png_get_rowbytes(job->png, job->info) != size_t(width) * size_t(job->channels))
    png_error(job->png, "unsupported pixel layout");
  return true;
}

// BGRA pixels into BGR, composited on white.
void FlattenOnWhite(const uint8_t* s, uint8_t* d, uint32_t width) {
  for (uint32_t x = 0; x < width; ++x, s += 4, d += 3) {
    const int a = s[3];
    for (int c = 0; c < 3; ++c) d[c] = uint8_t((s[c] * a + 255 * (255 - a) + 127) / 255);
  }
}

bool IsKey(const uint8_t* bgr, TColor key) {
  return bgr[0] == GetBValue(key) && bgr[1] == GetGValue(key) && bgr[2] == GetRValue(key);
}

// BGRA pixels of a keyed image (alpha 0 or 255) into BGR keeping every colour. False when an opaque
// pixel has the key's colour: a keyed raster could not tell it from the clear ones.
bool FlattenKeyed(const uint8_t* s, uint8_t* d, uint32_t width, TColor key) {
  for (uint32_t x = 0; x < width; ++x, s += 4, d += 3) {
    if (s[3] != 0 && IsKey(s, key)) return false;
    d[0] = s[0], d[1] = s[1], d[2] = s[2];
  }
  return true;
}

// Row y of BGRA pixels into the raster's row y. A keyed image whose key turns out to be the colour of
// an opaque pixel too (a palette holding the clear entry's colour twice, a 16-bit key reducing to the
// colour of pixels near it) is put on white instead, by its alpha: up to row y, the key's colour
// marked exactly the clear pixels.
void FlattenRow(PngJob* job, const uint8_t* s, uint32_t y) {
  if (job->keyed && !FlattenKeyed(s, job->targets[y], job->width, job->key)) {
    job->keyed = false;
    for (uint32_t done = 0; done < y; ++done) {
      uint8_t* d = job->targets[done];
      for (uint32_t x = 0; x < job->width; ++x, d += 3)
        if (IsKey(d, job->key)) d[0] = d[1] = d[2] = 255;
    }
  }
  if (!job->keyed) FlattenOnWhite(s, job->targets[y], job->width);
}

// Stage 2: the pixels into job->rows, or row by row through job->scratch.
bool ReadPngPixels(PngJob* job) {
  if (setjmp(png_jmpbuf(job->png))) return false;
  if (job->rows) {
    png_read_image(job->png, job->rows);
    return true;
  }
  for (uint32_t y = 0; y < job->height; ++y) {
    png_read_row(job->png, job->scratch, nullptr);
    FlattenRow(job, job->scratch, y);
  }
  return true;
}

// count rows into out, each over the one before (channels bytes a pixel, a whole picture row), or
// decoded and dropped when out is null.
bool ReadPngRows(PngJob* job, png_bytep out, uint64_t count = 1) {
  if (setjmp(png_jmpbuf(job->png))) return false;
  for (uint64_t i = 0; i < count; ++i) png_read_row(job->png, out, nullptr);
  return true;
}

// Decodes and drops the rows from first on, every pass: for a file whose data cannot fill its
// picture, which fails where the data ends as reading the rows into the picture would.
bool SkipPngRows(PngJob* job, uint32_t first) {
  const uint64_t passes = job->interlaced ? PNG_INTERLACE_ADAM7_PASSES : 1;
  return ReadPngRows(job, nullptr, passes * job->height - first);
}

// The most bytes size bytes of zlib data inflate to: deflate's best is a 258-byte match in two bits.
uint64_t MostInflated(uint64_t size) { return size * 1032 + 1032; }

class PngJobGuard {
 public:
  explicit PngJobGuard(PngJob& job) : job_(job) {}
  ~PngJobGuard() {
    if (job_.png) png_destroy_read_struct(&job_.png, job_.info ? &job_.info : nullptr, nullptr);
  }

 private:
  PngJob& job_;
};

[[noreturn]] void RaisePngError(const char* reason) {
  // libpng's words for its own allocation failures.
  if (std::strstr(reason, "Out of memory") || std::strstr(reason, "Insufficient memory")) throw EOutOfResources();
  throw EInvalidGraphic(Format("PNG image is not valid (%s)", reason));
}

// BGRA rows into the raster's BGR rows (job->targets).
void FlattenAlpha(const std::vector<uint8_t>& bgra, PngJob* job) {
  for (uint32_t y = 0; y < job->height; ++y) FlattenRow(job, bgra.data() + size_t(y) * job->width * 4, y);
}

// skimp: a file too short to fill its picture is read into a scratch row only; should it all the
// same not fail there, it is read again in full.
// Makes libpng's reader for the job and reads the header; the job's guard releases them.
void StartPng(PngJob& job) {
  job.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &job, OnPngError, OnPngWarning);
  if (!job.png) throw EOutOfResources();
  job.info = png_create_info_struct(job.png);
  if (!job.info) throw EOutOfResources();
  if (!ReadPngHeader(&job)) RaisePngError(job.message);
}

void DecodePngBytes(const uint8_t* data, size_t size, TBitmap& out, bool skimp) {
  PngJob job{};
  job.data = data;
  job.size = size;
  PngJobGuard guard(job);
  StartPng(job);

  if (job.width > uint32_t(INT32_MAX) || job.height > uint32_t(INT32_MAX)) throw EOutOfResources();
  CheckSourceSize(job.width, job.height);
  const int width = int(job.width);
  if (skimp && MostInflated(size - job.pos) < job.leastInflated) {
    if (!SkipPngRows(&job, 0)) RaisePngError(job.message);
    return DecodePngBytes(data, size, out, false);
  }
  TBitmap image;
  image.Allocate(width, int(job.height), TPixelFormat::pf24bit);
  // An RGBA image is flattened row by row as it is read; only an interlaced one, whose rows come in
  // several passes, needs all of them at once, a buffer bound like a raster.
  const bool wholeRgba = job.channels == 4 && job.interlaced;
  std::vector<uint8_t> bgra;
  std::vector<png_bytep> rows;
  std::vector<png_bytep> targets;
  try {
    rows.resize(job.height);
    if (wholeRgba) {
      if (uint64_t(width) * 4 * job.height > kMaxRasterBytes) throw EOutOfResources();
      bgra.resize(size_t(width) * 4 * job.height);
      targets.resize(job.height);
      for (uint32_t y = 0; y < job.height; ++y) {
        rows[y] = bgra.data() + size_t(y) * size_t(width) * 4;
        targets[y] = image.Row(int(y));
      }
    } else if (job.channels == 4) {
      bgra.resize(size_t(width) * 4);
      for (uint32_t y = 0; y < job.height; ++y) rows[y] = image.Row(int(y));
    } else {
      for (uint32_t y = 0; y < job.height; ++y) rows[y] = image.Row(int(y));
    }
  } catch (const std::bad_alloc&) {
    throw EOutOfResources();
  }
  if (job.channels == 4 && !wholeRgba) {
    job.scratch = bgra.data();
    job.targets = rows.data();
  } else {
    job.rows = rows.data();
  }
  if (!ReadPngPixels(&job)) RaisePngError(job.message);

  if (wholeRgba) {
    job.targets = targets.data();
    FlattenAlpha(bgra, &job);
  }
  if (job.keyed) {
    image.SetTransparentColor(job.key);
    image.SetTransparent(true);
  }
  out.Swap(image);
  out.Changed();
}

// A row as the reader hands it out (channels bytes a pixel) into the BGR row out, which may be the
// same row when it is BGR already. A keyed picture's alpha is 0 for exactly its clear pixels and 255
// for the others: on white, its key is white and every other colour kept, as in the keyed raster.
void PutRowOnWhite(const PngJob& job, const uint8_t* s, uint8_t* out) {
  if (job.channels == 4) return FlattenOnWhite(s, out, job.width);
  if (s != out) std::memcpy(out, s, size_t(job.width) * 3);
  if (!job.keyed) return;
  for (uint32_t x = 0; x < job.width; ++x, out += 3)
    if (IsKey(out, job.key)) out[0] = out[1] = out[2] = 255;
}

// Rows straight from the file; the job reads through file_.
class TPngRows : public TSequentialRows {
 public:
  TPngRows(std::unique_ptr<TRowFile> file, const PngJob& job)
      : TSequentialRows(int(job.width), int(job.height)), file_(std::move(file)), job_(job) {
    job_.file = file_.get();
    png_set_read_fn(job_.png, &job_, ReadPngBytes);
    png_set_error_fn(job_.png, &job_, OnPngError, OnPngWarning);
    if (job_.channels == 4) scratch_.resize(size_t(job_.width) * 4);
    job_.scratch = scratch_.data();
  }
  ~TPngRows() override { png_destroy_read_struct(&job_.png, &job_.info, nullptr); }

  void Finish() override {
    Check();
    if (next_ >= job_.height) return;
    Fail(!SkipPngRows(&job_, next_));
    next_ = job_.height;
  }

 protected:
  void DecodeRow(int y, uint8_t* out) override {
    Check();
    if (job_.channels == 3) {
      Fail(!ReadPngRows(&job_, out));
      PutRowOnWhite(job_, out, out);
    } else {
      Fail(!ReadPngRows(&job_, job_.scratch));
      PutRowOnWhite(job_, job_.scratch, out);
    }
    next_ = uint32_t(y) + 1;
  }

 private:
  // After a failure the library is not called again: the same error is given.
  void Fail(bool failed) {
    if (!failed) return;
    failed_ = true;
    Check();
  }
  void Check() const {
    if (failed_) RaisePngError(job_.message);
  }

  std::unique_ptr<TRowFile> file_;
  PngJob job_;
  std::vector<uint8_t> scratch_;
  uint32_t next_ = 0;
  bool failed_ = false;
};

// Where each Adam7 pass's pixels lie: columns x0 + i * dx of the rows y0 + j * dy.
struct AdamPass {
  uint32_t x0, dx, y0, dy;
};
constexpr AdamPass kAdam7[PNG_INTERLACE_ADAM7_PASSES] = {{0, 8, 0, 8}, {4, 8, 0, 8}, {0, 4, 4, 8}, {2, 4, 0, 4},
                                                         {0, 2, 2, 4}, {1, 2, 0, 2}, {0, 1, 1, 2}};

// Memory of one pass reader's library state besides its rows: zlib's window and inflate state, the
// file's read block.
constexpr uint64_t kPassReaderBytes = (uint64_t(48) << 10) + (uint64_t(64) << 10);

// An interlaced picture's rows without holding its passes: one libpng reader a pass over the same
// file, each reading (and dropping) the passes before its own, then handing out its own pass's rows
// as the picture's rows come to need them. The pixels are libpng's own, transformed as the whole
// decoding transforms them, for every pixel is transformed alone; the data from the start to pass
// p's end is inflated once for each reader up to p, about twice the whole decoding's work in all.
class TPngPassRows : public TSequentialRows {
 public:
  TPngPassRows(const std::string& path, const PngJob& header)
      : TSequentialRows(int(header.width), int(header.height)), width_(header.width) {
    for (int p = 0; p < PNG_INTERLACE_ADAM7_PASSES; ++p) {
      Pass& pass = passes_[size_t(p)];
      const AdamPass& a = kAdam7[p];
      // Counted as libpng counts them: it skips a pass with no column or no row.
      pass.width = (header.width + a.dx - 1 - a.x0) / a.dx;
      pass.rows = (header.height + a.dy - 1 - a.y0) / a.dy;
      if (!pass.width || !pass.rows) continue;
      pass.file = std::make_unique<TRowFile>(path);
      pass.job.file = pass.file.get();
      pass.job.passRows = true;
      StartPng(pass.job);
      last_ = p;
    }
    job_ = &passes_[0].job;
    line_.resize(size_t(width_) * size_t(job_->channels));
    row_.resize(line_.size());
  }

  uint64_t HeldBytes() const override {
    // Each reader's libpng holds two rows of the widest pixels it makes on the way (a 16-bit RGBA
    // sample: 8 bytes), each a whole picture row wide.
    const uint64_t libRows = 2 * uint64_t(width_) * (job_->bitDepth == 16 ? 8 : 4);
    uint64_t held = line_.size() + row_.size();
    for (const Pass& pass : passes_)
      if (pass.file) held += libRows + kPassReaderBytes;
    return held;
  }

  void Finish() override {
    Check();
    // The last pass's reader reads all the data, to its end as the whole decoding does.
    Pass& pass = passes_[size_t(last_)];
    Start(last_);
    Fail(!ReadPngRows(&pass.job, nullptr, pass.rows - pass.next), pass.job);
    pass.next = pass.rows;
  }

 protected:
  void DecodeRow(int row, uint8_t* out) override {
    Check();
    const uint32_t y = uint32_t(row);
    const size_t channels = size_t(job_->channels);
    // Each pixel is in exactly one pass: the passes through this row fill it.
    for (int p = 0; p < PNG_INTERLACE_ADAM7_PASSES; ++p) {
      Pass& pass = passes_[size_t(p)];
      const AdamPass& a = kAdam7[p];
      if (!pass.file || y < a.y0 || (y - a.y0) % a.dy) continue;
      Start(p);
      Fail(!ReadPngRows(&pass.job, row_.data()), pass.job);
      ++pass.next;
      uint8_t* d = line_.data() + a.x0 * channels;
      if (channels == 3)
        Spread<3>(row_.data(), d, pass.width, a.dx);
      else
        Spread<4>(row_.data(), d, pass.width, a.dx);
    }
    PutRowOnWhite(*job_, line_.data(), out);
  }

 private:
  struct Pass {
    std::unique_ptr<TRowFile> file;  // null for a pass libpng skips
    PngJob job{};
    uint32_t width = 0, rows = 0;
    uint32_t next = 0;     // the pass's next row to hand out
    bool started = false;  // the passes before read
    ~Pass() {
      if (job.png) png_destroy_read_struct(&job.png, &job.info, nullptr);
    }
  };

  // A pass row's count pixels to every step-th pixel from d.
  template <size_t kChannels>
  static void Spread(const uint8_t* s, uint8_t* d, uint32_t count, uint32_t step) {
    for (uint32_t i = 0; i < count; ++i, s += kChannels, d += step * kChannels) std::memcpy(d, s, kChannels);
  }

  // Reads through the passes before p with p's reader.
  void Start(int p) {
    Pass& pass = passes_[size_t(p)];
    if (pass.started) return;
    uint64_t before = 0;
    for (int q = 0; q < p; ++q)
      if (passes_[size_t(q)].file) before += passes_[size_t(q)].rows;
    Fail(!ReadPngRows(&pass.job, nullptr, before), pass.job);
    pass.started = true;
  }
  // After a failure the library is not called again: the same error is given.
  void Fail(bool failed, const PngJob& job) {
    if (!failed) return;
    std::snprintf(message_, sizeof message_, "%s", job.message);
    failed_ = true;
    Check();
  }
  void Check() const {
    if (failed_) RaisePngError(message_);
  }

  uint32_t width_;
  Pass passes_[PNG_INTERLACE_ADAM7_PASSES];
  const PngJob* job_ = nullptr;  // the picture's layout, as every reader has it
  int last_ = 0;  // the last pass libpng reads
  std::vector<uint8_t> line_;
  // A pass's row as libpng copies it out, for every reader: a whole picture row's bytes, the pass's
  // pixels first.
  std::vector<uint8_t> row_;
  char message_[sizeof(PngJob::message)] = {};
  bool failed_ = false;
};

}  // namespace

void DecodePng(const uint8_t* data, size_t size, TBitmap& out) { DecodePngBytes(data, size, out, true); }

std::unique_ptr<TPictureRows> OpenPngRows(const std::string& path) { return OpenPngRows(path, kPngWholeHeldMax); }

std::unique_ptr<TPictureRows> OpenPngRows(const std::string& path, uint64_t wholeHeldMax) {
  auto file = std::make_unique<TRowFile>(path);
  PngJob job{};
  job.file = file.get();
  PngJobGuard guard(job);
  StartPng(job);
  if (job.width > uint32_t(INT32_MAX) || job.height > uint32_t(INT32_MAX)) throw EOutOfResources();
  if (job.interlaced) {
    const uint64_t pixels = uint64_t(job.width) * job.height;
    if (file->Size() + pixels * 3 + (job.channels == 4 ? pixels * 4 : 0) <= wholeHeldMax) return nullptr;
    CheckSourceSize(job.width, job.height);
    try {
      return std::make_unique<TPngPassRows>(path, job);
    } catch (const std::bad_alloc&) {
      throw EOutOfResources();
    }
  }
  CheckSourceSize(job.width, job.height);
  std::unique_ptr<TPngRows> rows;
  try {
    rows = std::make_unique<TPngRows>(std::move(file), job);
  } catch (const std::bad_alloc&) {
    throw EOutOfResources();
  }
  job.png = nullptr;  // the rows own the library's structures now
  job.info = nullptr;
  return rows;
}
