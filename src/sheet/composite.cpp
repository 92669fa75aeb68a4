#include "sheet/composite.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "formats/bmp/bmp_rows.h"
#include "formats/jpeg/orientation.h"
#include "formats/picture_rows.h"
#include "base/cancel.h"
#include "base/parallel.h"
#include "formats/picture.h"
#include "raster/resample.h"
#include "raster/sharpen.h"
#include "formats/source_picture.h"
#include "sheet/cell_fill.h"
#include "sheet/memory_budget.h"

namespace {

constexpr float kSharpenAlpha = 2.0f;
constexpr int kDefaultSize = 200;
// Room around each image: the cell is this much larger than the image size.
constexpr int kCellMargin = 4;
// How often a build waiting for a cell looks at its cancel flag.
constexpr std::chrono::milliseconds kCancelPoll{20};

// One image made ready for its cell: loaded, fitted and filtered, waiting to be drawn.
struct TPreparedCell {
  TRect rect;          // in sheet pixels
  bool drawable = false;
  bool stretch = false;
  TBitmap picture;
};

// A cell's source opened for the reduction straight from its rows: a BMP file's rows read where they
// lie, or another format's rows decoded in order by its own reader.
struct TCellRows {
  std::unique_ptr<TBmpRowReader> bmp;
  std::unique_ptr<TPictureRows> decoded;
  const TRowSource* Source() const {
    if (bmp) return bmp.get();
    return decoded.get();
  }
  explicit operator bool() const { return bmp || decoded; }
};

// True for orientations that swap the picture's width and height.
bool SwapsSides(int orientation) { return orientation >= kOrientTranspose; }

// The file opened for the reduction from its rows, or empty when the cell needs the whole picture
// (threads < 0: always).
TCellRows OpenRows(const std::string& path, int cell, const TSheetOptions& options, int threads) {
  TCellRows rows;
  // Stretching draws from the whole picture, and filling crops it first.
  if (!options.resample || options.fill || threads < 0) return rows;
  if (!options.anyPictureType || IsBmpSource(path)) {
    rows.bmp = TBmpRowReader::Open(path);
    return rows;
  }
  TRowsRequest request;
  request.orient = options.orient;
  if (!options.exact) {
    request.targetFor = [cell](int width, int height, int* w, int* h) {
      const TRect r = FitCellRect(cell, width, height);
      *w = std::max(0, r.Width());
      *h = std::max(0, r.Height());
    };
  }
  // A decoder's errors read as the whole-picture path gives them.
  rows.decoded = AboutSourcePicture(path, [&] { return OpenPictureRows(path, request); });
  return rows;
}

// The size the cell shows the picture at: its rows' size, turned as the reader asks.
void ShownSize(const TCellRows& rows, int* width, int* height) {
  const TRowSource& source = *rows.Source();
  const bool swap = rows.decoded && SwapsSides(rows.decoded->Orientation());
  *width = swap ? source.Height() : source.Width();
  *height = swap ? source.Width() : source.Height();
}

// The most the reduction from rows holds for a cell: the cell's picture, a work image no larger than
// the cell's width by the source's height (a ring of rows, mostly), the thread's block of rows and
// what the reader itself keeps.
uint64_t RowsPathCost(const TCellRows& rows, int cell) {
  int width = 0, height = 0;
  ShownSize(rows, &width, &height);
  const TRect r = FitCellRect(cell, width, height);
  const int w = std::max(0, r.Width()), h = std::max(0, r.Height());
  const uint64_t held = rows.decoded ? rows.decoded->HeldBytes() : 0;
  return RowLength(std::max(w, h), 24) * (uint64_t(std::max(w, h)) + uint64_t(rows.Source()->Height())) +
         (uint64_t(256) << 10) + held;
}

// The reduction from the file's rows: no full-size picture is ever made. Gives the same cell as the
// whole-picture path (a picture decoded at a reduced scale gives the cell of that smaller picture).
void PrepareCellFromRows(const TCellRows& rows, int cell, int column, int row, const TSheetOptions& options,
                         int threads, TPreparedCell& out) {
  int width = 0, height = 0;
  ShownSize(rows, &width, &height);
  TRect r = FitCellRect(cell, width, height);
  r.Left += column * cell;
  r.Right += column * cell;
  r.Top += row * cell;
  r.Bottom += row * cell;
  out.rect = r;
  out.drawable = r.Width() > 0 && r.Height() > 0;
  const TRowSource& source = *rows.Source();
  if (!out.drawable) {
    // Nothing to show, but the whole-picture path reads the picture all the same: a file whose data
    // fails fails here too, rather than making an empty cell of it.
    if (rows.decoded) {
      uint8_t pixel[3];
      for (int y = 0; y < source.Height(); ++y) source.ReadRowPart(y, 0, std::min(1, source.Width()), pixel);
      rows.decoded->Finish();
    }
    return;
  }
  // The whole-picture path converts the picture to 24 bits first, and fails where that would.
  if (RowLength(source.Width(), 24) * uint64_t(source.Height()) > kMaxRasterBytes) throw EOutOfResources();
  TBitmap& picture = out.picture;
  const int orientation = rows.decoded ? rows.decoded->Orientation() : kOrientNormal;
  // A turned picture is reduced as stored, then turned: the cell is small by then.
  if (SwapsSides(orientation))
    picture.Allocate(r.Height(), r.Width(), TPixelFormat::pf24bit);
  else
    picture.Allocate(r.Width(), r.Height(), TPixelFormat::pf24bit);
  // A decoder hands its rows out in order, to one thread.
  ResampleRowsInto(kLanczos3, 0.0f, source, picture, rows.decoded ? 1 : threads);
  if (rows.decoded) rows.decoded->Finish();
  ApplyOrientation(picture, orientation);
  if (options.sharpen) Sharpen(picture, kSharpenAlpha);
}

// rows: the file already opened by OpenRows, if it was.
TPreparedCell PrepareCell(const std::string& path, int cell, int column, int row, const TSheetOptions& options,
                          int threads, TCellRows rows) {
  TPreparedCell out;
  if (!rows) rows = OpenRows(path, cell, options, threads);
  if (rows.decoded) {
    AboutSourcePicture(path, [&] { PrepareCellFromRows(rows, cell, column, row, options, threads, out); });
    return out;
  }
  if (rows) {
    PrepareCellFromRows(rows, cell, column, row, options, threads, out);
    return out;
  }
  TBitmap& picture = out.picture;
  if (options.anyPictureType) {
    picture = LoadSourcePicture(path, options.orient);
  } else {
    picture.SetPixelFormat(TPixelFormat::pf24bit);
    picture.LoadFromFile(path);
  }
  TRect r;
  if (options.fill) {
    const TFillPlacement fill = FillCellPlacement(cell, picture.Width(), picture.Height());
    r = fill.dest;
    if (r.Width() > 0 && r.Height() > 0) CropPicture(picture, fill.source);
  } else {
    r = FitCellRect(cell, picture.Width(), picture.Height());
  }
  r.Left += column * cell;
  r.Right += column * cell;
  r.Top += row * cell;
  r.Bottom += row * cell;
  out.rect = r;
  // An image so elongated that a side of its rectangle vanishes has nothing to show.
  out.drawable = r.Width() > 0 && r.Height() > 0 && !picture.Empty();
  if (!out.drawable) {
    picture = TBitmap();
    return out;
  }
  if (options.resample) {
    ResampleBitmap(r.Width(), r.Height(), kLanczos3, 0.0f, picture);
    if (options.sharpen) Sharpen(picture, kSharpenAlpha);
  } else {
    if (options.sharpen) Sharpen(picture, kSharpenAlpha);
    out.stretch = true;
  }
  return out;
}

void FillBackground(TBitmap& sheet, TColor background, const TSheetOptions& options, const TSheetHooks& hooks) {
  TCanvas canvas = sheet.Canvas();
  if (options.useColor) {
    canvas.SetBrushColor(background);
    canvas.FillRect(canvas.ClipRect());
    return;
  }
  if (options.backgroundPicture.empty()) return;
  try {
    TBitmap pattern = LoadPictureBitmap(options.backgroundPicture);
    if (pattern.Empty()) return;
    canvas.SetBrushBitmap(&pattern);
    canvas.FillRect(canvas.ClipRect());
  } catch (const std::exception& e) {
    // An unusable picture only costs the tiles: warn with a sound and keep the white sheet.
    if (hooks.alert) hooks.alert(0);
    if (hooks.backgroundFailed) hooks.backgroundFailed(e);
  }
}

// square: the cell's own square on the sheet.
void DrawCell(TBitmap& sheet, int k, const TRect& square, const std::string& path, const TPreparedCell& cell,
              const TSheetOptions& options, const TSheetHooks& hooks) {
  TCanvas canvas = sheet.Canvas();
  const TRect& r = cell.rect;
  if (cell.drawable) {
    if (cell.stretch)
      canvas.StretchDraw(r, cell.picture);
    else
      canvas.Draw(r.Left, r.Top, cell.picture);
  }
  // The offsets are the screen's pixels, scaled with the font.
  const auto scaled = [&](int pixels) { return int(std::lround(pixels * options.textScale)); };
  const auto text = [&](int x, int y, const std::string& s) {
    if (!hooks.text) return canvas.TextOut(x, y, s);
    if (!s.empty()) hooks.text(TCellText{k, x, y, s, square});
  };
  int y = r.Bottom + canvas.Font().Height - scaled(5);
  int offset = scaled(5);
  if (options.numberImages) {
    text(r.Left + scaled(5), y, Format("%d", k + options.firstNumber));
    offset = scaled(25);
  }
  if (options.titleImages) {
    std::string name = FileNamePart(path);
    std::string caption = options.captionIsTitle ? (hooks.title ? hooks.title(name) : std::string()) : name;
    text(r.Left + offset, y, caption);
  }
  if (options.frameImages && cell.drawable) {
    TColor top, bottom;
    switch (options.frameStyle) {
      case TFrameStyle::Raised: top = cl3DLight, bottom = cl3DDkShadow; break;
      case TFrameStyle::Lowered: top = cl3DDkShadow, bottom = cl3DLight; break;
      case TFrameStyle::Plain: top = bottom = options.frameColor; break;
      default: return;
    }
    TRect fr = r;
    Frame3D(canvas, fr, top, bottom, 2);
  }
}

// Prepares cells on worker threads, at most `window` ahead of the one being drawn and within the
// memory budget, and hands them over in placing order. The first failure in placing order wins,
// whatever finished first. The first worker runs on the core of the thread that waits for the cells;
// the others borrow cores from the process's budget, so the resampler inside a cell gets what is left.
class TCellPipeline {
 public:
  TCellPipeline(const std::vector<std::string>& paths, int cell, int columns, const TSheetOptions& options,
                int threads, uint64_t memoryBudget, bool wholePictures, const TCancelFlag* cancel)
      : paths_(paths), cell_(cell), columns_(columns), options_(options), slots_(paths.size()),
        budget_(memoryBudget), cancel_(cancel) {
    window_ = size_t(threads) * 2;
    // Cells are worked on side by side already; one more level of threads would only compete.
    resampleThreads_ = wholePictures ? -1 : threads > 1 ? 1 : 0;
    try {
      workers_.reserve(size_t(threads));
      for (int i = 0; i < threads; ++i) {
        TCoreLease core(i == 0 ? 0 : 1);
        if (i > 0 && core.Count() == 0) break;
        workers_.emplace_back([this, core = std::move(core)] { Work(); });
      }
    } catch (...) {
      // Fewer workers; with none at all, Take prepares each cell itself.
    }
  }

