#include "formats/jpeg/jpeg_image.h"

#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <algorithm>
#include <condition_variable>
#include <exception>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

// After <cstdio>, which jpeglib.h needs.
#include <jerror.h>
#include <jpeglib.h>

#include "base/errors.h"
#include "base/fileio.h"
#include "base/parallel.h"
#include "formats/jpeg/jpeg_eighth_rows.h"
#include "formats/jpeg/orientation.h"
#include "formats/source_picture.h"

// libjpeg reports fatal errors by calling error_exit, which must not return. It jumps back to the
// setjmp of the stage that called the library; those stage functions hold no C++ objects, so nothing
// is skipped that needs a destructor. Everything that can throw runs between the stages.

namespace {

struct JpegErrorManager {
  jpeg_error_mgr pub;
  jmp_buf jump;
  int code;
};

// Reads the file a block at a time from a descriptor, as libjpeg's memory source reads a buffer:
// the same bytes, the same end (a warning, then an end-of-image marker).
struct JpegFileSource {
  jpeg_source_mgr pub;
  int fd;
  uint64_t offset;  // of the next block: two decoders may read the same descriptor
  std::vector<uint8_t> block;
};

struct JpegJob {
  jpeg_decompress_struct cinfo;
  JpegErrorManager err;
  const uint8_t* data;
  size_t size;
  JpegFileSource* file;  // read from here instead of data when set
  JSAMPROW* rows;      // one pointer per output row (the raster's rows)
  uint8_t* cmyk;       // a scratch row for CMYK files, otherwise null
  uint8_t greys[256];  // the grey levels of a quantized greyscale file
  int greyCount;
  int eighths;  // the output scale, eighths of full size; 0 is full size
};

void OnJpegError(j_common_ptr cinfo) {
  JpegErrorManager* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
  err->code = cinfo->err->msg_code;
  longjmp(err->jump, 1);
}

// Warnings are ignored except the end of the data, the file's or an end marker met inside the
// picture's data: the library would fill the missing rows with grey and call the picture good.
void OnJpegMessage(j_common_ptr cinfo, int level) {
  if (level >= 0) return;
  const int code = cinfo->err->msg_code;
  if (code == JWRN_JPEG_EOF) OnJpegError(cinfo);
  if (code == JWRN_HIT_MARKER && cinfo->is_decompressor &&
      reinterpret_cast<j_decompress_ptr>(cinfo)->unread_marker == JPEG_EOI)
    OnJpegError(cinfo);
}

bool IsCmyk(J_COLOR_SPACE space) { return space == JCS_CMYK || space == JCS_YCCK; }

const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

void InitFileSource(j_decompress_ptr) {}
void TermFileSource(j_decompress_ptr) {}

boolean FillFromFile(j_decompress_ptr cinfo) {
  JpegFileSource* src = reinterpret_cast<JpegFileSource*>(cinfo->src);
  ssize_t n;
  do {
    n = ::pread(src->fd, src->block.data(), src->block.size(), off_t(src->offset));
  } while (n < 0 && errno == EINTR);
  if (n > 0) src->offset += uint64_t(n);
  if (n <= 0) {  // a read error ends the data as the end of the file does
    WARNMS(cinfo, JWRN_JPEG_EOF);
    src->pub.next_input_byte = kEndOfImage;
    src->pub.bytes_in_buffer = 2;
    return TRUE;
  }
  src->pub.next_input_byte = src->block.data();
  src->pub.bytes_in_buffer = size_t(n);
  return TRUE;
}

void SkipInFile(j_decompress_ptr cinfo, long count) {
  jpeg_source_mgr* src = cinfo->src;
  if (count <= 0) return;
  while (count > long(src->bytes_in_buffer)) {
    count -= long(src->bytes_in_buffer);
    src->bytes_in_buffer = 0;
    FillFromFile(cinfo);
  }
  src->next_input_byte += count;
  src->bytes_in_buffer -= size_t(count);
}

// Stage 1: the header and the output parameters.
bool ReadJpegHeader(JpegJob* job) {
  if (setjmp(job->err.jump)) return false;
  jpeg_create_decompress(&job->cinfo);
  // The decoder's own buffers (whole-image coefficients of progressive files) count toward the same
  // limit as rasters; past it the library stops instead of allocating.
  job->cinfo.mem->max_memory_to_use = long(kMaxRasterBytes);
  if (job->file) {
    JpegFileSource* src = job->file;
    src->pub.init_source = InitFileSource;
    src->pub.fill_input_buffer = FillFromFile;
    src->pub.skip_input_data = SkipInFile;
    src->pub.resync_to_restart = jpeg_resync_to_restart;
    src->pub.term_source = TermFileSource;
    src->pub.bytes_in_buffer = 0;
    src->pub.next_input_byte = nullptr;
    job->cinfo.src = &src->pub;
  } else {
    jpeg_mem_src(&job->cinfo, job->data, static_cast<unsigned long>(job->size));
  }
  jpeg_read_header(&job->cinfo, TRUE);
  j_decompress_ptr cinfo = &job->cinfo;
  const bool scaled = job->eighths > 0 && job->eighths < 8;
  cinfo->scale_num = scaled ? unsigned(job->eighths) : 1;
  cinfo->scale_denom = scaled ? 8 : 1;
  cinfo->dct_method = JDCT_ISLOW;
  cinfo->do_fancy_upsampling = TRUE;
  if (cinfo->jpeg_color_space == JCS_GRAYSCALE) {
    cinfo->out_color_space = JCS_GRAYSCALE;
    cinfo->quantize_colors = TRUE;
    cinfo->desired_number_of_colors = 236;
    cinfo->dither_mode = JDITHER_FS;
    cinfo->two_pass_quantize = FALSE;
  } else if (IsCmyk(cinfo->jpeg_color_space)) {
    cinfo->out_color_space = JCS_CMYK;
  } else {
    cinfo->out_color_space = JCS_EXT_BGR;
  }
  jpeg_calc_output_dimensions(cinfo);
  return true;
}

// CMYK to blue, green, red. Adobe's files store the inks inverted (255 = no ink).
void CmykToBgr(const uint8_t* src, uint8_t* dst, int width, bool inverted) {
  for (int x = 0; x < width; ++x, src += 4, dst += 3) {
    int c = src[0], m = src[1], y = src[2], k = src[3];
    if (!inverted) {
      c = 255 - c;
      m = 255 - m;
      y = 255 - y;
      k = 255 - k;
    }
    dst[0] = uint8_t((y * k + 127) / 255);
    dst[1] = uint8_t((m * k + 127) / 255);
    dst[2] = uint8_t((c * k + 127) / 255);
  }
}

// Stage 2: the pixels, into job->rows.
bool DecompressJpeg(JpegJob* job) {
  if (setjmp(job->err.jump)) return false;
  j_decompress_ptr cinfo = &job->cinfo;
  jpeg_start_decompress(cinfo);
  if (cinfo->quantize_colors) {  // the colour map is freed with the decoder's image memory
    job->greyCount = cinfo->actual_number_of_colors;
    for (int i = 0; i < job->greyCount && i < 256; ++i) job->greys[i] = cinfo->colormap[0][i];
  }
  while (cinfo->output_scanline < cinfo->output_height) {
    JDIMENSION y = cinfo->output_scanline;
    JDIMENSION got;
    if (job->cmyk) {
      JSAMPROW scratch = job->cmyk;
      got = jpeg_read_scanlines(cinfo, &scratch, 1);
      if (got == 1) CmykToBgr(job->cmyk, job->rows[y], int(cinfo->output_width), cinfo->saw_Adobe_marker);
    } else {
      got = jpeg_read_scanlines(cinfo, job->rows + y, cinfo->output_height - y);
    }
    if (got == 0) {  // only a suspending source stops early; memory never does
      job->err.code = JWRN_JPEG_EOF;
      return false;
    }
  }
  jpeg_finish_decompress(cinfo);
  return true;
}

class JpegJobGuard {
 public:
  explicit JpegJobGuard(JpegJob& job) : job_(job) {}
  ~JpegJobGuard() { jpeg_destroy_decompress(&job_.cinfo); }  // safe also before creation (mem null)

