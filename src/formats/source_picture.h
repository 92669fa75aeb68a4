#pragma once
// The picture of one sheet cell, read from its file.
#include <exception>
#include <string>

#include "base/errors.h"
#include "raster/raster.h"

// True when the file at path is read with the BMP reader as a cell: its extension is one the raster
// format is registered for ("bmp", "dib", "rle"), or one no format is registered for at all, which
// cells have always read as BMP.
bool IsBmpSource(const std::string& path);

// True when the file at path is read with the JPEG reader: its extension is one JPEG is registered for.
bool IsJpegSource(const std::string& path);

// Loads the picture at path for a cell:
// - a BMP source (above) is loaded by the raster's BMP reader into a 24-bit raster, as every cell
//   always was: the raster takes the file's own size and format;
// - any other format goes through the picture registry (JPEG, PNG, GIF's first frame, the added
//   readers such as TIFF and WebP) and becomes a raster. A JPEG is turned upright by its orientation
//   tag when orient is set. A single transparent colour is put on white and transparency turned
//   off, as alpha already is by the readers.
// Errors: a BMP source fails as the BMP reader does ("Bitmap image is not valid", ...); the other
// readers' messages are given as "Cannot read picture "<path>". <reader's message>"; "Cannot open
// file ..." names the path already and passes unchanged.
TBitmap LoadSourcePicture(const std::string& path, bool orient);

// Runs f, which reads the picture at path with a reader other than the BMP one (whole, or by rows),
// giving its errors as LoadSourcePicture gives them.
template <class F>
decltype(auto) AboutSourcePicture(const std::string& path, F&& f) {
  try {
    return f();
  } catch (const EFileError&) {
    throw;
  } catch (const EOutOfResources&) {
    throw;
  } catch (const Exception& e) {
    throw EInvalidGraphic(Format("Cannot read picture \"%s\". %s", path.c_str(), e.what()));
  } catch (...) {
    std::rethrow_exception(CurrentError());  // memory running out, as the user should see it
  }
}

// When picture is transparent, its pixels of the transparent colour become white (the raster made
// 24-bit first) and its transparency is turned off; otherwise it is left as it is.
void PutTransparentColourOnWhite(TBitmap& picture);