  ~TCellPipeline() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    budget_.Cancel();
    cv_.notify_all();
    for (std::thread& t : workers_) t.join();
  }

  // Waits for cell k; rethrows its failure.
  TPreparedCell Take(size_t k) {
    if (workers_.empty()) {
      cost_ = 0;
      try {
        return Prepare(k);
      } catch (...) {
        std::rethrow_exception(CurrentError());
      }
    }
    std::unique_lock<std::mutex> lock(mu_);
    if (!cancel_) {
      cv_.wait(lock, [&] { return slots_[k].done; });
    } else {
      // A cancel comes from another thread without a notification: look at it now and then.
      while (!slots_[k].done) {
        CheckCancel(cancel_);
        cv_.wait_for(lock, kCancelPoll);
      }
    }
    Slot& s = slots_[k];
    if (s.error) std::rethrow_exception(s.error);
    TPreparedCell cell = std::move(*s.cell);
    s.cell.reset();
    cost_ = s.cost;
    taken_ = k + 1;
    cv_.notify_all();
    return cell;
  }

  // The cell taken last has been drawn and let go: its memory returns to the budget.
  void Drawn() {
    budget_.Release(cost_);
    cost_ = 0;
  }

  uint64_t PeakMemory() const { return budget_.Peak(); }

 private:
  struct Slot {
    bool done = false;
    std::optional<TPreparedCell> cell;
    std::exception_ptr error;
    uint64_t cost = 0;
  };

