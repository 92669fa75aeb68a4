#include "formats/jpeg/jpeg_writer.h"

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include <csetjmp>
#include <cstdio>
#include <exception>
#include <vector>

#ifndef JCS_EXTENSIONS
#error "libjpeg-turbo's colour space extensions (JCS_EXT_BGR) are required"
#endif

namespace {

// libjpeg's output goes on to the sink, which gathers it for the file: a small block, quickly in
// cache, serves as well as a large one that costs a page fault every 4 KB.
constexpr size_t kOutputBuffer = size_t(64) << 10;
constexpr int kRowsPerCall = 16;

// Everything libjpeg touches lives here, outside the frame that calls setjmp, so a longjmp out of
// libjpeg skips no destructor.
struct TJpegJob {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr errorManager;
  jpeg_destination_mgr destination;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  const TBitmap* picture;
  int quality;
  TByteSink* sink;
  uint8_t* buffer;
  std::exception_ptr sinkError;  // the sink's exception, rethrown once libjpeg is left
};

TJpegJob* JobOf(j_common_ptr cinfo) { return static_cast<TJpegJob*>(cinfo->client_data); }

[[noreturn]] void OnError(j_common_ptr cinfo) {
  TJpegJob* job = JobOf(cinfo);
  (*cinfo->err->format_message)(cinfo, job->message);
  std::longjmp(job->jump, 1);
}

void OnWarning(j_common_ptr, int) {}

// Hands bytes to the sink; a sink exception is kept and libjpeg left by longjmp once the catch block
// (and with it every C++ object of this frame) is gone.
void Deliver(TJpegJob* job, size_t size) {
  bool failed = false;
  try {
    job->sink->Write(job->buffer, size);
  } catch (...) {
    job->sinkError = std::current_exception();
    failed = true;
  }
  if (failed) std::longjmp(job->jump, 1);
}

void InitDestination(j_compress_ptr cinfo) {
  TJpegJob* job = JobOf(reinterpret_cast<j_common_ptr>(cinfo));
  job->destination.next_output_byte = job->buffer;
  job->destination.free_in_buffer = kOutputBuffer;
}

boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
  TJpegJob* job = JobOf(reinterpret_cast<j_common_ptr>(cinfo));
  Deliver(job, kOutputBuffer);  // libjpeg hands over the buffer only when it is full
  InitDestination(cinfo);
  return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
  TJpegJob* job = JobOf(reinterpret_cast<j_common_ptr>(cinfo));
  Deliver(job, kOutputBuffer - job->destination.free_in_buffer);
}

// The libjpeg run; returns false after an error with job->message or job->sinkError set.
bool Compress(TJpegJob* job) {
  jpeg_compress_struct* c = &job->cinfo;
  c->err = jpeg_std_error(&job->errorManager);
  job->errorManager.error_exit = OnError;
  job->errorManager.emit_message = OnWarning;
  if (setjmp(job->jump)) {
    jpeg_destroy_compress(c);
    return false;
  }
  jpeg_create_compress(c);
  c->client_data = job;
  job->destination.init_destination = InitDestination;
  job->destination.empty_output_buffer = EmptyOutputBuffer;
  job->destination.term_destination = TermDestination;
  c->dest = &job->destination;

  const TBitmap& picture = *job->picture;
  c->image_width = JDIMENSION(picture.Width());
  c->image_height = JDIMENSION(picture.Height());
  c->input_components = 3;
  c->in_color_space = JCS_EXT_BGR;  // the raster's own byte order: no converted copy of the rows
  jpeg_set_defaults(c);
  jpeg_set_quality(c, job->quality, TRUE);
  jpeg_start_compress(c, TRUE);
  JSAMPROW rows[kRowsPerCall];
  while (c->next_scanline < c->image_height) {
    int n = 0;
    for (JDIMENSION y = c->next_scanline; y < c->image_height && n < kRowsPerCall; ++y, ++n)
      rows[n] = const_cast<JSAMPROW>(picture.Row(int(y)));  // libjpeg only reads its input rows
    jpeg_write_scanlines(c, rows, JDIMENSION(n));
  }
  jpeg_finish_compress(c);
  jpeg_destroy_compress(c);
  return true;
}

}  // namespace

void WriteJpeg(const TBitmap& source, TByteSink& sink, int quality) try {
  TBitmap scratch;
  const TBitmap& picture = As24Bit(source, scratch);
  std::vector<uint8_t> buffer(kOutputBuffer);
  TJpegJob job{};
  job.picture = &picture;
  job.quality = quality;
  job.sink = &sink;
  job.buffer = buffer.data();
  if (Compress(&job)) return;
  if (job.sinkError) std::rethrow_exception(job.sinkError);
  throw EInvalidGraphic(job.message);
} catch (...) {
  std::rethrow_exception(CurrentError());
}
