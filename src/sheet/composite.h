#pragma once
// The composite sheet: a grid of equal square cells, one image per cell, filled row by row.
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "raster/raster.h"

class TCancelFlag;

enum class TFrameStyle { None, Raised, Lowered, Plain };

// Every control state the build reads, as plain values.
struct TSheetOptions {
  bool useColor = true;             // background colour (true) or tiled picture (false)
  std::string backgroundPicture;    // picture tiled behind the images when useColor is off
  bool numberImages = true;         // draw each image's number
  bool titleImages = false;         // draw each image's caption
  bool captionIsTitle = false;      // caption: the stored title (true) or the file name
  bool resample = true;             // Lanczos3 (true) or nearest-pixel stretching
  bool sharpen = false;             // sharpen each image (after resampling, before stretching)
  bool frameImages = false;         // frame each image
  TFrameStyle frameStyle = TFrameStyle::Raised;
  TColor frameColor = clBlack;      // plain frame colour
  TFont font;                       // font of numbers and captions
  bool anyPictureType = false;      // cells read by extension (JPEG, PNG, ...); otherwise every file as BMP
  bool orient = true;               // with anyPictureType: JPEGs upright by their orientation tag
  bool exact = false;               // with anyPictureType: JPEGs decoded at full scale, never reduced in decoding
  bool fill = false;                // crop each picture to fill its cell, centred, instead of fitting it
  int firstNumber = 1;              // the number of the first picture (a page goes on from the one before)
  double textScale = 1.0;           // numbers and captions, their font and their offsets, this much larger
                                    // (a page printed finer than the screen's 96 dpi)
  TSheetOptions() {
    font.Color = clWhite;
  }
};

// A number or a caption of a cell, where the sheet would draw it.
struct TCellText {
  int cell = 0;      // index of the picture in the build's paths
  int x = 0, y = 0;  // top-left corner of the text's first character cell, in sheet pixels
  std::string text;  // UTF-8
  TRect square;      // the cell, in sheet pixels
};

// What the build asks of its surroundings; every member may be left empty. The functions are called
// on the thread that runs BuildComposite.
struct TSheetHooks {
  std::function<std::string(const std::string& fileName)> title;  // stored title of a file name
  std::function<void(int kind)> alert;                              // the system's alert sound
  std::function<void()> beginBusy;                                  // before the first cell
  std::function<void()> endBusy;                                    // once the build has ended
  std::function<void(int done, int total)> progress;                // after each cell is drawn
  // The background picture could not be used; the sheet goes on without it.
  std::function<void(const std::exception& error)> backgroundFailed;
  int threads = 0;  // worker threads preparing cells; 0 picks one per core
  // Bytes of source pictures being prepared at once (0: kDefaultSheetMemoryBudget); a cell waits to
  // start while they would not fit.
  uint64_t memoryBudget = 0;
  uint64_t* peakMemory = nullptr;  // receives the most that was held, when set
  bool wholePictures = false;  // load every picture whole before reducing it, never from its rows
  // Once set, the build stops before its next cell, and no waiting cell starts: BuildComposite
  // throws ECancelled (base/cancel.h). A cell being prepared is finished first.
  const TCancelFlag* cancel = nullptr;
  // When set, numbers and captions come here, in placing order, instead of being drawn on the sheet:
  // a PDF keeps them as text.
  std::function<void(const TCellText& text)> text;
};

// The default memory budget of a build, whatever the number of cores.
constexpr uint64_t kDefaultSheetMemoryBudget = uint64_t(1) << 30;

// The image rectangle for a cell of side n whose top-left pixel is (0, 0), for a w x h image.
TRect FitCellRect(int n, int w, int h);

// The font the numbers and captions are drawn in: options.font, scaled by options.textScale.
TFont CellTextFont(const TSheetOptions& options);

// The file-name part of a path: the text after the last '/'.
std::string FileNamePart(const std::string& path);

// Builds the sheet of paths (at least one) in columns (0: all in one row) of cells of side
// size + 4 (size 0 stands for 200) on background. Throws the error of the first image that fails,
// in placing order, or ECancelled when hooks.cancel is set first; nothing is returned then.
TBitmap BuildComposite(const std::vector<std::string>& paths, int columns, int size, TColor background,
                       const TSheetOptions& options, const TSheetHooks& hooks = {});

// Draws the one-pixel 3D frame of a finished sheet along its whole clip rectangle.
void FrameComposite(TBitmap& sheet);
