#pragma once
// The picture holder and its format registry: one picture of any registered format, loaded by the
// file's extension.
//
// Formats registered at start (made on first use of the registry), later ones winning:
//   "wmf", "emf"                   TMetafile   kept as read; cannot be converted into a raster
//   "ico"                          TIcon       kept as read; cannot be converted into a raster
//   "bmp", "dib", "rle"            TBitmap     the raster's own BMP reader
//   "jfif", "jpg", "jpe", "jpeg"   TJPEGImage  formats/jpeg/jpeg_image.h
//   "png"                          TPNGObject  formats/png/png_image.h
//   "gif"                          TGIFImage   formats/gif/gif_image.h
//   "win", "vst", "vda", "tga",    TTGAImage   formats/tga/tga_image.h
//   "icb"
//   "pcx", "pcc", "scr"            TPCXImage   formats/pcx/pcx_image.h
//   "rla", "rpf"                   TRLAImage   formats/rla/rla_image.h
//   "cel", "pic"                   TCELImage   formats/cel/cel_image.h
//   "cut"                          TCUTImage   formats/cut/cut_image.h (with its .pal file beside it)
//   "sgi", "rgba", "rgb", "bw"     TSGIImage   formats/sgi/sgi_image.h
//   "pbm", "pgm", "ppm", "pnm",    TPNMImage   formats/pnm/pnm_image.h
//   "pam"
//   "psd", "pdd", "psb"            TPSDImage   formats/psd/psd_image.h
//   "pcd"                          TPCDImage   formats/pcd/pcd_image.h
//   "psp", "pspimage", "tub"       TPSPImage   formats/psp/psp_image.h
//   "tiff", "tif", "fax"           TTIFFImage  formats/tiff/tiff_image.h
//   "eps"                          TEPSImage   formats/tiff/eps_image.h (its TIFF preview)
//   "webp"                         TWebPImage  formats/webp/webp_image.h (an animation's first frame)
//   "heic", "heif", "hif", "avif"  THEIFImage  formats/heif/heif_image.h (the primary picture)
// The window code adds further raster formats through RegisterFileFormat and MakeRasterPicture.
//
// Every picture other than the raster keeps the bytes of the file it was read from and writes them
// back unchanged, which is its own format. Pictures that are rasters underneath (JPEG, PNG, GIF, TIFF,
// WebP, HEIF, Targa, PCX and the added readers) decode when they are loaded, so a broken file fails the
// load.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "raster/raster.h"

class TPicture {
 public:
  TPicture();
  ~TPicture();
  TPicture(const TPicture&) = delete;
  TPicture& operator=(const TPicture&) = delete;

  // Chooses the format by the extension (case ignored; the last registration wins), loads the
  // file into a new picture of that format and only then replaces the held picture; change event.
  // "Unknown picture file extension (.%s)" names the extension as the path writes it; every error
  // of the format's reader passes through, and the held picture stays.
  void LoadFromFile(const std::string& path);
  // The held picture writes itself in its own format; nothing when none is held.
  void SaveToFile(const std::string& path) const;
  // The held raster; when nothing or another kind of picture is held, that picture is released for a
  // new empty raster (no conversion; change event). The reference lives until the next change.
  TBitmap& Bitmap();
  // Holds a copy of the given picture (same format), releasing the previous one; change event. A
  // null graphic leaves the holder empty.
  void SetBitmap(const TBitmap& bitmap);
  void SetGraphic(const TGraphic* graphic);
  const TGraphic* Graphic() const { return graphic_.get(); }
  int Width() const { return graphic_ ? graphic_->Width() : 0; }
  int Height() const { return graphic_ ? graphic_->Height() : 0; }
  // Copies the flag onto the held picture (not onto icons or metafiles); change event.
  void SetTransparent(bool on);

  // After every replacement of the held picture and every change of a held raster (size, format,
  // pixels, transparency, drawing on its surface).
  std::function<void()> OnChange;

 private:
  void Hold(std::unique_ptr<TGraphic> graphic);
  void Changed() const {
    if (OnChange) OnChange();
  }
  std::unique_ptr<TGraphic> graphic_;
};

// Loads the picture at path by its extension and converts it into a raster as Assign does: the
// decoded image (24-bit; a greyscale JPEG gives 8-bit with 236 grey levels), a GIF's first frame at
// its logical size, a PNG with its single transparent colour. Throws like TPicture::LoadFromFile, and
// "Cannot assign a %s to a %s" for icons and metafiles.
TBitmap LoadPictureBitmap(const std::string& path);
// The same conversion of a picture already loaded; a raster or a picture that is a raster underneath
// hands its pixels over and is left empty.
TBitmap TakePictureBitmap(TGraphic& graphic);
// The bytes of the file a loaded picture was read from, for every format that keeps them (all but the
// raster, which gives null).
const std::vector<uint8_t>* PictureFileBytes(const TGraphic& graphic);

// ---- Registry -----------------------------------------------------------------------------------

// Makes a new, empty picture of one format.
using TGraphicFactory = std::function<std::unique_ptr<TGraphic>()>;

// Registers a format for an extension (without the dot, any case); the last registration of an
// extension wins.
void RegisterFileFormat(const std::string& extension, TGraphicFactory factory);
// Removes the most recent registration of the extension, uncovering the one before it.
void UnregisterFileFormat(const std::string& extension);
bool IsFileFormatRegistered(const std::string& extension);

// The text after the last dot of the path's file-name part ("" without a dot), case as written.
std::string PictureFileExtension(const std::string& path);
// A new empty picture of the format registered for the extension; "Unknown picture file extension
// (.%s)" when none is.
std::unique_ptr<TGraphic> NewGraphicForExtension(const std::string& extension);

// ---- Pictures that are rasters underneath ---------------------------------------------------------

// Replaces out with the picture held in data (size bytes); throws EInvalidGraphic with the reader's
// message, EOutOfResources for sizes a raster cannot hold.
using TRasterDecoder = std::function<void(const uint8_t* data, size_t size, TBitmap& out)>;

// A picture that reads its file with decoder and converts into a copy of the decoded raster,
// transparency included; className names it in messages.
std::unique_ptr<TGraphic> MakeRasterPicture(const char* className, TRasterDecoder decoder);

// The same for a format whose picture is more than its one file (a palette kept beside it): the
// decoder is also told the path the bytes were read from. Only the picture's own file is kept.
using TRasterFileDecoder =
    std::function<void(const std::string& path, const uint8_t* data, size_t size, TBitmap& out)>;
std::unique_ptr<TGraphic> MakeRasterFilePicture(const char* className, TRasterFileDecoder decoder);
