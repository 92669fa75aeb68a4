/*
 * Parses the boxes of a HEIF file into tables of items, extents, references and properties, and
 * can write a new file from part of them. Both readers start with ReadMeta, which fills a TMeta;
 * ReadHeifGrid then handles a grid of equal tiles, and ReadHeifFrame a single coded picture or a
 * grid of one tile. They return false for layouts they do not handle. HeifBandFile takes a grid
 * that ReadHeifGrid accepted and builds a file with only a rectangle of its tiles. The results
 * hold offsets into data, not copies, so HeifBandFile must be given the same bytes.
 */
#include "formats/heif/heif_grid.h"

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <utility>

namespace {

// The first character goes in the top byte, so the result compares directly with a type read by
// TCursor::U32. The array of 5 admits just four characters and the terminator.
constexpr uint32_t FourCC(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
         uint32_t(uint8_t(s[3]));
}

// Big-endian fields read from [at, end); a read past the end gives 0 and clears ok for good.
struct TCursor {
  const uint8_t* data;
  size_t at, end;
  bool ok = true;

  uint64_t Read(int bytes) {
    // The cursor moves only after this check, so at stays no greater than end and the subtraction
    // cannot wrap. Reading 0 bytes succeeds and gives 0, which ReadIloc relies on for fields that
    // are absent.
    if (!ok || bytes < 0 || bytes > 8 || end - at < size_t(bytes)) {
      ok = false;
      return 0;
    }
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | data[at++];
    return v;
  }
  uint32_t U8() { return uint32_t(Read(1)); }
  uint32_t U16() { return uint32_t(Read(2)); }
  uint32_t U32() { return uint32_t(Read(4)); }
};

struct TBox {
  uint32_t type = 0;
  size_t begin = 0, body = 0, end = 0;
};

// The box at cursor.at, which must lie within cursor.end; the cursor moves past it.
bool NextBox(TCursor& c, TBox& box) {
  box.begin = c.at;
  uint64_t size = c.U32();
  box.type = c.U32();
  // A size of 1 means that the real size follows the type in 8 bytes, making the header 16 bytes
  // long instead of 8.
  if (size == 1) size = c.Read(8);
  if (!c.ok) return false;
  // A size of 0 means that the box runs to the end of what holds it.
  if (size == 0) size = c.end - box.begin;
  const size_t header = c.at - box.begin;
  // The size counts the header too, so a smaller one is refused. This also makes every accepted
  // box move the cursor by at least 8 bytes, which is what ends the loops over boxes.
  if (size < header || size > c.end - box.begin) return false;
  box.body = c.at;
  box.end = box.begin + size_t(size);
  c.at = box.end;
  return true;
}

// Every box in [begin, end); false when one does not fit.
bool Boxes(const uint8_t* data, size_t begin, size_t end, std::vector<TBox>& out) {
  TCursor c{data, begin, end};
  // Leftover bytes too few for a header count as a failure too. On false, out keeps the boxes
  // found before the bad one.
  while (c.at < end) {
    TBox box;
    if (!NextBox(c, box)) return false;
    out.push_back(box);
  }
  return true;
}

// Where an item's data lies: with method 0 the extents count from the start of the file, with 1
// from the body of the idat box, and -1 marks an item that Extents must refuse.
struct TLocation {
  int method = 0;
  uint64_t base = 0;
  std::vector<std::pair<uint64_t, uint64_t>> extents;
};

struct TItemInfo {
  uint32_t type = 0;
  size_t infeBegin = 0, infeEnd = 0;
};

// What the meta box says, keyed by item ID. The reference maps go from the referring item to those
// it names: a grid to its tiles in dimg, an auxiliary picture to its main one in auxl. An
// association holds a property's index, counted from 1, in its low 15 bits and the essential flag
// in the top one.
struct TMeta {
  uint32_t primary = 0;
  bool hasPrimary = false;
  std::map<uint32_t, TItemInfo> items;
  std::map<uint32_t, TLocation> locations;
  std::map<uint32_t, std::vector<uint32_t>> dimg, auxl, prem;
  std::map<uint32_t, std::vector<uint16_t>> associations;
  size_t idatBegin = 0, idatEnd = 0;
  bool hasIdat = false;
};

bool ReadIinf(const uint8_t* d, const TBox& box, TMeta& m) {
  TCursor c{d, box.body, box.end};
  const uint32_t version = c.U8();
  c.Read(3);
  // The stated number of entries is skipped, as the entries are found by walking the boxes up to
  // the end.
  c.Read(version == 0 ? 2 : 4);
  std::vector<TBox> entries;
  if (!c.ok || !Boxes(d, c.at, box.end, entries)) return false;
  for (const TBox& infe : entries) {
    if (infe.type != FourCC("infe")) continue;
    TCursor e{d, infe.body, infe.end};
    const uint32_t v = e.U8();
    e.Read(3);
    if (v < 2) return false;  // the old entries carry no item type
    const uint32_t id = v == 2 ? e.U16() : e.U32();
    // Skips the protection index, which stands between the ID and the type.
    e.U16();
    const uint32_t type = e.U32();
    // A repeated ID is refused, since the map could keep only one of the two entries and the
    // choice might differ from libheif's.
    if (!e.ok || m.items.count(id)) return false;
    m.items[id] = {type, infe.begin, infe.end};
  }
  return true;
}

bool ReadIloc(const uint8_t* d, const TBox& box, TMeta& m) {
  TCursor c{d, box.body, box.end};
  const uint32_t version = c.U8();
  c.Read(3);
  if (version > 2) return false;
  const uint32_t sizes = c.U8(), more = c.U8();
  // Each size is half a byte: 0x44 means offsets and lengths of 4 bytes each. A size of 0 leaves
  // the field out, and one above 8 makes Read fail.
  const int offsetSize = int(sizes >> 4), lengthSize = int(sizes & 15), baseSize = int(more >> 4);
  const int indexSize = version == 0 ? 0 : int(more & 15);
  const uint32_t count = version < 2 ? c.U16() : c.U32();
  // Testing ok here stops the loop at the first read past the end, however large a count a short
  // box claims.
  for (uint32_t i = 0; i < count && c.ok; ++i) {
    const uint32_t id = version < 2 ? c.U16() : c.U32();
    TLocation loc;
    if (version > 0) loc.method = int(c.U16() & 15);
    const uint32_t reference = c.U16();
    loc.base = c.Read(baseSize);
    const uint32_t extents = c.U16();
    for (uint32_t k = 0; k < extents && c.ok; ++k) {
      c.Read(indexSize);
      const uint64_t offset = c.Read(offsetSize);
      const uint64_t length = c.Read(lengthSize);
      loc.extents.emplace_back(offset, length);
    }
    // Data in other files, or taken from other items, is left to libheif.
    if (reference != 0 || loc.method > 1 || indexSize != 0) loc.method = -1;
    if (m.locations.count(id)) return false;
    // An entry marked -1 is stored all the same, so that it matters only if that item's data is
    // asked for.
    m.locations[id] = std::move(loc);
  }
  return c.ok;
}

bool ReadIref(const uint8_t* d, const TBox& box, TMeta& m) {
  TCursor c{d, box.body, box.end};
  const uint32_t version = c.U8();
  c.Read(3);
  const int idSize = version == 0 ? 2 : 4;
  std::vector<TBox> refs;
  if (!c.ok || !Boxes(d, c.at, box.end, refs)) return false;
  for (const TBox& r : refs) {
    TCursor e{d, r.body, r.end};
    const uint32_t from = uint32_t(e.Read(idSize));
    const uint32_t count = e.U16();
    std::vector<uint32_t> to;
    for (uint32_t k = 0; k < count && e.ok; ++k) to.push_back(uint32_t(e.Read(idSize)));
    if (!e.ok) return false;
    // References of other kinds must still fit their box, but are then dropped.
    auto* kind = r.type == FourCC("dimg") ? &m.dimg
                 : r.type == FourCC("auxl") ? &m.auxl
                 : r.type == FourCC("prem") ? &m.prem
                                            : nullptr;
    if (kind) {
      // A second box of the same kind from the same item would have to replace or extend the
      // first; neither is tried.
      if (kind->count(from)) return false;
      (*kind)[from] = std::move(to);
    }
  }
  return true;
}

bool ReadIpma(const uint8_t* d, const TBox& box, TMeta& m) {
  TCursor c{d, box.body, box.end};
  const uint32_t version = c.U8();
  const uint32_t flags = uint32_t(c.Read(3));
  const uint32_t count = c.U32();
  for (uint32_t i = 0; i < count && c.ok; ++i) {
    const uint32_t id = version < 1 ? c.U16() : c.U32();
    const uint32_t n = c.U8();
    std::vector<uint16_t> list;
    for (uint32_t k = 0; k < n && c.ok; ++k) {
      // Bit 0 of the flags chooses between entries of two bytes and of one.
      if (flags & 1) {
        list.push_back(uint16_t(c.U16()));
      } else {
        const uint32_t v = c.U8();
        // Widens a one-byte entry to the two-byte form by moving the flag from bit 7 to bit 15:
        // 0x83, property 3 with the flag set, becomes 0x8003.
        list.push_back(uint16_t((v & 0x80) << 8 | (v & 0x7F)));
      }
    }
    if (m.associations.count(id)) return false;
    m.associations[id] = std::move(list);
  }
  return c.ok;
}

// The item's extents as absolute offsets into the file, each within it and not empty.
bool Extents(const TMeta& m, uint32_t id, size_t size, std::vector<std::pair<uint64_t, uint64_t>>& out) {
  const auto it = m.locations.find(id);
  if (it == m.locations.end() || it->second.method < 0 || it->second.extents.empty()) return false;
  const TLocation& loc = it->second;
  uint64_t begin = 0, end = size;
  // Offsets of this kind are bounded by the idat body rather than by the file, so an extent cannot
  // reach into a neighbouring box.
  if (loc.method == 1) {
    if (!m.hasIdat) return false;
    begin = m.idatBegin, end = m.idatEnd;
  }
  for (const auto& [offset, length] : loc.extents) {
    const uint64_t room = end - begin;
    // Each term is subtracted only after it is known to fit, so no sum of 64-bit values from the
    // file can overflow. With room 100, base 40 and offset 50, a length of 10 is accepted and 11
    // is refused.
    if (length == 0 || loc.base > room || offset > room - loc.base || length > room - loc.base - offset)
      return false;
    out.emplace_back(begin + loc.base + offset, length);
  }
  return true;
}

// A grid item's layout: rows, columns and output size; false when it does not fit.
bool ReadLayout(const TMeta& m, const uint8_t* data, size_t size, uint32_t id, int& rows, int& columns, int& width,
                int& height) {
  std::vector<std::pair<uint64_t, uint64_t>> extents;
  if (!Extents(m, id, size, extents)) return false;
  std::vector<uint8_t> layout;
  for (const auto& [offset, length] : extents) {
    // The layout needs at most 12 bytes, so 64 is ample and keeps a wrongly described item from
    // being copied whole. The vector never grows past 64, so the subtraction cannot wrap.
    if (length > 64 - layout.size()) return false;
    layout.insert(layout.end(), data + offset, data + offset + length);
  }
  TCursor g{layout.data(), 0, layout.size()};
  g.U8();
  // After the version byte, bit 0 of the flags tells whether the output's width and height take 4
  // bytes each or 2.
  const int fieldBytes = (g.U8() & 1) ? 4 : 2;
  // Rows and columns are stored less one, so a byte of 0 means 1 and 255 means 256.
  rows = int(g.U8()) + 1;
  columns = int(g.U8()) + 1;
  const uint64_t w = g.Read(fieldBytes), h = g.Read(fieldBytes);
  if (!g.ok || w == 0 || h == 0 || w > INT32_MAX || h > INT32_MAX) return false;
  width = int(w), height = int(h);
  return true;
}

bool Fits32(int64_t v) {
  return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
}

// Writes the low bytes of v, highest first; whatever lies above them is dropped, so the caller
// must know that the value fits.
void Put(std::vector<uint8_t>& out, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(uint8_t(v >> (8 * i)));
}

void PutAt(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = uint8_t(v >> (24 - 8 * i));
}

// Opens a box of the type (a full box when version >= 0); returns where its size goes.
size_t Open(std::vector<uint8_t>& out, const char (&type)[5], int version = -1, uint32_t flags = 0) {
  const size_t at = out.size();
  // The size is 0 until Close fills it in. The caller keeps the returned position and closes the
  // box once its whole body is written, inner boxes before the one that holds them.
  Put(out, 0, 4);
  Put(out, FourCC(type), 4);
  // The version takes the top byte and the flags the lower three.
  if (version >= 0) Put(out, uint32_t(version) << 24 | flags, 4);
  return at;
}

// The size runs from the size field itself to the present end of out, as NextBox counts it.
void Close(std::vector<uint8_t>& out, size_t at) { PutAt(out, at, uint32_t(out.size() - at)); }

void Copy(std::vector<uint8_t>& out, const uint8_t* data, size_t begin, size_t end) {
  out.insert(out.end(), data + begin, data + end);
}

// The file's meta box: its items and their places, references and properties, and where its ftyp and
// hdlr boxes lie; false when any of it does not fit or is other than expected.
bool ReadMeta(const uint8_t* data, size_t size, TMeta& m, std::vector<THeifGrid::TProperty>& ipco,
              size_t& ftypBegin, size_t& ftypEnd, size_t& hdlrBegin, size_t& hdlrEnd) {
  std::vector<TBox> top;
  TCursor c{data, 0, size};
  const TBox* meta = nullptr;
  // A box that does not fit ends the list: libheif has read the file already.
  while (c.at < size) {
    TBox box;
    if (!NextBox(c, box)) break;
    top.push_back(box);
  }
  for (const TBox& box : top) {
    if (box.type == FourCC("ftyp") && ftypEnd == 0) ftypBegin = box.begin, ftypEnd = box.end;
    // The pointer is taken only now that top is complete, since adding to the vector could move
    // its boxes. The first meta box counts, as does the first ftyp.
    if (box.type == FourCC("meta") && !meta) meta = &box;
  }
  if (!meta || ftypEnd == 0 || meta->end - meta->body < 4) return false;
  std::vector<TBox> parts;
  // The 4 bytes skipped are the meta box's version and flags; its child boxes start after them.
  if (!Boxes(data, meta->body + 4, meta->end, parts)) return false;

  int ipcoCount = 0, ipmaCount = 0;
  for (const TBox& box : parts) {
    if (box.type == FourCC("hdlr")) hdlrBegin = box.begin, hdlrEnd = box.end;
    if (box.type == FourCC("pitm")) {
      TCursor p{data, box.body, box.end};
      const uint32_t version = p.U8();
      p.Read(3);
      m.primary = version == 0 ? p.U16() : p.U32();
      m.hasPrimary = p.ok;
    }
    if (box.type == FourCC("iinf") && !ReadIinf(data, box, m)) return false;
    if (box.type == FourCC("iloc") && !ReadIloc(data, box, m)) return false;
    if (box.type == FourCC("iref") && !ReadIref(data, box, m)) return false;
    if (box.type == FourCC("idat")) m.idatBegin = box.body, m.idatEnd = box.end, m.hasIdat = true;
    if (box.type == FourCC("iprp")) {
      std::vector<TBox> props;
      if (!Boxes(data, box.body, box.end, props)) return false;
      for (const TBox& p : props) {
        if (p.type == FourCC("ipco")) {
          std::vector<TBox> children;
          // Associations number the properties within one ipco box, so a second one would make the
          // indices ambiguous.
          if (++ipcoCount > 1 || !Boxes(data, p.body, p.end, children)) return false;
          for (const TBox& child : children) ipco.push_back({child.type, child.begin, child.body, child.end});
        }
        if (p.type == FourCC("ipma") && (++ipmaCount > 1 || !ReadIpma(data, p, m))) return false;
      }
    }
  }
  // The limit on ipco leaves room for the property that HeifBandFile appends: with at most 0x7FFE
  // here, the new index is at most 0x7FFF, the largest that 15 bits hold.
  return m.hasPrimary && hdlrEnd != 0 && !ipco.empty() && ipco.size() < 0x7FFF && ipmaCount == 1;
}

// An irot, imir or clap property's transformation, added to the list; false when it does not fit.
bool ReadTransform(uint32_t type, TCursor p, std::vector<THeifGrid::TTransform>& transforms) {
  THeifGrid::TTransform t{THeifGrid::TTransform::kRotate};
  if (type == FourCC("irot")) {
    t.value = int(p.U8() & 3);
  } else if (type == FourCC("imir")) {
    t.kind = THeifGrid::TTransform::kMirror;
    t.value = int(p.U8() & 1);
  } else {
    t.kind = THeifGrid::TTransform::kCrop;
    // Four fractions, numerator then denominator: the even places are read as signed, the odd ones
    // as unsigned. They are kept in 64 bits so that a denominator above the 32-bit signed range
    // stays visible to the Fits32 checks of the callers.
    for (int k = 0; k < 8; ++k) t.clap[k] = k % 2 ? int64_t(p.U32()) : int64_t(int32_t(p.U32()));
  }
  if (!p.ok) return false;
  transforms.push_back(t);
  return true;
}

bool IsTransform(uint32_t type) {
  return type == FourCC("irot") || type == FourCC("imir") || type == FourCC("clap");
}

}  // namespace