 private:
  JpegJob& job_;
};

[[noreturn]] void RaiseJpegError(int code) {
  if (code == JERR_OUT_OF_MEMORY || code == JERR_NO_BACKING_STORE) throw EOutOfResources();
  throw EInvalidGraphic(Format("JPEG error #%d", code));
}

// What the decoder keeps of the whole picture before giving a row, known from the header: a file of
// several scans (progressive, or its components in scans of their own) has every block's
// coefficients held at once, whatever the output scale (the library's whole-image buffers, each
// component's blocks rounded up to its sampling factors).
uint64_t CoefficientBytes(const jpeg_decompress_struct& c) {
  if (!c.progressive_mode && c.comps_in_scan >= c.num_components) return 0;
  uint64_t total = 0;
  for (int i = 0; i < c.num_components; ++i) {
    const jpeg_component_info& comp = c.comp_info[i];
    const auto roundUp = [](uint64_t n, int factor) {
      return factor > 0 ? (n + uint64_t(factor) - 1) / uint64_t(factor) * uint64_t(factor) : n;
    };
    total += roundUp(comp.width_in_blocks, comp.h_samp_factor) * roundUp(comp.height_in_blocks, comp.v_samp_factor) *
             DCTSIZE2 * sizeof(JCOEF);
  }
  return total;
}

// Refused before a coefficient is decoded, not once the library has taken the memory.
void CheckCoefficients(const jpeg_decompress_struct& c) {
  if (CoefficientBytes(c) > kMaxJpegCoefficientBytes) throw EOutOfResources();
}

}  // namespace

