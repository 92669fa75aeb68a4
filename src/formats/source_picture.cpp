#include "formats/source_picture.h"

#include <cstring>
#include <memory>

#include "formats/jpeg/orientation.h"
#include "formats/picture.h"

namespace {

bool IsJpeg(const TGraphic& graphic) { return std::strcmp(graphic.ClassName(), "TJPEGImage") == 0; }

}  // namespace

void PutTransparentColourOnWhite(TBitmap& picture) {
  if (!picture.Transparent()) return;
  picture.SetPixelFormat(TPixelFormat::pf24bit);
  const TColor key = ColorToRGB(picture.TransparentColor());
  const uint8_t b = uint8_t(GetBValue(key)), g = uint8_t(GetGValue(key)), r = uint8_t(GetRValue(key));
  for (int y = 0; y < picture.Height(); ++y) {
    uint8_t* p = picture.Row(y);
    for (int x = 0; x < picture.Width(); ++x, p += 3)
      if (p[0] == b && p[1] == g && p[2] == r) p[0] = p[1] = p[2] = 255;
  }
  picture.SetTransparent(false);
}

bool IsBmpSource(const std::string& path) {
  const std::string ext = PictureFileExtension(path);
  if (!IsFileFormatRegistered(ext)) return true;
  return dynamic_cast<TBitmap*>(NewGraphicForExtension(ext).get()) != nullptr;
}

bool IsJpegSource(const std::string& path) {
  const std::string ext = PictureFileExtension(path);
  return IsFileFormatRegistered(ext) && IsJpeg(*NewGraphicForExtension(ext));
}

TBitmap LoadSourcePicture(const std::string& path, bool orient) {
  TBitmap picture;
  if (IsBmpSource(path)) {
    picture.SetPixelFormat(TPixelFormat::pf24bit);
    picture.LoadFromFile(path);
    return picture;
  }
  AboutSourcePicture(path, [&] {
    std::unique_ptr<TGraphic> graphic = NewGraphicForExtension(PictureFileExtension(path));
    graphic->LoadFromFile(path);
    int orientation = kOrientNormal;
    if (orient && IsJpeg(*graphic)) {
      if (const std::vector<uint8_t>* bytes = PictureFileBytes(*graphic))
        orientation = ReadJpegOrientation(bytes->data(), bytes->size());
    }
    picture = TakePictureBitmap(*graphic);
    ApplyOrientation(picture, orientation);
  });
  PutTransparentColourOnWhite(picture);
  return picture;
}
