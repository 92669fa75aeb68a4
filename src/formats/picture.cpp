#include "formats/picture.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "base/fileio.h"
#include "formats/cel/cel_image.h"
#include "formats/cut/cut_image.h"
#include "formats/gif/gif_image.h"
#include "formats/heif/heif_image.h"
#include "formats/jpeg/jpeg_image.h"
#include "formats/pcx/pcx_image.h"
#include "formats/png/png_image.h"
#include "formats/tga/tga_image.h"
#include "formats/rla/rla_image.h"
#include "formats/pnm/pnm_image.h"
#include "formats/sgi/sgi_image.h"
#include "formats/pcd/pcd_image.h"
#include "formats/png/png_image.h"
#include "formats/psd/psd_image.h"
#include "formats/psp/psp_image.h"
#include "formats/tiff/eps_image.h"
#include "formats/tiff/tiff_image.h"
#include "formats/webp/webp_image.h"

namespace {

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

uint16_t Le16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(Le16(b, at)) | uint32_t(Le16(b, at + 2)) << 16;
}

// A picture kept as the file's bytes; it draws nothing here and cannot become a raster.
class TKeptFile : public TGraphic {
 public:
  int Width() const override { return width_; }
  int Height() const override { return height_; }
  void LoadFromFile(const std::string& path) override {
    std::vector<uint8_t> bytes = ReadWholeFile(path);
    Measure(bytes);
    bytes_.swap(bytes);
  }
  void SaveToFile(const std::string& path) const override { WriteFileAtomic(path, bytes_); }
  void SetTransparent(bool) override {}  // drawn as they are
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 protected:
  // Checks the header and sets the size; throws when the bytes are not of this format.
  virtual void Measure(const std::vector<uint8_t>& bytes) = 0;
  int width_ = 0;
  int height_ = 0;
  std::vector<uint8_t> bytes_;
};

class TIcon : public TKeptFile {
 public:
  const char* ClassName() const override { return "TIcon"; }
  std::unique_ptr<TGraphic> Clone() const override { return std::make_unique<TIcon>(*this); }

 private:
  // ICONDIR: reserved 0, type 1, image count, then 16-byte entries whose first bytes are the
  // width and height (0 meaning 256).
  void Measure(const std::vector<uint8_t>& b) override {
    if (b.size() < 22 || Le16(b, 0) != 0 || Le16(b, 2) != 1 || Le16(b, 4) == 0 ||
        b.size() < 6 + 16 * size_t(Le16(b, 4)))
      throw EInvalidGraphic("Icon image is not valid");
    width_ = b[6] ? b[6] : 256;
    height_ = b[7] ? b[7] : 256;
  }
};

class TMetafile : public TKeptFile {
 public:
  const char* ClassName() const override { return "TMetafile"; }
  std::unique_ptr<TGraphic> Clone() const override { return std::make_unique<TMetafile>(*this); }

 private:
  void Measure(const std::vector<uint8_t>& b) override {
    if (b.size() >= 88 && Le32(b, 0) == 1 && Le32(b, 40) == 0x464D4520) {  // EMR_HEADER, " EMF"
      // rclBounds, inclusive device pixels.
      int32_t l = int32_t(Le32(b, 8)), t = int32_t(Le32(b, 12)), r = int32_t(Le32(b, 16)),
              bo = int32_t(Le32(b, 20));
      width_ = std::max(0, r - l + 1);
      height_ = std::max(0, bo - t + 1);
      return;
    }
    if (b.size() >= 22 + 18 && Le32(b, 0) == 0x9AC6CDD7u) {  // placeable metafile header
      int left = int16_t(Le16(b, 6)), top = int16_t(Le16(b, 8)), right = int16_t(Le16(b, 10)),
          bottom = int16_t(Le16(b, 12)), inch = Le16(b, 14);
      if (inch == 0) throw EInvalidGraphic("Metafile is not valid");
      width_ = std::max(0, MulDiv(right - left, 96, inch));
      height_ = std::max(0, MulDiv(bottom - top, 96, inch));
      return;
    }
    if (b.size() >= 18 && (Le16(b, 0) == 1 || Le16(b, 0) == 2) && Le16(b, 2) == 9) {
      width_ = height_ = 0;  // a plain metafile carries no size
      return;
    }
    throw EInvalidGraphic("Metafile is not valid");
  }
};