void DecodeJpeg(const uint8_t* data, size_t size, TBitmap& out) { DecodeJpegScaled(data, size, 8, out); }

void DecodeJpegScaled(const uint8_t* data, size_t size, int eighths, TBitmap& out) {
  JpegJob job{};
  job.eighths = eighths;
  job.cinfo.err = jpeg_std_error(&job.err.pub);
  job.err.pub.error_exit = OnJpegError;
  job.err.pub.emit_message = OnJpegMessage;
  job.data = data;
  job.size = size;
  JpegJobGuard guard(job);
  if (!ReadJpegHeader(&job)) RaiseJpegError(job.err.code);

  const j_decompress_ptr cinfo = &job.cinfo;
  const bool grey = cinfo->out_color_space == JCS_GRAYSCALE;
  const int width = int(cinfo->output_width);
  const int height = int(cinfo->output_height);
  CheckSourceSize(int64_t(cinfo->output_width), int64_t(cinfo->output_height));
  CheckCoefficients(*cinfo);
  TBitmap image;
  image.Allocate(width, height, grey ? TPixelFormat::pf8bit : TPixelFormat::pf24bit);
  std::vector<JSAMPROW> rows(static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) rows[size_t(y)] = image.Row(y);
  std::vector<uint8_t> cmyk;
  if (cinfo->out_color_space == JCS_CMYK) {
    cmyk.resize(size_t(width) * 4);
    job.cmyk = cmyk.data();
  }
  job.rows = rows.data();
  if (!DecompressJpeg(&job)) RaiseJpegError(job.err.code);

  if (grey) {
    std::vector<TPaletteEntry>& palette = image.Palette();
    palette.resize(size_t(job.greyCount));
    for (int i = 0; i < job.greyCount; ++i)
      palette[size_t(i)] = TPaletteEntry{job.greys[i], job.greys[i], job.greys[i], 0};
  }
  out.Swap(image);
  out.Changed();
}

// ---- Row by row -----------------------------------------------------------------------------------

namespace {

// Rows kept for a step back: the resampler may ask again for the row before a run it filters.
constexpr int kKeptRows = 8;

// Stage 2 split up: the start, one row, the end.
bool StartRows(JpegJob* job) {
  if (setjmp(job->err.jump)) return false;
  jpeg_start_decompress(&job->cinfo);
  return true;
}

bool ReadOneRow(JpegJob* job, JSAMPROW row) {
  if (setjmp(job->err.jump)) return false;
  if (jpeg_read_scanlines(&job->cinfo, &row, 1) != 1) {
    job->err.code = JWRN_JPEG_EOF;
    return false;
  }
  return true;
}

// Entropy decoding only, about a third of the cost of decoding the rows.
bool SkipRows(JpegJob* job, int count) {
  if (setjmp(job->err.jump)) return false;
  if (jpeg_skip_scanlines(&job->cinfo, JDIMENSION(count)) != JDIMENSION(count)) {
    job->err.code = JWRN_JPEG_EOF;
    return false;
  }
  return true;
}

void SetErrorHandlers(JpegJob* job) {
  job->cinfo.err = jpeg_std_error(&job->err.pub);
  job->err.pub.error_exit = OnJpegError;
  job->err.pub.emit_message = OnJpegMessage;
}

// The output size at the scale set in job->cinfo.
bool CalcDimensions(JpegJob* job) {
  if (setjmp(job->err.jump)) return false;
  jpeg_calc_output_dimensions(&job->cinfo);
  return true;
}

bool FinishRows(JpegJob* job) {
  if (setjmp(job->err.jump)) return false;
  jpeg_finish_decompress(&job->cinfo);
  return true;
}

}  // namespace

