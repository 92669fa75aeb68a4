#include "formats/gif/gif_image.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "formats/file_bytes.h"

namespace {

struct GifSource {
  const uint8_t* data;
  size_t size;
  size_t pos;
};

int ReadGifBytes(GifFileType* gif, GifByteType* out, int count) {
  GifSource* src = static_cast<GifSource*>(gif->UserData);
  if (count <= 0) return 0;
  size_t n = std::min(size_t(count), src->size - src->pos);
  if (n) std::memcpy(out, src->data + src->pos, n);
  src->pos += n;
  return int(n);  // a short count makes giflib report a read failure
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};
using GifHandle = std::unique_ptr<GifFileType, GifCloser>;

[[noreturn]] void RaiseGifError(int code) {
  if (code == D_GIF_ERR_NOT_ENOUGH_MEM) throw EOutOfResources();
  const char* reason = GifErrorString(code);
  throw EInvalidGraphic(Format("GIF image is not valid (%s)", reason ? reason : "unknown error"));
}

void Check(GifFileType* gif, int result) {
  if (result == GIF_ERROR) RaiseGifError(gif->Error);
}

// Reads records up to the first image descriptor; returns the transparent index of its graphic
// control block, or -1.
int SkipToFirstImage(GifFileType* gif) {
  int transparent = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    Check(gif, DGifGetRecordType(gif, &type));
    if (type == IMAGE_DESC_RECORD_TYPE) {
      Check(gif, DGifGetImageDesc(gif));
      return transparent;
    }
    if (type == TERMINATE_RECORD_TYPE) throw EInvalidGraphic("GIF image is not valid (no image)");
    if (type != EXTENSION_RECORD_TYPE) RaiseGifError(D_GIF_ERR_WRONG_RECORD);
    int code = 0;
    GifByteType* block = nullptr;
    Check(gif, DGifGetExtension(gif, &code, &block));
    if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
      GraphicsControlBlock gcb;
      if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
    }
    while (block) Check(gif, DGifGetExtensionNext(gif, &block));
  }
}

TColor MapColour(const ColorMapObject* map, int index) {
  const GifColorType& c = map->Colors[index];
  return RGBColor(c.Red, c.Green, c.Blue);
}

void PutPixel(uint8_t* p, TColor colour) {
  p[0] = uint8_t(GetBValue(colour));
  p[1] = uint8_t(GetGValue(colour));
  p[2] = uint8_t(GetRValue(colour));
}

int ReadGifFile(GifFileType* gif, GifByteType* out, int count) {
  if (count <= 0) return 0;
  return int(static_cast<TRowFile*>(gif->UserData)->Read(out, size_t(count)));
}

// giflib reading file, at its first image's descriptor; transparent, when given, gets the index its
// graphic control block makes clear (or -1).
GifHandle OpenAtFirstImage(TRowFile* file, int* transparent = nullptr) {
  int error = 0;
  GifHandle gif(DGifOpen(file, ReadGifFile, &error));
  if (!gif) RaiseGifError(error);
  const int clear = SkipToFirstImage(gif.get());
  if (transparent) *transparent = clear;
  return gif;
}

// The most pixels size bytes of LZW data decode to: a code takes at least two bits and gives at most
// a string as long as the table (4096 entries).
uint64_t MostPixels(uint64_t size) { return size * 4 * 4096 + 4096; }

// Which of an interlaced frame's four passes line fy is in, and the lines of each pass.
constexpr int kPassStart[4] = {0, 4, 2, 1};
constexpr int kPassStep[4] = {8, 8, 4, 2};
int PassOf(int fy) { return fy % 2 ? 3 : fy % 4 ? 2 : fy % 8 ? 1 : 0; }
int PassLines(int pass, int height) {
  return height > kPassStart[pass] ? (height - kPassStart[pass] + kPassStep[pass] - 1) / kPassStep[pass] : 0;
}

// What a reader of the file holds besides its line: giflib's decoding tables and the file's block.
constexpr uint64_t kGifReaderBytes = (uint64_t(32) << 10) + (uint64_t(64) << 10);