  TPreparedCell Prepare(size_t k, TCellRows rows = {}) {
    int column = int(k % size_t(columns_)), row = int(k / size_t(columns_));
    return PrepareCell(paths_[k], cell_, column, row, options_, resampleThreads_, std::move(rows));
  }

  void Work() noexcept {
    for (;;) {
      size_t k;
      {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait(lock, [&] { return stop_ || next_ >= paths_.size() || next_ < taken_ + window_; });
        if (stop_ || next_ >= paths_.size()) return;
        k = next_++;
      }
      Slot result;
      // Cells enter the budget in placing order: one held back by a later cell's memory would wait
      // for a cell that is only drawn after it.
      uint64_t cost = 0;
      TCellRows rows;
      try {
        rows = OpenRows(paths_[k], cell_, options_, resampleThreads_);
        cost = rows ? RowsPathCost(rows, cell_) : SourcePictureCost(paths_[k]);
      } catch (...) {
      }
      {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait(lock, [&] { return stop_ || admitted_ == k; });
        if (stop_) return;
      }
      const bool admitted = budget_.Acquire(cost);
      {
        std::lock_guard<std::mutex> lock(mu_);
        admitted_ = k + 1;
      }
      cv_.notify_all();
      if (!admitted) return;  // the build is over
      result.cost = cost;
      try {
        try {
          CheckCancel(cancel_);  // a cell that has waited its turn starts only if the build goes on
          result.cell = AboutFile(paths_[k], [&] { return Prepare(k, std::move(rows)); });
        } catch (...) {
          budget_.Release(result.cost);
          result.cost = 0;
          throw;
        }
        // A stretched cell keeps its picture at full size until it is drawn.
        if (!result.cell->stretch) {
          budget_.Release(result.cost);
          result.cost = 0;
        }
      } catch (...) {
        result.error = CurrentError();
      }
      {
        std::lock_guard<std::mutex> lock(mu_);
        result.done = true;
        slots_[k] = std::move(result);
        // Cells after a failure will never be drawn.
        if (slots_[k].error) stop_after_ = std::min(stop_after_, k);
        if (next_ > stop_after_) next_ = paths_.size();
      }
      cv_.notify_all();
    }
  }