struct TJpegRows::Job {
  JpegJob job{};
  size_t rowBytes = 0;
  int height = 0;
  int fullWidth = 0, fullHeight = 0;
  // Rows are decoded on a thread of their own, up to kAhead rows ahead of the reader, so decoding
  // and the reader's filtering run side by side. Without a core to spare (or a thread to be had)
  // the reader's thread decodes each row as it asks for it.
  static constexpr int kAhead = 64;
  static constexpr int kBatch = 16;  // rows decoded, or rows let go by the reader, per hand-over
  std::vector<uint8_t> rows;  // kAhead + kKeptRows rows, row y in slot y % (kAhead + kKeptRows)
  std::mutex lock;
  std::condition_variable changed;
  int decoded = 0;     // rows decoded so far
  int wanted = 0;      // the lowest row the reader may still ask for
  bool started = false;   // StartRows has been called
  bool failed = false;
  bool finished = false;  // every row decoded and the end of the data checked
  bool stop = false;
  std::exception_ptr error;  // a failure other than the data's (lack of memory), for the reader
  bool begun = false;  // Begin has run
  TCoreLease core;
  bool threaded = false;
  std::thread worker;
  // Read a block at a time by the decoders, when opened from a file.
  JpegFileSource file{};

  // Split decoding, for a sequential file with one core to spare: the reader's thread decodes
  // rows [0, split) as it asks for them, while the thread's own decoder skips those rows (entropy
  // decoding only) and decodes [split, height) into tail. The picture decodes in about two thirds
  // of the time one decoder takes, at the cost of holding the tail's rows.
  static constexpr int kMinSplitRows = 64;
  static constexpr uint64_t kMaxTailBytes = uint64_t(64) << 20;
  int split = 0;  // 0: not split
  JpegJob tailJob{};
  JpegFileSource tailFile{};
  uint8_t* tail = nullptr;  // uninitialised: the thread's first writes take its pages, not the reader's
  size_t tailBytes = 0;
  int tailDecoded = 0;  // rows of tail decoded so far
  bool tailFailed = false;
  bool tailFinished = false;
  std::exception_ptr tailError;

  uint8_t* TailRow(int y) { return tail + size_t(y - split) * rowBytes; }

  void DecodeTailRows() {
    bool ok = ReadJpegHeader(&tailJob) && StartRows(&tailJob) && SkipRows(&tailJob, split);
    for (int y = split; ok && y < height; ++y) {
      ok = ReadOneRow(&tailJob, TailRow(y));
      if (ok && (y + 1) % kBatch != 0 && y + 1 != height) continue;
      std::lock_guard<std::mutex> hold(lock);
      if (stop) return;
      if (ok) tailDecoded = y + 1 - split;
      changed.notify_all();
    }
    if (ok) ok = FinishRows(&tailJob);
    std::lock_guard<std::mutex> hold(lock);
    tailFailed = !ok;
    tailFinished = ok;
    changed.notify_all();
  }

  [[noreturn]] void RaiseTail() const {
    if (tailError) std::rethrow_exception(tailError);
    RaiseJpegError(tailJob.err.code);
  }

  // The rows a split would hold, 0 when the file is not split.
  uint64_t SplitTailBytes() const {
    if (job.cinfo.progressive_mode || job.cinfo.buffered_image || height < kMinSplitRows) return 0;
    // Halves: the thread's skipping about balances the reader's start and filtering (measured).
    const uint64_t bytes = uint64_t(height - height / 2) * rowBytes;
    return bytes > kMaxTailBytes ? 0 : bytes;
  }

  // Sets up the split when it pays and memory allows; false leaves the job as it was.
  bool PrepareSplit() {
    if (SplitTailBytes() == 0) return false;
    const int at = height / 2;
    try {
      if (job.file) tailFile.block.resize(file.block.size());
      tail = TPixelAllocator().allocate(size_t(height - at) * rowBytes);
    } catch (const std::bad_alloc&) {
      return false;
    }
    tailBytes = size_t(height - at) * rowBytes;
    split = at;
    SetErrorHandlers(&tailJob);
    tailJob.eighths = job.eighths;
    if (job.file) {
      tailFile.fd = file.fd;
      tailJob.file = &tailFile;
    } else {
      tailJob.data = job.data;
      tailJob.size = job.size;
    }
    return true;
  }