// The first frame on its screen, a row at a time.
class TGifRows : public TSequentialRows {
 public:
  // An interlaced frame whose even lines would hold more than evenHeldMax bytes is read by a reader
  // for each of its first three passes besides the file's own for the last, each reading through
  // the passes before its own: nothing is held, for less than twice the decoding work.
  TGifRows(int width, int height, const std::string& path, std::unique_ptr<TRowFile> file, GifHandle gif,
           int transparent, uint64_t evenHeldMax)
      : TSequentialRows(width, height), path_(path), file_(std::move(file)), gif_(std::move(gif)) {
    const GifImageDesc& frame = gif_->Image;
    const ColorMapObject* global = gif_->SColorMap;
    map_ = frame.ColorMap ? frame.ColorMap : global;
    TColor background = clWhite;
    if (global && gif_->SBackGroundColor >= 0 && gif_->SBackGroundColor < global->ColorCount)
      background = MapColour(global, gif_->SBackGroundColor);
    PutPixel(background_, background);
    // Indexes outside the table leave the background showing; the clear one is white.
    for (int i = 0; i < 256; ++i) {
      TColor c = background;
      if (i == transparent)
        c = clWhite;
      else if (map_ && i < map_->ColorCount)
        c = MapColour(map_, i);
      PutPixel(colours_ + 3 * i, c);
    }
    line_.resize(size_t(frame.Width));
    if (frame.Interlace) {
      // The even lines (the first three passes), as many as the data can hold.
      const uint64_t most = MostPixels(file_->Remaining()) + uint64_t(frame.Width);
      held_ = std::min(uint64_t(frame.Width) * uint64_t((frame.Height + 1) / 2), most);
      if (held_ > evenHeldMax) {
        byPasses_ = true;
        held_ = 3 * (kGifReaderBytes + uint64_t(frame.Width));
      }
    }
  }

  uint64_t HeldBytes() const override { return held_; }

  void Finish() override {
    const GifImageDesc& frame = gif_->Image;
    if (frame.Interlace) {
      if (!interlacedRead_) ReadInterlaced(false);
      for (; oddNext_ < frame.Height; oddNext_ += 2) ReadLine(line_.data());
    } else {
      while (linesRead_ < frame.Height) ReadLine(line_.data());
    }
  }

 protected:
  void DecodeRow(int y, uint8_t* out) override {
    const GifImageDesc& frame = gif_->Image;
    const int w = Width();
    for (int x = 0; x < w; ++x) std::memcpy(out + 3 * x, background_, 3);
    const int fy = y - frame.Top;
    if (fy < 0 || fy >= frame.Height) return;
    const GifPixelType* line;
    if (frame.Interlace && byPasses_ && fy % 2 == 0) {
      TPassReader& reader = PassReader(PassOf(fy));
      ReadLine(reader.gif.get(), reader.line.data());
      line = reader.line.data();
    } else if (frame.Interlace) {
      if (!interlacedRead_) ReadInterlaced(!byPasses_);
      if (fy % 2 == 0) {
        line = lines_[size_t(fy)].data();
      } else {
        for (; oddNext_ <= fy; oddNext_ += 2) ReadLine(line_.data());  // the last pass, in order
        line = line_.data();
      }
    } else {
      while (linesRead_ <= fy) ReadLine(line_.data());
      line = line_.data();
    }
    if (map_) {
      const int end = int(std::min<int64_t>(w, int64_t(frame.Left) + frame.Width));
      for (int x = frame.Left; x < end; ++x) std::memcpy(out + 3 * x, colours_ + 3 * line[x - frame.Left], 3);
    }
    if (frame.Interlace && !byPasses_ && fy % 2 == 0) std::vector<GifPixelType>().swap(lines_[size_t(fy)]);
  }

 private:
  struct TPassReader {
    std::unique_ptr<TRowFile> file;  // outlives gif
    GifHandle gif;
    std::vector<GifPixelType> line;
  };

  void ReadLine(GifPixelType* line) {
    ReadLine(gif_.get(), line);
    ++linesRead_;
  }
  // After an error no reader is asked again: the same error is given.
  void ReadLine(GifFileType* gif, GifPixelType* line) {
    if (error_) RaiseGifError(error_);
    if (DGifGetLine(gif, line, gif_->Image.Width) == GIF_ERROR) {
      error_ = gif->Error ? gif->Error : D_GIF_ERR_READ_FAILED;
      RaiseGifError(error_);
    }
  }

  // The reader of pass p (one of the first three), opened on the file at its first use and taken
  // through the passes before.
  TPassReader& PassReader(int p) {
    TPassReader& reader = passes_[size_t(p)];
    if (reader.gif) return reader;
    if (error_) RaiseGifError(error_);
    reader.file = std::make_unique<TRowFile>(path_);
    reader.gif = OpenAtFirstImage(reader.file.get());
    const GifImageDesc& frame = gif_->Image;
    const GifImageDesc& again = reader.gif->Image;
    if (again.Width != frame.Width || again.Height != frame.Height || !again.Interlace)
      throw EInvalidGraphic("GIF image is not valid (the file changed while it was read)");
    reader.line.resize(size_t(frame.Width));
    for (int q = 0; q < p; ++q)
      for (int i = PassLines(q, frame.Height); i > 0; --i) ReadLine(reader.gif.get(), reader.line.data());
    return reader;
  }

  // The first three passes of the frame, its even lines; keep: into lines_, each line held as its
  // data comes (so a file that claims much but holds little fails having held only what it had),
  // else into one scratch line. The last pass, the odd lines in order, is read as they are asked for.
  void ReadInterlaced(bool keep) {
    const GifImageDesc& frame = gif_->Image;
    interlacedRead_ = true;
    if (keep) lines_.resize(size_t(frame.Height));
    for (int pass = 0; pass < 3; ++pass) {
      for (int fy = kPassStart[pass]; fy < frame.Height; fy += kPassStep[pass]) {
        GifPixelType* line = line_.data();
        if (keep) {
          lines_[size_t(fy)].resize(size_t(frame.Width));
          line = lines_[size_t(fy)].data();
        }
        ReadLine(line);
      }
    }
  }