  const std::vector<std::string>& paths_;
  int cell_;
  int columns_;
  const TSheetOptions& options_;
  std::vector<Slot> slots_;
  TMemoryBudget budget_;
  uint64_t cost_ = 0;  // of the cell taken last
  size_t window_ = 2;
  int resampleThreads_ = 0;
  size_t next_ = 0;
  size_t admitted_ = 0;  // the next cell to enter the budget
  size_t taken_ = 0;
  size_t stop_after_ = SIZE_MAX;
  bool stop_ = false;
  const TCancelFlag* cancel_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::thread> workers_;
};

}  // namespace

TRect FitCellRect(int n, int w, int h) {
  TRect r;
  if (w < h) {
    r.Top = 2;
    r.Bottom = n - 4;
    int a = MulDiv(w, n, h);
    r.Left = int(std::nearbyint((n - a) / 2.0)) + 2;
    r.Right = r.Left + a - 4;
  } else {
    r.Left = 2;
    r.Right = n - 4;
    int a = MulDiv(h, n, w);
    r.Top = int(std::nearbyint((n - a) / 2.0)) + 2;
    r.Bottom = r.Top + a - 4;
  }
  return r;
}

TFont CellTextFont(const TSheetOptions& options) {
  TFont font = options.font;
  // Height 0 is the default em of 11 pixels.
  if (options.textScale != 1.0)
    font.Height = int(std::lround((font.Height == 0 ? -11 : font.Height) * options.textScale));
  return font;
}