  int Slots() const { return kAhead + kKeptRows; }
  uint8_t* Slot(int y) { return rows.data() + size_t(y % Slots()) * rowBytes; }

  // The thread's body. Nothing leaves the thread: a failure is kept for the reader, who throws it.
  void RunDecoder(void (Job::*decode)(), std::exception_ptr& failure, bool& hasFailed) noexcept {
    try {
      (this->*decode)();
    } catch (...) {
      std::exception_ptr e = CurrentError();
      std::lock_guard<std::mutex> hold(lock);
      failure = e;
      hasFailed = true;
      changed.notify_all();
    }
  }

  // The decoding thread takes a core from the process's budget; a thread that cannot be had only
  // costs speed.
  void Begin() {
    begun = true;
    core = TCoreLease(1);
    if (core.Count() > 0) {
      const bool splitting = PrepareSplit();
      try {
        if (splitting) {
          worker = std::thread([this] { RunDecoder(&Job::DecodeTailRows, tailError, tailFailed); });
        } else {
          worker = std::thread([this] { RunDecoder(&Job::DecodeRows, error, failed); });
          threaded = true;
        }
      } catch (const std::system_error&) {
        split = 0;
      }
    }
    if (!threaded && split == 0) core = TCoreLease();
  }

  void DecodeRows() {
    bool ok = StartRows(&job);
    for (int y = 0; ok && y < height; ++y) {
      {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [&] { return stop || y - wanted < Slots(); });
        if (stop) return;
      }
      ok = ReadOneRow(&job, Slot(y));
      // Rows are handed over in batches: a reader woken for every row would spend more time
      // switching threads than filtering.
      if (ok && (y + 1) % kBatch != 0 && y + 1 != height) continue;
      std::lock_guard<std::mutex> hold(lock);
      if (ok) decoded = y + 1;
      changed.notify_all();
    }
    if (ok) ok = FinishRows(&job);
    std::lock_guard<std::mutex> hold(lock);
    failed = !ok;
    finished = ok;
    changed.notify_all();
  }

  // On the reader's thread, when there is no decoding thread: rows up to y (to the end and the
  // end of the data when y is height).
  void DecodeInline(int y) {
    if (failed || finished) return;
    if (!started) {
      started = true;
      if (!StartRows(&job)) {
        failed = true;
        return;
      }
    }
    while (decoded <= y && decoded < height) {
      if (!ReadOneRow(&job, Slot(decoded))) {
        failed = true;
        return;
      }
      ++decoded;
    }
    if (y >= height) {
      finished = FinishRows(&job);
      failed = !finished;
    }
  }

  [[noreturn]] void Raise() const {
    if (error) std::rethrow_exception(error);
    RaiseJpegError(job.err.code);
  }

  ~Job() {
    if (worker.joinable()) {
      {
        std::lock_guard<std::mutex> hold(lock);
        stop = true;
      }
      changed.notify_all();
      worker.join();
    }
    jpeg_destroy_decompress(&job.cinfo);
    jpeg_destroy_decompress(&tailJob.cinfo);
    if (tail) TPixelAllocator().deallocate(tail, tailBytes);
    if (job.file) ::close(file.fd);
  }
};

std::unique_ptr<TJpegRows> TJpegRows::Open(std::vector<uint8_t> bytes, const TScaleFor& scaleFor) {
  std::unique_ptr<TJpegRows> r(new TJpegRows());
  r->bytes_ = std::move(bytes);
  r->job_ = std::make_unique<Job>();
  r->job_->job.data = r->bytes_.data();
  r->job_->job.size = r->bytes_.size();
  return Start(std::move(r), scaleFor);
}

std::unique_ptr<TJpegRows> TJpegRows::OpenFile(const std::string& path, const TScaleFor& scaleFor) {
  constexpr size_t kBlock = size_t(1) << 16;
  uint64_t size = 0;
  const int fd = OpenRegularFile(path, kMaxFileBytes, &size);
  // An empty file fails as the memory reader fails on it.
  if (size == 0) {
    ::close(fd);
    return Open(ReadWholeFile(path), scaleFor);
  }
  std::unique_ptr<TJpegRows> r(new TJpegRows());
  try {
    r->job_ = std::make_unique<Job>();
    r->job_->file.block.resize(kBlock);
  } catch (const std::bad_alloc&) {
    ::close(fd);
    throw EOutOfResources();
  }
  Job& j = *r->job_;
  j.file.fd = fd;
  j.job.file = &j.file;
  return Start(std::move(r), scaleFor);
}