// A picture decoded into a raster when loaded; it keeps the file's bytes for saving.
class TRasterPicture : public TGraphic {
 public:
  TRasterPicture(const char* className, TRasterFileDecoder decoder)
      : class_name_(className), decoder_(std::move(decoder)) {}
  const char* ClassName() const override { return class_name_; }
  int Width() const override { return raster_.Width(); }
  int Height() const override { return raster_.Height(); }
  void LoadFromFile(const std::string& path) override {
    std::vector<uint8_t> bytes = ReadWholeFile(path);
    TBitmap raster;
    decoder_(path, bytes.data(), bytes.size(), raster);
    raster_.Swap(raster);
    bytes_.swap(bytes);
  }
  void SaveToFile(const std::string& path) const override { WriteFileAtomic(path, bytes_); }
  std::unique_ptr<TGraphic> Clone() const override { return std::make_unique<TRasterPicture>(*this); }
  void AssignTo(TBitmap& dest) const override { dest.Assign(raster_); }
  bool Transparent() const override { return raster_.Transparent(); }
  void SetTransparent(bool on) override { raster_.SetTransparent(on); }
  TBitmap TakeRaster() { return std::move(raster_); }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  const char* class_name_;
  TRasterFileDecoder decoder_;
  TBitmap raster_;
  std::vector<uint8_t> bytes_;
};

// ---- Registry -----------------------------------------------------------------------------------

struct Registration {
  std::string extension;  // lower case
  TGraphicFactory factory;
};

struct Registry {
  std::mutex lock;
  std::vector<Registration> entries;
};

template <class T>
TGraphicFactory FactoryOf() {
  return [] { return std::unique_ptr<TGraphic>(new T()); };
}

TGraphicFactory RasterFactory(const char* className, void (*decode)(const uint8_t*, size_t, TBitmap&)) {
  return [className, decode] { return MakeRasterPicture(className, decode); };
}

TGraphicFactory RasterFileFactory(const char* className,
                                  void (*decode)(const std::string&, const uint8_t*, size_t, TBitmap&)) {
  return [className, decode] { return MakeRasterFilePicture(className, decode); };
}

Registry& TheRegistry() {
  static Registry* registry = [] {
    Registry* r = new Registry;  // lives to the end of the process: readers may run at exit
    auto add = [r](const char* ext, TGraphicFactory f) { r->entries.push_back({ext, std::move(f)}); };
    for (const char* ext : {"wmf", "emf"}) add(ext, FactoryOf<TMetafile>());
    add("ico", FactoryOf<TIcon>());
    for (const char* ext : {"bmp", "dib", "rle"}) add(ext, FactoryOf<TBitmap>());
    for (const char* ext : {"jfif", "jpg", "jpe", "jpeg"}) add(ext, RasterFactory("TJPEGImage", DecodeJpeg));
    add("png", RasterFactory("TPNGObject", DecodePng));
    add("gif", RasterFactory("TGIFImage", DecodeGif));
    for (const char* ext : {"win", "vst", "vda", "tga", "icb"}) add(ext, RasterFactory("TTGAImage", DecodeTga));
    for (const char* ext : {"pcx", "pcc", "scr"}) add(ext, RasterFactory("TPCXImage", DecodePcx));
    for (const char* ext : {"rla", "rpf"}) add(ext, RasterFactory("TRLAImage", DecodeRla));
    for (const char* ext : {"cel", "pic"}) add(ext, RasterFactory("TCELImage", DecodeCel));
    add("cut", RasterFileFactory("TCUTImage", DecodeCutFile));
    for (const char* ext : {"sgi", "rgba", "rgb", "bw"}) add(ext, RasterFactory("TSGIImage", DecodeSgi));
    for (const char* ext : {"pbm", "pgm", "ppm", "pnm", "pam"}) add(ext, RasterFactory("TPNMImage", DecodePnm));
    for (const char* ext : {"psd", "pdd", "psb"}) add(ext, RasterFactory("TPSDImage", DecodePsd));
    add("pcd", RasterFactory("TPCDImage", DecodePcd));
    for (const char* ext : {"psp", "pspimage", "tub"}) add(ext, RasterFactory("TPSPImage", DecodePsp));
    for (const char* ext : {"tiff", "tif", "fax"}) add(ext, RasterFactory("TTIFFImage", DecodeTiff));
    add("eps", RasterFactory("TEPSImage", DecodeEps));
    add("webp", RasterFactory("TWebPImage", DecodeWebp));
    for (const char* ext : {"heic", "heif", "hif", "avif"}) add(ext, RasterFactory("THEIFImage", DecodeHeif));
    return r;
  }();
  return *registry;
}

}  // namespace

void RegisterFileFormat(const std::string& extension, TGraphicFactory factory) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> hold(r.lock);
  r.entries.push_back({Lower(extension), std::move(factory)});
}

void UnregisterFileFormat(const std::string& extension) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> hold(r.lock);
  const std::string ext = Lower(extension);
  for (auto it = r.entries.rbegin(); it != r.entries.rend(); ++it) {
    if (it->extension == ext) {
      r.entries.erase(std::next(it).base());
      return;
    }
  }
}