bool ReadHeifGrid(const uint8_t* data, size_t size, THeifGrid& grid) {
  // Starts from an empty result. After a return of false the grid may be partly filled and must
  // not be used.
  grid = THeifGrid();
  TMeta m;
  if (!ReadMeta(data, size, m, grid.ipco, grid.ftypBegin, grid.ftypEnd, grid.hdlrBegin, grid.hdlrEnd)) return false;
  const auto primary = m.items.find(m.primary);
  if (primary == m.items.end() || primary->second.type != FourCC("grid")) return false;

  // The property boxes' types, by their index in ipco (from 1).
  auto typeOf = [&](uint16_t entry) -> uint32_t {
    const size_t index = entry & 0x7FFF;
    // Gives 0 for index 0, which means no property, and for an index past the list. The box lambda
    // below has no such check, so it is called only after a type other than 0 came back.
    return index == 0 || index > grid.ipco.size() ? 0 : grid.ipco[index - 1].type;
  };
  auto box = [&](uint16_t entry) {
    const THeifGrid::TProperty& p = grid.ipco[(entry & 0x7FFF) - 1];
    return TCursor{data, p.body, p.end};
  };

  // A grid item's tiles: coded pictures of one size (that of the first unless given), with their data
  // in this file, each used once (a band file holds an item once).
  std::set<uint32_t> used;
  // A tileWidth of 0 on entry means that the size is not yet known and the first tile sets it. The
  // set of used IDs is shared by both calls, so the alpha grid cannot share a tile with the
  // picture's.
  auto readTiles = [&](uint32_t id, int& tileWidth, int& tileHeight, std::vector<THeifGrid::TItem>& tiles) {
    const auto refs = m.dimg.find(id);
    // The references name the tiles row by row, and tiles keeps that order; HeifBandFile finds a
    // tile by row times columns plus column.
    if (refs == m.dimg.end() || refs->second.size() != size_t(grid.rows) * size_t(grid.columns)) return false;
    for (uint32_t tileId : refs->second) {
      if (!used.insert(tileId).second) return false;
      const auto item = m.items.find(tileId);
      if (item == m.items.end() || (item->second.type != FourCC("hvc1") && item->second.type != FourCC("av01")))
        return false;
      THeifGrid::TItem tile;
      tile.id = tileId;
      tile.infeBegin = item->second.infeBegin, tile.infeEnd = item->second.infeEnd;
      // Indexing the map gives an item without associations an empty list; such a tile is then
      // refused below for want of a size.
      tile.properties = m.associations[tileId];
      if (!Extents(m, tileId, size, tile.extents)) return false;
      int64_t w = -1, h = -1;
      bool turned = false;
      for (uint16_t entry : tile.properties) {
        const uint32_t type = typeOf(entry);
        if (type == 0 || type == FourCC("clap") || type == FourCC("iden")) return false;
        TCursor p = box(entry);
        if (type == FourCC("ispe")) {
          p.Read(4);
          w = p.U32(), h = p.U32();
          if (!p.ok) return false;
        }
        if (type == FourCC("irot")) turned = (p.U8() & 1) != 0;
      }
      if (w <= 0 || h <= 0 || w > 65536 || h > 65536) return false;
      // The ispe size is the one before turning, so one or three quarter turns swap the sides: a
      // tile stored as 512 by 256 takes up 256 by 512 in the grid. A half turn, value 2, leaves
      // them.
      if (turned) std::swap(w, h);
      if (tileWidth == 0) tileWidth = int(w), tileHeight = int(h);
      if (w != tileWidth || h != tileHeight) return false;
      tiles.push_back(std::move(tile));
    }
    return true;
  };

  // The grid item: its layout, and its properties (those that make its pixels other than its tiles'
  // leave it to the whole decoding).
  grid.gridItem.id = m.primary;
  grid.gridItem.infeBegin = primary->second.infeBegin, grid.gridItem.infeEnd = primary->second.infeEnd;
  if (!ReadLayout(m, data, size, m.primary, grid.rows, grid.columns, grid.width, grid.height)) return false;
  for (uint16_t entry : m.associations[m.primary]) {
    const uint32_t type = typeOf(entry);
    // An entry without a property gets an empty cursor and falls through to the refusal at the end
    // of the chain.
    TCursor p = type ? box(entry) : TCursor{data, 0, 0};
    if (type == FourCC("ispe") || type == FourCC("pixi") || type == FourCC("colr")) {
      // The grid's own ispe is left out because HeifBandFile writes one with the band's size.
      // Transformations go to grid.transforms instead, so a band comes out neither turned nor
      // cropped by the grid's properties.
      if (type != FourCC("ispe")) grid.gridItem.properties.push_back(entry);
    } else if (IsTransform(type)) {
      if (!ReadTransform(type, p, grid.transforms)) return false;
    } else {
      return false;
    }
  }
  // This must come after ReadLayout, which sets the rows and columns that the number of tiles is
  // checked against.
  if (!readTiles(m.primary, grid.tileWidth, grid.tileHeight, grid.tiles)) return false;

  // The pictures that name the grid their main one: an alpha one is put with it by libheif, the others
  // (depth, gain maps) are not decoded with it and are left out, unless there is alpha too.
  std::vector<uint32_t> alphas, others;
  for (const auto& [from, to] : m.auxl) {
    if (std::find(to.begin(), to.end(), m.primary) == to.end()) continue;
    if (to.size() != 1) return false;
    std::string kind;
    for (uint16_t entry : m.associations[from])
      if (typeOf(entry) == FourCC("auxC")) {
        TCursor p = box(entry);
        p.Read(4);
        // The kind is text ended by a zero byte. If the box ends first, Read gives 0, which ends
        // the loop, and ok is left false for the check after it.
        for (uint32_t ch; p.ok && (ch = p.U8()) != 0;) kind.push_back(char(ch));
        if (!p.ok) return false;
        break;
      }
    const bool isAlpha = kind == "urn:mpeg:mpegB:cicp:systems:auxiliary:alpha" || kind == "urn:mpeg:hevc:2015:auxid:1";
    (isAlpha ? alphas : others).push_back(from);
  }
  if (!alphas.empty()) {
    if (alphas.size() != 1 || !others.empty()) return false;
    const uint32_t id = alphas[0];
    const auto item = m.items.find(id);
    if (item == m.items.end() || item->second.type != FourCC("grid") || id == m.primary) return false;
    grid.alpha = true;
    grid.alphaItem.id = id;
    grid.alphaItem.infeBegin = item->second.infeBegin, grid.alphaItem.infeEnd = item->second.infeEnd;
    // The alpha must have the picture's own layout, because HeifBandFile picks the tiles of both
    // grids with the same index.
    int rows = 0, columns = 0, width = 0, height = 0;
    if (!ReadLayout(m, data, size, id, rows, columns, width, height) || rows != grid.rows || columns != grid.columns ||
        width != grid.width || height != grid.height)
      return false;
    // Turned or cropped by itself, the alpha would not be that of the band.
    for (uint16_t entry : m.associations[id]) {
      const uint32_t type = typeOf(entry);
      if (type != FourCC("ispe") && type != FourCC("pixi") && type != FourCC("colr") && type != FourCC("auxC"))
        return false;
      if (type != FourCC("ispe")) grid.alphaItem.properties.push_back(entry);
    }
    // Copies of the picture's tile size are passed in, so they are not 0 and every alpha tile has
    // to match them.
    int tileWidth = grid.tileWidth, tileHeight = grid.tileHeight;
    if (!readTiles(id, tileWidth, tileHeight, grid.alphaTiles)) return false;
    const auto premultiplied = m.prem.find(m.primary);
    // Premultiplication is accepted only when the picture names exactly this alpha item.
    if (premultiplied != m.prem.end() && premultiplied->second != std::vector<uint32_t>{id}) return false;
    grid.premultiplied = premultiplied != m.prem.end();
  }
  // Tiles that lie wholly outside the picture are left to libheif's refusal.
  if (grid.gridItem.properties.size() > 250 || grid.alphaItem.properties.size() > 250 ||
      int64_t(grid.columns - 1) * grid.tileWidth >= grid.width ||
      int64_t(grid.rows - 1) * grid.tileHeight >= grid.height)
    return false;
  // In effect this refuses crop denominators above the 32-bit signed range, as the numerators were
  // read as signed 32-bit values.
  for (const THeifGrid::TTransform& t : grid.transforms)
    if (t.kind == THeifGrid::TTransform::kCrop)
      for (int64_t v : t.clap)
        if (!Fits32(v)) return false;
  return true;
}