std::unique_ptr<TJpegRows> TJpegRows::Start(std::unique_ptr<TJpegRows> r, const TScaleFor& scaleFor) {
  JpegJob& job = r->job_->job;
  SetErrorHandlers(&job);
  if (!ReadJpegHeader(&job)) RaiseJpegError(job.err.code);
  if (job.cinfo.out_color_space != JCS_EXT_BGR) return nullptr;
  const int fullWidth = int(job.cinfo.output_width), fullHeight = int(job.cinfo.output_height);
  // DecodeJpeg's refusals of the full-size picture, in its order: the source limit, the raster it
  // would allocate, the coefficients it would keep. A reduced scale fails on the same files.
  CheckSourceSize(int64_t(job.cinfo.output_width), int64_t(job.cinfo.output_height));
  if (fullWidth < 0 || fullHeight < 0 || RowLength(fullWidth, 24) * uint64_t(fullHeight) > kMaxRasterBytes)
    throw EOutOfResources();
  CheckCoefficients(job.cinfo);
  if (scaleFor) {
    const int eighths = std::clamp(scaleFor(fullWidth, fullHeight), 1, 8);
    if (eighths < 8) {
      job.eighths = eighths;
      job.cinfo.scale_num = unsigned(eighths);
      job.cinfo.scale_denom = 8;
      if (!CalcDimensions(&job)) RaiseJpegError(job.err.code);
    }
  }
  const int width = int(job.cinfo.output_width), height = int(job.cinfo.output_height);
  Job& j = *r->job_;
  j.fullWidth = fullWidth;
  j.fullHeight = fullHeight;
  j.rowBytes = size_t(width) * 3;
  j.height = height;
  try {
    j.rows.resize(j.rowBytes * size_t(j.Slots()));
  } catch (const std::bad_alloc&) {
    throw EOutOfResources();
  }
  return r;
}

TJpegRows::~TJpegRows() = default;

void TJpegRows::Begin() {
  if (!job_->begun) job_->Begin();
}

int TJpegRows::Width() const { return int(job_->job.cinfo.output_width); }
int TJpegRows::Height() const { return job_->height; }
int TJpegRows::FullWidth() const { return job_->fullWidth; }
int TJpegRows::FullHeight() const { return job_->fullHeight; }
int TJpegRows::Scale() const { return job_->job.eighths > 0 ? job_->job.eighths : 8; }

uint64_t TJpegRows::HeldBytes() const {
  // The split is only known once decoding begins: its rows are counted as if it were made.
  return CoefficientBytes(job_->job.cinfo) + job_->SplitTailBytes();
}

void TJpegRows::ReadRow(int y, uint8_t* out) const {
  Job& j = *job_;
  if (!j.begun) j.Begin();
  if (j.split > 0 && y >= j.split) {
    if (y < j.wanted) throw EInvalidGraphic("JPEG rows asked for out of order");
    // The rows before the split fail first, as they would in one pass.
    if (j.decoded < j.split) {
      j.DecodeInline(j.split - 1);
      if (j.decoded < j.split) j.Raise();
    }
    std::unique_lock<std::mutex> hold(j.lock);
    j.changed.wait(hold, [&] { return j.tailDecoded > y - j.split || j.tailFailed; });
    if (j.tailDecoded <= y - j.split) j.RaiseTail();
    std::memcpy(out, j.TailRow(y), j.rowBytes);
    j.wanted = std::max(j.wanted, y - kKeptRows);
    return;
  }
  if (!j.threaded) {
    if (y < j.wanted) throw EInvalidGraphic("JPEG rows asked for out of order");
    j.DecodeInline(y);
    if (j.decoded <= y) j.Raise();
    std::memcpy(out, j.Slot(y), j.rowBytes);
    j.wanted = std::max(j.wanted, y - kKeptRows);
    return;
  }
  std::unique_lock<std::mutex> hold(j.lock);
  if (y < j.wanted) throw EInvalidGraphic("JPEG rows asked for out of order");
  j.changed.wait(hold, [&] { return j.decoded > y || j.failed; });
  if (j.decoded <= y) j.Raise();
  std::memcpy(out, j.Slot(y), j.rowBytes);
  const int keep = std::max(0, y - kKeptRows);
  if (keep >= j.wanted + Job::kBatch || (keep > j.wanted && y + 1 == j.height)) {
    j.wanted = keep;
    j.changed.notify_all();
  }
}