std::string FileNamePart(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

TBitmap BuildComposite(const std::vector<std::string>& paths, int columns, int size, TColor background,
                       const TSheetOptions& options, const TSheetHooks& hooks) try {
  int n = int(paths.size());
  if (n == 0) throw Exception("No images to compile");
  if (size == 0) size = kDefaultSize;
  int cell = size + kCellMargin;
  if (columns <= 0) columns = n;
  int rows = (n + columns - 1) / columns;

  struct Busy {
    const TSheetHooks& hooks;
    explicit Busy(const TSheetHooks& h) : hooks(h) {
      if (hooks.beginBusy) hooks.beginBusy();
    }
    ~Busy() {
      if (hooks.endBusy) hooks.endBusy();
    }
  } busy(hooks);

  int threads = hooks.threads > 0 ? hooks.threads : CoreCount();
  threads = std::min(threads, n);
  CheckCancel(hooks.cancel);
  TCellPipeline pipeline(paths, cell, columns, options, threads,
                         hooks.memoryBudget > 0 ? hooks.memoryBudget : kDefaultSheetMemoryBudget,
                         hooks.wholePictures, hooks.cancel);
  // The sheet is made while the first cells are decoded: its memory is fresh pages, a good part of a
  // small job's time.
  TBitmap sheet;
  sheet.SetPixelFormat(TPixelFormat::pf24bit);
  // Memory running out here is the sheet's doing, not a picture's: the message says so.
  const int64_t width = int64_t(cell) * columns, height = int64_t(cell) * rows;
  try {
    if (width > INT32_MAX || height > INT32_MAX) throw EOutOfResources();
    sheet.SetSize(int(width), int(height));
  } catch (...) {
    try {
      std::rethrow_exception(CurrentError());
    } catch (const EOutOfResources&) {
      throw EOutOfResources(Format("Out of system resources for the sheet of %lld x %lld", (long long)width,
                                   (long long)height));
    }
  }
  FillBackground(sheet, background, options, hooks);
  if (options.numberImages || options.titleImages) {
    TCanvas canvas = sheet.Canvas();
    canvas.SetBrushStyle(TBrushStyle::bsClear);
    canvas.SetFont(CellTextFont(options));
  }

  for (int k = 0; k < n; ++k) {
    CheckCancel(hooks.cancel);
    {
      TPreparedCell prepared = pipeline.Take(size_t(k));
      const int x = k % columns * cell, y = k / columns * cell;
      DrawCell(sheet, k, TRect{x, y, x + cell, y + cell}, paths[size_t(k)], prepared, options, hooks);
    }
    pipeline.Drawn();
    if (hooks.progress) hooks.progress(k + 1, n);
  }
  if (hooks.peakMemory) *hooks.peakMemory = pipeline.PeakMemory();
  return sheet;
} catch (...) {
  std::rethrow_exception(CurrentError());
}

void FrameComposite(TBitmap& sheet) {
  TCanvas canvas = sheet.Canvas();
  TRect r = canvas.ClipRect();
  Frame3D(canvas, r, cl3DLight, cl3DDkShadow, 1);
}
