// The reader of HEIF grid layouts and the band files made from them: whatever the boxes say, every read
// stays within the file, and a layout it accepts gives band files of its tiles and alpha tiles. libheif
// itself is not run here: it and its codecs leak on damaged streams.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "formats/heif/heif_grid.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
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