bool ReadHeifFrame(const uint8_t* data, size_t size, THeifFrame& frame) {
  frame = THeifFrame();
  TMeta m;
  std::vector<THeifGrid::TProperty> ipco;
  size_t ftypBegin = 0, ftypEnd = 0, hdlrBegin = 0, hdlrEnd = 0;
  if (!ReadMeta(data, size, m, ipco, ftypBegin, ftypEnd, hdlrBegin, hdlrEnd)) return false;
  const auto primary = m.items.find(m.primary);
  if (primary == m.items.end()) return false;

  // An item's properties: its codec configuration and colour (a coded item), its transformations (the
  // primary one), the depth of its samples (a grid's), what kind of auxiliary picture it is; false for
  // any other that may change the pixels (layer selection, operating points, what is not known here).
  auto readProperties = [&](uint32_t id, THeifCoded* coded, bool transformed, std::string* auxiliary) {
    bool configured = false;
    for (uint16_t entry : m.associations[id]) {
      const size_t index = entry & 0x7FFF;
      if (index == 0 || index > ipco.size()) return false;
      const THeifGrid::TProperty& property = ipco[index - 1];
      const uint32_t type = property.type;
      TCursor p{data, property.body, property.end};
      // Which configuration box fits depends on coded->av1, so readCoded must have run for the
      // item first. The other codec's box reaches the last branch and is refused.
      if (coded && type == (coded->av1 ? FourCC("av1C") : FourCC("hvcC"))) {
        if (configured) return false;
        configured = true;
        coded->configBegin = property.body, coded->configEnd = property.end;
      } else if (IsTransform(type)) {
        if (!transformed || !ReadTransform(type, p, frame.transforms)) return false;
      } else if (type == FourCC("colr")) {
        // The coded picture's last nclx profile is the one that counts; an ICC profile leaves the
        // conversion as it is, as does a grid's colour or an alpha picture's.
        if (coded == &frame.coded && p.U32() == FourCC("nclx")) {
          // Primaries, transfer and matrix are two bytes each; the transfer is read past but not
          // kept. The top bit of the next byte is the full range flag.
          frame.primaries = int(p.U16());
          p.U16();
          frame.matrix = int(p.U16());
          frame.fullRange = (p.U8() & 0x80) != 0;
          if (!p.ok) return false;
          frame.nclx = true;
        }
      } else if (type == FourCC("pixi") && !coded) {
        // The grid's depth, which its tile's must be: every channel's alike.
        p.Read(4);
        const uint32_t channels = p.U8();
        if (channels != 1 && channels != 3) return false;
        frame.gridBits = int(p.U8());
        for (uint32_t k = 1; k < channels; ++k)
          if (int(p.U8()) != frame.gridBits) return false;
        if (!p.ok) return false;
      } else if (type == FourCC("auxC") && auxiliary) {
        p.Read(4);
        auxiliary->clear();
        for (uint32_t ch; p.ok && (ch = p.U8()) != 0;) auxiliary->push_back(char(ch));
        if (!p.ok) return false;
      } else if (type != FourCC("ispe") && type != FourCC("pixi") && type != FourCC("pasp") &&
                 type != FourCC("clli") && type != FourCC("mdcv")) {
        return false;
      }
    }
    // A coded item needs its configuration box, without which the decoder cannot be set up; a
    // grid, passed as null, has none.
    return configured || !coded;
  };
  // A coded item with its data in this file.
  auto readCoded = [&](uint32_t id, THeifCoded& coded) {
    const auto item = m.items.find(id);
    if (item == m.items.end() || (item->second.type != FourCC("hvc1") && item->second.type != FourCC("av01")))
      return false;
    coded.av1 = item->second.type == FourCC("av01");
    return Extents(m, id, size, coded.extents);
  };
  // The pictures put with an item: none, or (where allowed) one alpha frame.
  auto readAuxiliary = [&](uint32_t id, bool alphaAllowed) {
    for (const auto& [from, to] : m.auxl) {
      if (std::find(to.begin(), to.end(), id) == to.end()) continue;
      std::string kind;
      // The order of these tests matters: readCoded sets the codec that readProperties looks at. A
      // second picture put with the same item fails on frame.alpha, already set by the first.
      if (!alphaAllowed || frame.alpha || to.size() != 1 || from == id || !readCoded(from, frame.alphaCoded) ||
          !readProperties(from, &frame.alphaCoded, false, &kind))
        return false;
      if (kind != "urn:mpeg:mpegB:cicp:systems:auxiliary:alpha" && kind != "urn:mpeg:hevc:2015:auxid:1" &&
          kind != "urn:mpeg:avc:2015:auxid:1")
        return false;
      frame.alpha = true;
      const auto premultiplied = m.prem.find(id);
      frame.premultiplied = premultiplied != m.prem.end();
    }
    return true;
  };

  uint32_t coded = m.primary;
  if (primary->second.type == FourCC("grid")) {
    // A grid of one tile, the picture cropped to the grid's size (what libheif writes for a picture
    // of odd sides).
    int rows = 0, columns = 0;
    const auto refs = m.dimg.find(m.primary);
    if (!ReadLayout(m, data, size, m.primary, rows, columns, frame.cropWidth, frame.cropHeight) || rows != 1 ||
        columns != 1 || refs == m.dimg.end() || refs->second.size() != 1)
      return false;
    // A gridBits still at 0 means that the grid has no pixi property, so there is no depth to hold
    // its tile to. An auxiliary picture put with the grid is refused whatever its kind.
    if (!readProperties(m.primary, nullptr, true, nullptr) || frame.gridBits == 0 ||
        !readAuxiliary(m.primary, false))
      return false;
    coded = refs->second[0];
  }
  // When the coded item is the tile of a grid, it differs from the primary one, and so neither
  // transformations nor an alpha are accepted on it; those of a grid were read above.
  if (!readCoded(coded, frame.coded) || !readProperties(coded, &frame.coded, coded == m.primary, nullptr) ||
      !readAuxiliary(coded, coded == m.primary))
    return false;
  // libheif puts the alpha on the picture after turning and cropping it, as it was.
  if (frame.alpha && !frame.transforms.empty()) return false;
  for (const THeifGrid::TTransform& t : frame.transforms)
    if (t.kind == THeifGrid::TTransform::kCrop)
      for (int64_t v : t.clap)
        if (!Fits32(v)) return false;
  return true;
}