void TJpegRows::Finish() {
  Job& j = *job_;
  if (!j.begun) j.Begin();
  if (j.split > 0) {
    j.DecodeInline(j.split - 1);  // rows never asked for
    if (j.decoded < j.split) j.Raise();
    std::unique_lock<std::mutex> hold(j.lock);
    j.changed.wait(hold, [&] { return j.tailFinished || j.tailFailed; });
    if (j.tailFailed) j.RaiseTail();
    return;
  }
  if (!j.threaded) {
    j.DecodeInline(j.height);
    if (j.failed) j.Raise();
    return;
  }
  std::unique_lock<std::mutex> hold(j.lock);
  // Rows never asked for are decoded all the same: the reader no longer needs any of them.
  j.wanted = j.height;
  j.changed.notify_all();
  j.changed.wait(hold, [&] { return j.finished || j.failed; });
  if (j.failed) j.Raise();
}

bool ReduceJpegFile(const std::string& path, const std::function<void(int width, int height, int* w, int* h)>& sizeFor,
                    uint8_t filter, float radius, TBitmap& target) {
  if (!IsJpegSource(path)) return false;
  std::unique_ptr<TJpegRows> rows = AboutFile(path, [&] { return TJpegRows::OpenFile(path); });
  if (!rows) return false;
  int w = 0, h = 0;
  sizeFor(rows->Width(), rows->Height(), &w, &h);
  if (w == rows->Width() && h == rows->Height()) return false;
  // Sizes the resampler refuses fail only after the whole picture has been decoded, so a broken
  // file reports its own error first: those take the whole-picture path.
  if (w <= 0 || h <= 0 || RowLength(w, 24) * uint64_t(std::max(h, rows->Height())) > kMaxRasterBytes) return false;
  rows->Begin();  // decoding runs while the target and the filters are set up
  TBitmap reduced;
  reduced.Allocate(w, h, TPixelFormat::pf24bit);
  AboutFile(path, [&] {
    ResampleRowsInto(filter, radius, *rows, reduced, 1);
    rows->Finish();
  });
  target = std::move(reduced);
  return true;
}

int JpegScaleFor(int width, int height, int targetWidth, int targetHeight) {
  for (int eighths = 1; eighths < 8; eighths *= 2) {
    // libjpeg's size at eighths / 8, rounded up.
    const int64_t w = (int64_t(width) * eighths + 7) / 8, h = (int64_t(height) * eighths + 7) / 8;
    if (w >= int64_t(targetWidth) * kJpegScaleGap && h >= int64_t(targetHeight) * kJpegScaleGap) return eighths;
  }
  return 8;
}

std::unique_ptr<TPictureRows> OpenJpegRows(const std::string& path, const TRowsRequest& request) {
  if (!IsJpegSource(path)) return nullptr;
  const int orientation = request.orient ? ReadJpegFileOrientation(path) : int(kOrientNormal);
  // The whole-picture path turns the full-size picture before resampling it; the rows can only be
  // resampled, then turned, which is not the same to the last bit.
  if (!request.targetFor && orientation != kOrientNormal) return nullptr;
  TJpegRows::TScaleFor scaleFor;
  if (request.targetFor) {
    scaleFor = [&](int width, int height) {
      const bool swap = orientation >= kOrientTranspose;
      int w = 0, h = 0;
      request.targetFor(swap ? height : width, swap ? width : height, &w, &h);
      if (w <= 0 || h <= 0) return 8;  // nothing to show: the cell is left empty at any scale
      return swap ? JpegScaleFor(height, width, w, h) : JpegScaleFor(width, height, w, h);
    };
  }
  std::unique_ptr<TJpegRows> rows = TJpegRows::OpenFile(path, scaleFor);
  if (rows) rows->SetOrientation(orientation);
  // At an eighth, only the blocks' first terms count: a plain file is read much faster for that.
  if (rows && request.targetFor && rows->Scale() == 1) return OpenJpegEighthRows(path, std::move(rows));
  return rows;
}
