#pragma once
// The settings file: nine options of the main window kept from one run to the next, in section
// "Options" of an INI file, the choice of source types in section "Sources" and the page setup of
// printed and PDF pages in section "Page". Reading gives a plain struct; the window puts it into its
// controls and takes it back from them.
#include <cstdint>
#include <string>

#include "raster/raster.h"

// Ranges of the "Columns" and "Images size" spin boxes; values read from files are limited to them.
constexpr int32_t kColumnsMin = 0, kColumnsMax = 20;
constexpr int32_t kSizeMin = 60, kSizeMax = 800;
// Range of the page resolution in dots per inch.
constexpr int32_t kDpiMin = 72, kDpiMax = 1200;

// One value per key; a default-constructed struct holds the defaults of a missing file.
struct TSettings {
  TSettings();

  std::string folder;   // Folder: the folder text
  int32_t columns;      // Columns
  int32_t size;         // Size
  TColor color;         // Color: background colour
  bool chkUpdate;       // ChkUpdate: update check at start
  std::string backBit;  // BackBit: background picture file
  bool frame;           // Frame: "Frame images"
  TColor frameCol;      // FrameCol: plain frame colour
  bool skins;           // Skins: "Use skin"
  bool allPictures;     // [Sources] AllPictures: "All picture types"
  bool fullSizePhotos;  // [Sources] FullSizePhotos: "Decode photographs at full size"
  std::string paper;    // [Page] Paper: "A4", "Letter", ..., or "WxHmm" / "WxHin"
  bool landscape;       // [Page] Landscape
  std::string margin;   // [Page] Margin: a length with its unit, "10mm"
  int32_t dpi;          // [Page] Dpi: resolution of the pages' pictures

  bool operator==(const TSettings& o) const;
  bool operator!=(const TSettings& o) const { return !(*this == o); }
};

// Reads every key in table order. A missing file or key, and an integer or boolean that is empty,
// malformed or outside 32 bits, gives the key's default; Columns and Size are limited to their
// ranges. Never fails.
TSettings ReadSettingsFile(const std::string& path);

// Writes the nine keys in table order, then the [Sources] keys and the [Page] keys, each replacing
// its old value; other keys of the file stay. The page texts are written as given: the window reads
// them back through the page setup's own parsing, which falls back to the defaults.
// Throws EIniFileException ("Unable to write to %s") at the first key that cannot be written; the
// keys after it are not written.
void WriteSettingsFile(const std::string& path, const TSettings& settings);