bool IsFileFormatRegistered(const std::string& extension) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> hold(r.lock);
  const std::string ext = Lower(extension);
  return std::any_of(r.entries.begin(), r.entries.end(),
                     [&](const Registration& e) { return e.extension == ext; });
}

std::string PictureFileExtension(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t name = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || dot < name) return std::string();
  return path.substr(dot + 1);
}

std::unique_ptr<TGraphic> NewGraphicForExtension(const std::string& extension) {
  TGraphicFactory factory;
  {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> hold(r.lock);
    const std::string ext = Lower(extension);
    for (auto it = r.entries.rbegin(); it != r.entries.rend(); ++it) {
      if (it->extension == ext) {
        factory = it->factory;
        break;
      }
    }
  }
  if (!factory) throw EInvalidGraphic(Format("Unknown picture file extension (.%s)", extension.c_str()));
  return factory();
}

std::unique_ptr<TGraphic> MakeRasterPicture(const char* className, TRasterDecoder decoder) {
  auto withoutPath = [decoder = std::move(decoder)](const std::string&, const uint8_t* data, size_t size,
                                                    TBitmap& out) { decoder(data, size, out); };
  return MakeRasterFilePicture(className, std::move(withoutPath));
}

std::unique_ptr<TGraphic> MakeRasterFilePicture(const char* className, TRasterFileDecoder decoder) {
  return std::make_unique<TRasterPicture>(className, std::move(decoder));
}

// ---- Holder -------------------------------------------------------------------------------------

TPicture::TPicture() = default;
TPicture::~TPicture() = default;

void TPicture::Hold(std::unique_ptr<TGraphic> graphic) {
  graphic_ = std::move(graphic);
  if (TBitmap* bitmap = dynamic_cast<TBitmap*>(graphic_.get())) bitmap->OnChange = [this] { Changed(); };
  Changed();
}

void TPicture::LoadFromFile(const std::string& path) try {
  std::unique_ptr<TGraphic> graphic = AboutFile(path, [&] {
    std::unique_ptr<TGraphic> g = NewGraphicForExtension(PictureFileExtension(path));
    g->LoadFromFile(path);
    return g;
  });
  Hold(std::move(graphic));
} catch (...) {
  std::rethrow_exception(CurrentError());
}

void TPicture::SaveToFile(const std::string& path) const {
  if (graphic_) graphic_->SaveToFile(path);
}

TBitmap& TPicture::Bitmap() {
  if (TBitmap* bitmap = dynamic_cast<TBitmap*>(graphic_.get())) return *bitmap;
  Hold(std::make_unique<TBitmap>());
  return static_cast<TBitmap&>(*graphic_);
}

void TPicture::SetBitmap(const TBitmap& bitmap) { SetGraphic(&bitmap); }

void TPicture::SetGraphic(const TGraphic* graphic) {
  if (graphic == graphic_.get()) return;
  Hold(graphic ? graphic->Clone() : nullptr);
}

void TPicture::SetTransparent(bool on) {
  if (!graphic_ || graphic_->Transparent() == on) return;
  graphic_->SetTransparent(on);
  // A raster reports its own change; icons and metafiles ignore the flag.
  if (graphic_->Transparent() == on && !dynamic_cast<TBitmap*>(graphic_.get())) Changed();
}

TBitmap LoadPictureBitmap(const std::string& path) try {
  return AboutFile(path, [&] {
    std::unique_ptr<TGraphic> graphic = NewGraphicForExtension(PictureFileExtension(path));
    graphic->LoadFromFile(path);
    return TakePictureBitmap(*graphic);
  });
} catch (...) {
  std::rethrow_exception(CurrentError());
}

TBitmap TakePictureBitmap(TGraphic& graphic) try {
  // Rasters are handed over whole; the conversion would only copy them.
  if (TBitmap* bitmap = dynamic_cast<TBitmap*>(&graphic)) return std::move(*bitmap);
  if (TRasterPicture* picture = dynamic_cast<TRasterPicture*>(&graphic)) return picture->TakeRaster();
  TBitmap result;
  result.Assign(&graphic);
  return result;
} catch (...) {
  std::rethrow_exception(CurrentError());
}

const std::vector<uint8_t>* PictureFileBytes(const TGraphic& graphic) {
  if (const TRasterPicture* picture = dynamic_cast<const TRasterPicture*>(&graphic)) return &picture->Bytes();
  if (const TKeptFile* kept = dynamic_cast<const TKeptFile*>(&graphic)) return &kept->Bytes();
  return nullptr;
}