// The rectangle must lie within the grid, with 1 to 256 rows and columns, since nothing here
// checks it. Items keep their IDs and properties their indices, so most boxes can be copied as
// they are; only the sizes, counts, references and places are written anew.
std::vector<uint8_t> HeifBandFile(const THeifGrid& grid, const uint8_t* data, int column, int columns, int row,
                                  int rows, int width, int height) {
  std::vector<const THeifGrid::TItem*> tiles, alphaTiles;
  for (int r = row; r < row + rows; ++r)
    for (int k = column; k < column + columns; ++k) {
      const size_t at = size_t(r) * grid.columns + k;
      tiles.push_back(&grid.tiles[at]);
      if (grid.alpha) alphaTiles.push_back(&grid.alphaTiles[at]);
    }
  // The flag byte of 1 chooses 4-byte sizes. A band of 2 rows and 3 columns starts 0, 1, 1, 2, and
  // the whole layout takes 12 bytes.
  std::vector<uint8_t> layout = {0, 1, uint8_t(rows - 1), uint8_t(columns - 1)};
  Put(layout, uint32_t(width), 4);
  Put(layout, uint32_t(height), 4);
  // The grids with their tiles: the picture's, then its alpha's.
  struct TGrid {
    const THeifGrid::TItem* item;
    const std::vector<const THeifGrid::TItem*>* tiles;
  };
  std::vector<TGrid> grids = {{&grid.gridItem, &tiles}};
  if (grid.alpha) grids.push_back({&grid.alphaItem, &alphaTiles});
  // One grid item and its tiles for each grid: 6 tiles with alpha make 2 * (6 + 1) = 14 items. The
  // iinf, iloc and ipma boxes must all state this number.
  const size_t items = grids.size() * (tiles.size() + 1);

  std::vector<uint8_t> out;
  Copy(out, data, grid.ftypBegin, grid.ftypEnd);
  const size_t meta = Open(out, "meta", 0);
  Copy(out, data, grid.hdlrBegin, grid.hdlrEnd);
  size_t at = Open(out, "pitm", 1);
  Put(out, grid.gridItem.id, 4);
  Close(out, at);

  at = Open(out, "iinf", 1);
  Put(out, items, 4);
  for (const TGrid& g : grids) {
    Copy(out, data, g.item->infeBegin, g.item->infeEnd);
    for (const auto* t : *g.tiles) Copy(out, data, t->infeBegin, t->infeEnd);
  }
  Close(out, at);

  at = Open(out, "iref", 1);
  auto reference = [&](const char(&type)[5], uint32_t from, const std::vector<uint32_t>& to) {
    const size_t box = Open(out, type);
    Put(out, from, 4);
    Put(out, to.size(), 2);
    for (uint32_t id : to) Put(out, id, 4);
    Close(out, box);
  };
  for (const TGrid& g : grids) {
    std::vector<uint32_t> ids;
    for (const auto* t : *g.tiles) ids.push_back(t->id);
    reference("dimg", g.item->id, ids);
  }
  if (grid.alpha) {
    reference("auxl", grid.alphaItem.id, {grid.gridItem.id});
    if (grid.premultiplied) reference("prem", grid.gridItem.id, {grid.alphaItem.id});
  }
  Close(out, at);

  // One extent each, in the mdat after the boxes: its offsets are filled in once they are known.
  at = Open(out, "iloc", 2);
  // Offsets and lengths of 4 bytes, and neither a base offset nor an extent index, in the
  // half-byte form that ReadIloc takes apart.
  Put(out, 0x4400, 2);
  Put(out, items, 4);
  std::vector<size_t> offsetAt;
  auto locate = [&](uint32_t id, uint64_t length) {
    Put(out, id, 4);
    // Method 0, so the offset counts from the start of the file; then the data reference, 0 for
    // this same file, and one extent.
    Put(out, 0, 2);
    Put(out, 0, 2);
    Put(out, 1, 2);
    // Remembers where each offset belongs. The loop that writes the mdat must visit the items in
    // this same order, each grid before its tiles.
    offsetAt.push_back(out.size());
    Put(out, 0, 4);
    Put(out, length, 4);
  };
  for (const TGrid& g : grids) {
    locate(g.item->id, layout.size());
    for (const auto* t : *g.tiles) {
      uint64_t length = 0;
      // A tile that was in several extents is stored in one piece, so its length is their sum.
      for (const auto& extent : t->extents) length += extent.second;
      locate(t->id, length);
    }
  }
  Close(out, at);

  const size_t iprp = Open(out, "iprp");
  at = Open(out, "ipco");
  // Every property is copied, used or not, so that the old indices still hold. The band's ispe
  // comes after them and gets the next index: 5 when there were 4.
  for (const auto& p : grid.ipco) Copy(out, data, p.begin, p.end);
  const size_t ispe = Open(out, "ispe", 0);
  Put(out, uint32_t(width), 4);
  Put(out, uint32_t(height), 4);
  Close(out, ispe);
  Close(out, at);
  // Version 1 gives 4-byte IDs and flag 1 gives two-byte entries, so the stored associations go
  // out unchanged with their essential flags.
  at = Open(out, "ipma", 1, 1);
  Put(out, items, 4);
  auto associate = [&](uint32_t id, std::vector<uint16_t> list) {
    Put(out, id, 4);
    // The count has one byte. ReadHeifGrid allows a grid item 250 properties, which makes 251 with
    // the added ispe, and a tile's list was itself read with a one-byte count.
    Put(out, list.size(), 1);
    for (uint16_t entry : list) Put(out, entry, 2);
  };
  for (const TGrid& g : grids) {
    std::vector<uint16_t> gridProperties = g.item->properties;
    gridProperties.insert(gridProperties.begin(), uint16_t(grid.ipco.size() + 1));
    associate(g.item->id, gridProperties);
    for (const auto* t : *g.tiles) associate(t->id, t->properties);
  }
  Close(out, at);
  Close(out, iprp);
  Close(out, meta);

  const size_t mdat = Open(out, "mdat");
  size_t k = 0;
  for (const TGrid& g : grids) {
    // The meta box is finished by now, so the present length of out is the final place of the next
    // item's data. Filling in the offset overwrites four bytes and moves nothing.
    PutAt(out, offsetAt[k++], uint32_t(out.size()));
    out.insert(out.end(), layout.begin(), layout.end());
    for (const auto* t : *g.tiles) {
      PutAt(out, offsetAt[k++], uint32_t(out.size()));
      for (const auto& [offset, length] : t->extents) out.insert(out.end(), data + offset, data + offset + length);
    }
  }
  Close(out, mdat);
  return out;
}
