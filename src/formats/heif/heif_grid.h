#pragma once
// HEIF files whose primary picture is a grid of coded tiles (what phones write for big pictures): the
// grid's layout read from the file's boxes, and small HEIF files holding one band of its tiles as a
// grid of their own. libheif decodes such a band exactly as it decodes those tiles in the whole grid
// (each tile is decoded and converted to RGB by itself, then pasted), so a picture can be decoded a
// band at a time; libheif 1.15 gives no handle to a single tile item.
#include <cstddef>
#include <cstdint>
#include <vector>

struct THeifGrid {
  int width = 0, height = 0;  // the grid's output size, before turning, mirroring and cropping
  int columns = 0, rows = 0;
  int tileWidth = 0, tileHeight = 0;  // every tile's, as libheif lays them out

  // The grid item's irot, imir and clap, in the order its properties list them (libheif's order).
  struct TTransform {
    enum { kRotate, kMirror, kCrop } kind;
    int value = 0;          // irot: quarter turns anticlockwise; imir: its axis bit
    int64_t clap[8] = {};   // clap: width, height, horizontal and vertical offsets, as fractions
  };
  std::vector<TTransform> transforms;

  // What the band files are made of: spans of the file (begin, end) and the items.
  struct TItem {
    uint32_t id = 0;
    size_t infeBegin = 0, infeEnd = 0;
    std::vector<std::pair<uint64_t, uint64_t>> extents;  // file offsets and lengths of its data
    std::vector<uint16_t> properties;                    // ipma entries: essential bit 15, index
  };
  size_t ftypBegin = 0, ftypEnd = 0, hdlrBegin = 0, hdlrEnd = 0;
  struct TProperty {
    uint32_t type = 0;
    size_t begin = 0, body = 0, end = 0;
  };
  std::vector<TProperty> ipco;  // the property boxes, index 1 first
  TItem gridItem;
  std::vector<TItem> tiles;  // row by row

  // The alpha picture, when the grid has one libheif puts with it: a grid of its own of the same
  // layout, its properties less its size, and whether the picture's colours are premultiplied by it.
  bool alpha = false;
  bool premultiplied = false;
  TItem alphaItem;
  std::vector<TItem> alphaTiles;
};

// Reads the layout of the grid that is the primary picture of the HEIF file in data, and of its alpha
// grid. False when the primary picture is not a grid of hvc1 or av01 tiles of one size, when its alpha
// is not a grid of such tiles laid out as its own (or it has auxiliary pictures besides its alpha), or
// when anything in the boxes is other than band decoding expects: the picture is then decoded whole,
// as libheif decides. Every read is bounds-checked; the file need not be valid.
bool ReadHeifGrid(const uint8_t* data, size_t size, THeifGrid& grid);

// A coded picture of a HEIF file (hvc1 or av01): what its codec is given.
struct THeifCoded {
  bool av1 = false;                                     // av01, else hvc1
  size_t configBegin = 0, configEnd = 0;                // the body of its hvcC or av1C
  std::vector<std::pair<uint64_t, uint64_t>> extents;  // file offsets and lengths of its data
};

// The primary picture of a HEIF file when it is one coded frame, with what libheif does to the
// decoded frame.
struct THeifFrame {
  THeifCoded coded;
  std::vector<THeifGrid::TTransform> transforms;  // in the order its properties list them
  // Its nclx colour profile, where it has one: it overrides the one the stream carries.
  bool nclx = false;
  int primaries = 2, matrix = 2;
  bool fullRange = true;
  // A grid of this one frame: the size it cuts the frame to, and the depth of its samples.
  int cropWidth = 0, cropHeight = 0;
  int gridBits = 0;
  // Its alpha picture, a frame of its own (never with transformations), and whether the colours are
  // premultiplied by it.
  bool alpha = false;
  THeifCoded alphaCoded;
  bool premultiplied = false;
};

// Reads what decoding the primary picture of the HEIF file in data as one frame needs. False when it
// is not a single hvc1 or av01 item with its data in this file (or a grid of one such item, with its
// depth given, and no transformations of the item's own), when another picture than one alpha frame
// is put with it, when it has both alpha and transformations, or when it has a property other than
// its codec configuration, size, depth, colour, pixel aspect, light levels and transformations: such
// pictures are decoded as libheif decides.
// Every read is bounds-checked; the file need not be valid.
bool ReadHeifFrame(const uint8_t* data, size_t size, THeifFrame& frame);

// A HEIF file, of width x height pixels, whose primary picture is the grid of grid's tiles in columns
// [column, column + columns) and rows [row, row + rows) of data (the file ReadHeifGrid read), with the
// grid item's properties less its size and transformations; with the alpha grid of the same tiles of
// the alpha picture when there is one.
std::vector<uint8_t> HeifBandFile(const THeifGrid& grid, const uint8_t* data, int column, int columns, int row,
                                  int rows, int width, int height);
