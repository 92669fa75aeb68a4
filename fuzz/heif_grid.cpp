// The readers of HEIF boxes: grid layouts and the band files made from them, and pictures of one coded
// frame. Whatever the boxes say, every read stays within the file; a layout it accepts gives band files
// of its tiles and alpha tiles, and a frame's configuration and data lie within the file. libheif and
// its codecs are not run here: they leak on damaged streams.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "formats/heif/heif_grid.h"

// The frame's coded picture lies within the file.
void CheckCoded(const THeifCoded& coded, size_t size) {
  if (coded.configBegin > coded.configEnd || coded.configEnd > size || coded.extents.empty()) std::abort();
  for (const auto& [offset, length] : coded.extents)
    if (length == 0 || offset > size || length > size - offset) std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  THeifFrame frame;
  if (ReadHeifFrame(data, size, frame)) {
    CheckCoded(frame.coded, size);
    if (frame.alpha) CheckCoded(frame.alphaCoded, size);
    if ((frame.alpha && !frame.transforms.empty()) || (frame.cropWidth > 0) != (frame.gridBits != 0) ||
        frame.cropWidth < 0 || frame.cropHeight < 0)
      std::abort();
  }
  THeifGrid grid;
  if (!ReadHeifGrid(data, size, grid)) return 0;
  if (grid.columns <= 0 || grid.rows <= 0 || grid.tiles.size() != size_t(grid.columns) * size_t(grid.rows) ||
      (grid.alpha && grid.alphaTiles.size() != grid.tiles.size()))
    std::abort();
  // The first and last row of tiles, and the first column, as the row reader asks for them.
  const int width = std::min(grid.width, grid.columns * grid.tileWidth);
  const int height = std::min(grid.height, grid.rows * grid.tileHeight);
  for (int row : {0, grid.rows - 1}) {
    const std::vector<uint8_t> band =
        HeifBandFile(grid, data, 0, grid.columns, row, 1, width, std::min(grid.tileHeight, height));
    if (band.empty()) std::abort();
  }
  const std::vector<uint8_t> column =
      HeifBandFile(grid, data, 0, 1, 0, grid.rows, std::min(grid.tileWidth, width), height);
  if (column.empty()) std::abort();
  return 0;
}
