#pragma once
// PNG reading through libpng.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "formats/picture_rows.h"
#include "raster/raster.h"

// Replaces out with the PNG file held in data as a pf24bit raster of the PNG's size; out becomes the
// new raster entirely. Every colour type and bit depth is read; 16-bit samples are scaled to 8 bits.
// Transparency:
// - a single transparent colour (tRNS on a grey or RGB image, or a palette whose tRNS makes exactly
//   one entry fully transparent and leaves the rest opaque) keeps every pixel's colour and turns the
//   raster's transparency on with that colour as its fixed transparent colour, as long as that colour
//   marks exactly the transparent pixels: the palette entry's pixels, the 16-bit samples equal to the
//   key (the 8-bit colour is their reduction);
// - when an opaque pixel has that colour too (the clear entry's colour also in an opaque entry, a
//   16-bit key reducing to the colour of samples near it), and for any other alpha (an alpha channel,
//   partly transparent palette entries), the picture is composited on white, as drawing it onto a
//   new white raster gives; the raster's transparency stays off.
// Only the chunks the picture needs are read: every ancillary chunk but tRNS, and unknown ones, are
// skipped unread.
// A broken or cut-off file throws EInvalidGraphic "PNG image is not valid (<reason>)"; a size no
// raster can hold throws EOutOfResources. out is left as it was when anything fails.
// A file whose data is too short to fill its picture at deflate's largest ratio fails without the
// picture being made: its rows are decoded into a single scratch row up to where the data ends.
void DecodePng(const uint8_t* data, size_t size, TBitmap& out);

// The PNG file at path read a row at a time, streaming it: the rows are DecodePng's once a single
// transparent colour is put on white (every clear pixel white, the others their colour; alpha
// composited on white), the errors DecodePng's for the same bytes, thrown when the row they are in
// is asked for (Finish() checks the rows never asked for).
// An interlaced file's rows come in passes over the whole picture. When decoding it whole holds at
// most wholeHeldMax bytes (the file's bytes, the picture at 3 bytes a pixel, and an RGBA picture's
// passes at 4 before they are put on white), the result is null: the whole-picture reader takes it,
// being faster. A larger one is read by a reader for each pass, none of which holds its pass, at
// about twice the whole decoding's work.
std::unique_ptr<TPictureRows> OpenPngRows(const std::string& path);
std::unique_ptr<TPictureRows> OpenPngRows(const std::string& path, uint64_t wholeHeldMax);

// What an interlaced picture decoded whole may hold: with the program's own few MB, within the 64 MB
// a picture's reading may take besides its output.
constexpr uint64_t kPngWholeHeldMax = uint64_t(48) << 20;