  std::string path_;
  std::unique_ptr<TRowFile> file_;  // outlives gif_, which reads from it
  GifHandle gif_;
  bool byPasses_ = false;  // an interlaced frame's first three passes each by its own reader
  TPassReader passes_[3];
  const ColorMapObject* map_ = nullptr;
  uint8_t background_[3];
  uint8_t colours_[256 * 3];
  std::vector<GifPixelType> line_;
  std::vector<std::vector<GifPixelType>> lines_;  // an interlaced frame's even lines
  int linesRead_ = 0;
  bool interlacedRead_ = false;
  int oddNext_ = 1;  // the next line of the last pass
  int error_ = 0;
  uint64_t held_ = 0;
};

// The picture's size: the logical screen, or where the first frame ends when the screen has none;
// both checked against the limit before anything is allocated.
void ScreenSize(const GifFileType* gif, int* width, int* height) {
  const GifImageDesc& frame = gif->Image;
  if (frame.Width <= 0 || frame.Height <= 0) RaiseGifError(D_GIF_ERR_WRONG_RECORD);
  *width = gif->SWidth;
  *height = gif->SHeight;
  if (*width <= 0 || *height <= 0) {
    *width = frame.Left + frame.Width;
    *height = frame.Top + frame.Height;
  }
  CheckSourceSize(*width, *height);
  CheckSourceSize(frame.Width, frame.Height);
}

}  // namespace

void DecodeGif(const uint8_t* data, size_t size, TBitmap& out) {
  GifSource src{data, size, 0};
  int error = 0;
  GifHandle gif(DGifOpen(&src, ReadGifBytes, &error));
  if (!gif) RaiseGifError(error);
  const int transparent = SkipToFirstImage(gif.get());

  const GifImageDesc& frame = gif->Image;
  int width = 0, height = 0;
  ScreenSize(gif.get(), &width, &height);
  const ColorMapObject* global = gif->SColorMap;
  const ColorMapObject* map = frame.ColorMap ? frame.ColorMap : global;
  TColor background = clWhite;
  if (global && gif->SBackGroundColor >= 0 && gif->SBackGroundColor < global->ColorCount)
    background = MapColour(global, gif->SBackGroundColor);

  // The frame is decoded before the screen is made: a file that claims a large screen but holds
  // little data fails after holding only the rows it really had.
  std::vector<std::vector<GifPixelType>> lines(size_t(frame.Height));
  const int passes = frame.Interlace ? 4 : 1;
  for (int pass = 0; pass < passes; ++pass) {
    const int start = frame.Interlace ? kPassStart[pass] : 0;
    const int step = frame.Interlace ? kPassStep[pass] : 1;
    for (int fy = start; fy < frame.Height; fy += step) {
      std::vector<GifPixelType>& line = lines[size_t(fy)];
      line.resize(size_t(frame.Width));
      Check(gif.get(), DGifGetLine(gif.get(), line.data(), frame.Width));
    }
  }

  TBitmap image;
  image.Allocate(width, height, TPixelFormat::pf24bit);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = image.Row(y);
    for (int x = 0; x < width; ++x) PutPixel(row + 3 * x, background);
  }
  for (int fy = 0; fy < frame.Height; ++fy) {
    std::vector<GifPixelType>& line = lines[size_t(fy)];
    const int y = frame.Top + fy;
    if (y >= 0 && y < height && map) {
      uint8_t* row = image.Row(y);
      for (int fx = 0; fx < frame.Width; ++fx) {
        const int x = frame.Left + fx;
        const int index = line[size_t(fx)];
        if (x < 0 || x >= width) continue;
        // A clear pixel is put on white, as every transparent source is, not on the background.
        if (index == transparent)
          PutPixel(row + 3 * x, clWhite);
        else if (index < map->ColorCount)
          PutPixel(row + 3 * x, MapColour(map, index));
      }
    }
    std::vector<GifPixelType>().swap(line);
  }
  out.Swap(image);
  out.Changed();
}

std::unique_ptr<TPictureRows> OpenGifRows(const std::string& path) { return OpenGifRows(path, kGifEvenHeldMax); }

std::unique_ptr<TPictureRows> OpenGifRows(const std::string& path, uint64_t evenHeldMax) {
  auto file = std::make_unique<TRowFile>(path);
  int transparent = -1;
  GifHandle gif = OpenAtFirstImage(file.get(), &transparent);
  int width = 0, height = 0;
  ScreenSize(gif.get(), &width, &height);
  try {
    return std::make_unique<TGifRows>(width, height, path, std::move(file), std::move(gif), transparent, evenHeldMax);
  } catch (const std::bad_alloc&) {
    throw EOutOfResources();
  }
}
