/*
 * Serves pictures a row at a time, picking the reader by the path's extension. OpenPictureRows
 * looks the extension up in a mutex-guarded table, seeded on first use and extended by
 * RegisterRowReader, and calls the factory it finds. Readers derived from TSequentialRows supply
 * only DecodeRow; the base turns requests for rows into in-order decoding through a small ring of
 * recent rows. A second mutex, one per reader, guards that ring and its position.
 */
#include "formats/picture_rows.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>

#include "base/errors.h"
#include "formats/bmp/bmp_rows.h"
#include "formats/cel/cel_image.h"
#include "formats/cut/cut_image.h"
#include "formats/gif/gif_image.h"
#include "formats/heif/heif_rows.h"
#include "formats/jpeg/jpeg_image.h"
#include "formats/pcx/pcx_image.h"
#include "formats/picture.h"
#include "formats/png/png_image.h"
#include "formats/pnm/pnm_image.h"
#include "formats/psd/psd_image.h"
#include "formats/psp/psp_image.h"
#include "formats/rla/rla_image.h"
#include "formats/sgi/sgi_image.h"
#include "formats/tga/tga_image.h"
#include "formats/tiff/tiff_image.h"
#include "formats/webp/webp_image.h"

// At least one row is kept even for a height of 0, so the ring's modulo never divides by zero. A
// width of 1,000,000 makes 3,000,000-byte rows, of which 16 MiB holds 5.
TSequentialRows::TSequentialRows(int width, int height)
    : width_(width),
      height_(height),
      kept_(std::max(1, std::min(height, RowsKept(size_t(std::max(width, 0)) * 3)))) {}

// The caller must hold mu_, and the pointer is good only until a later row reuses its slot. With 8
// rows kept and next_ at 20, rows 12 to 19 are still there and row 11 throws.
const uint8_t* TSequentialRows::Kept(int y) const {
  const size_t rowBytes = size_t(width_) * 3;
  if (y < 0 || y >= height_ || y < next_ - kept_) throw EInvalidGraphic("Scan line index out of range");
  // Not cleared: a row's pages are taken only as its decoder writes them, so a file claiming rows of
  // hundreds of MB whose data stops at once costs what it holds.
  if (!ring_) {
    try {
      ring_.reset(new uint8_t[rowBytes * size_t(kept_)]);
    } catch (const std::bad_alloc&) {
      throw EOutOfResources();
    }
  }
  auto* self = const_cast<TSequentialRows*>(this);
  // Skipped rows are decoded too, since the decoder cannot jump. next_ moves only after DecodeRow
  // returns, so a row that threw is never handed out as decoded.
  while (next_ <= y) {
    self->DecodeRow(next_, ring_.get() + size_t(next_ % kept_) * rowBytes);
    ++next_;
  }
  return ring_.get() + size_t(y % kept_) * rowBytes;
}

void TSequentialRows::ReadRow(int y, uint8_t* out) const {
  std::lock_guard<std::mutex> hold(mu_);
  std::memcpy(out, Kept(y), size_t(width_) * 3);
}

// Takes pixels x0 up to but not including x1: 10 to 14 copies 12 bytes from offset 30. The whole
// row is decoded regardless.
void TSequentialRows::ReadRowPart(int y, int x0, int x1, uint8_t* out) const {
  std::lock_guard<std::mutex> hold(mu_);
  std::memcpy(out, Kept(y) + size_t(x0) * 3, size_t(x1 - x0) * 3);
}

namespace {

struct RowRegistration {
  std::string extension;
  TRowReaderFactory factory;
};

struct RowRegistry {
  std::mutex lock;
  std::vector<RowRegistration> entries;
};

std::string Lower(std::string s) {
  // The cast matters: tolower is undefined for negative char values other than EOF.
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

RowRegistry& TheRowRegistry() {
  static RowRegistry* registry = [] {
    auto* r = new RowRegistry;  // lives to the end of the process, as the picture registry does
    auto add = [r](const char* ext, TRowReaderFactory f) { r->entries.push_back({ext, std::move(f)}); };
    // Each format that reads by rows adds itself here.
    auto byPath = [](std::unique_ptr<TPictureRows> (*open)(const std::string&)) {
      // Drops the request, so these readers never see targetFor or orient.
      return [open](const std::string& path, const TRowsRequest&) { return open(path); };
    };
    for (const char* ext : {"bmp", "dib", "rle"}) add(ext, byPath(OpenBmpRows));
    for (const char* ext : {"tiff", "tif", "fax"}) add(ext, byPath(OpenTiffRows));
    add("eps", byPath(OpenEpsRows));
    for (const char* ext : {"pbm", "pgm", "ppm", "pnm", "pam"}) add(ext, byPath(OpenPnmRows));
    for (const char* ext : {"win", "vst", "vda", "tga", "icb"}) add(ext, byPath(OpenTgaRows));
    add("webp", byPath(OpenWebpRows));
    add("gif", byPath(OpenGifRows));
    add("png", byPath(OpenPngRows));
    for (const char* ext : {"heic", "heif", "hif", "avif"}) add(ext, OpenHeifRows);
    for (const char* ext : {"jfif", "jpg", "jpe", "jpeg"}) add(ext, OpenJpegRows);
    for (const char* ext : {"psd", "pdd", "psb"}) add(ext, byPath(OpenPsdRows));
    for (const char* ext : {"sgi", "rgba", "rgb", "bw"}) add(ext, byPath(OpenSgiRows));
    for (const char* ext : {"pcx", "pcc", "scr"}) add(ext, byPath(OpenPcxRows));
    for (const char* ext : {"rla", "rpf"}) add(ext, byPath(OpenRlaRows));
    for (const char* ext : {"psp", "pspimage", "tub"}) add(ext, byPath(OpenPspRows));
    for (const char* ext : {"cel", "pic"}) add(ext, byPath(OpenCelRows));
    add("cut", byPath(OpenCutRows));
    return r;
  }();
  return *registry;
}

}  // namespace

void RegisterRowReader(const std::string& extension, TRowReaderFactory factory) {
  RowRegistry& r = TheRowRegistry();
  std::lock_guard<std::mutex> hold(r.lock);
  r.entries.push_back({Lower(extension), std::move(factory)});
}

std::unique_ptr<TPictureRows> OpenPictureRows(const std::string& path, const TRowsRequest& request) {
  TRowReaderFactory factory;
  {
    RowRegistry& r = TheRowRegistry();
    std::lock_guard<std::mutex> hold(r.lock);
    const std::string ext = Lower(PictureFileExtension(path));
    if (ext.empty()) return nullptr;
    // Searched from the back so that the newest registration wins.
    for (auto it = r.entries.rbegin(); it != r.entries.rend(); ++it) {
      if (it->extension == ext) {
        factory = it->factory;
        break;
      }
    }
  }
  // Called on a copy after the lock is released, so a slow open blocks nobody and a factory may
  // itself use the registry without deadlock.
  return factory ? factory(path, request) : nullptr;
}
