#pragma once
// Dr. Halo CUT pictures: run-length palette indexes, the palette in a .pal file of the same name.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "raster/raster.h"

// The largest palette file read; a real one holds a few hundred colours in under 2 KB.
constexpr uint64_t kMaxHaloPaletteBytes = uint64_t(1) << 20;

// The colours of a Dr. Halo palette file: "AH", a header whose 16-bit little-endian fields give the
// highest index and the largest red, green and blue values (0 meaning 65535), then 16-bit red, green,
// blue triples, none of which crosses a 512-byte boundary (the rest of such a block is skipped). Each
// value v becomes v * 255 / max rounded, at most 255. At most 256 colours are read. False, colours
// untouched, when the bytes are not such a palette or end before its colours do.
bool ReadHaloPalette(const uint8_t* data, size_t size, std::vector<TColor>& colours);

// Replaces out with the CUT picture held in data, a pf24bit raster. The 6-byte header holds width,
// height and a reserved word (16-bit little-endian; the reserved word is not checked). Each line is a
// 16-bit byte count (not relied on), then packets: a count byte c whose low 7 bits are 0 ends the
// line; with the high bit set the next byte is repeated c & 127 times, otherwise c index bytes follow.
// A packet that goes past the line's width is cut there, its bytes still used; a line that ends early
// leaves the rest of its pixels at index 0. The last line may go without its end byte.
// Indexes are drawn through palette, an index past its end as its first colour. Without a palette
// they are grey levels (index 0 black, 255 white), except that a picture holding only indexes 0 and
// 1 is black and white.
// A cut-off file throws EInvalidGraphic "CUT image is not valid (<reason>)"; a size over
// CheckSourceSize throws EOutOfResources before anything is allocated, and the lines are walked
// before the raster is made. out is left as it was when anything fails.
void DecodeCut(const uint8_t* data, size_t size, const std::vector<TColor>* palette, TBitmap& out);

// The palette file of the picture at path: in the picture's folder, the file named as the picture
// with its last extension replaced by ".pal", letter case aside (an exact match of the picture's
// own base name first, then the first by byte order). "" when there is none.
std::string FindCutPalette(const std::string& path);

// DecodeCut with the palette of FindCutPalette(path). A palette file that cannot be read (not a
// regular file, larger than kMaxHaloPaletteBytes) or is not a valid palette is passed over: the
// picture is then drawn as without one.
void DecodeCutFile(const std::string& path, const uint8_t* data, size_t size, TBitmap& out);

class TPictureRows;
// The CUT picture at path read a line at a time through a buffer, with DecodeCutFile's palette, giving
// its rows and errors (the lines are walked once at opening, as DecodeCut walks them first).
std::unique_ptr<TPictureRows> OpenCutRows(const std::string& path);
