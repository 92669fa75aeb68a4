#include "output/gif_writer.h"

#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <numeric>
#include <thread>

#include "core/dither.h"

namespace {

constexpr size_t kFlushBytes = size_t(1) << 20;
constexpr uint8_t kSortedTableFlag = 0x20;  // image descriptor: local colour table is sorted

template <class F>
void ForRowBands(int height, int threads, F&& job) {
  threads = std::clamp(threads, 1, std::max(1, height / 64));
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t)
    pool.emplace_back(job, t, height * t / threads, height * (t + 1) / threads);
  job(0, 0, height / threads);
  for (std::thread& th : pool) th.join();
}

// giflib's output callback target. Bytes are held back until the image descriptor is final, then
// passed on to the sink in large pieces.
struct TGifOutput {
  TByteSink* sink = nullptr;
  std::vector<uint8_t> buffer;
  bool hold = true;
  std::exception_ptr error;  // the sink's exception; giflib only sees a short write
};

int OutputBytes(GifFileType* gif, const GifByteType* data, int size) {
  TGifOutput* out = static_cast<TGifOutput*>(gif->UserData);
  try {
    out->buffer.insert(out->buffer.end(), data, data + size);
    if (!out->hold && out->buffer.size() >= kFlushBytes) {
      out->sink->Write(out->buffer.data(), out->buffer.size());
      out->buffer.clear();
    }
    return size;
  } catch (...) {
    out->error = std::current_exception();
    return 0;
  }
}

class TGifFile {
 public:
  explicit TGifFile(TGifOutput& out) : out_(out) {
    int error = 0;
    gif_ = EGifOpen(&out_, OutputBytes, &error);
    if (!gif_) throw Exception(Format("GIF error: %s", GifErrorString(error)));
  }
  ~TGifFile() {
    if (gif_) EGifCloseFile(gif_, nullptr);
  }
  GifFileType* get() { return gif_; }
  void Check(int rc) {
    if (rc != GIF_ERROR) return;
    if (out_.error) std::rethrow_exception(out_.error);
    throw Exception(Format("GIF error: %s", GifErrorString(gif_ ? gif_->Error : 0)));
  }
  void Close() {
    int error = 0;
    int rc = EGifCloseFile(gif_, &error);
    gif_ = nullptr;
    if (rc == GIF_ERROR) {
      if (out_.error) std::rethrow_exception(out_.error);
      throw Exception(Format("GIF error: %s", GifErrorString(error)));
    }
  }

 private:
  TGifOutput& out_;
  GifFileType* gif_ = nullptr;
};

// Writes the file; waitRow(y), when given, returns once row y of pixels is final.
void EncodeGif(TIndexedPicture& img, const TGifTransparency& transparency, TByteSink& sink,
               const std::function<void(int)>& waitRow) {
  TGifOutput out;
  out.sink = &sink;
  TGifFile file(out);
  GifFileType* gif = file.get();
  EGifSetGifVersion(gif, transparency.ran);
  file.Check(EGifPutScreenDesc(gif, img.width, img.height, 8, 0, nullptr));
  if (transparency.transparentIndex >= 0) {
    const GifByteType control[4] = {0x01, 0, 0, GifByteType(transparency.transparentIndex)};
    file.Check(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control));
  }

  int tableSize = 2;
  while (tableSize < int(img.palette.size())) tableSize *= 2;
  std::vector<GifColorType> colors(size_t(tableSize), GifColorType{0, 0, 0});
  for (size_t i = 0; i < img.palette.size(); ++i)
    colors[i] = GifColorType{img.palette[i].r, img.palette[i].g, img.palette[i].b};
  ColorMapObject* map = GifMakeMapObject(tableSize, colors.data());
  if (!map) throw EOutOfResources();
  map->SortFlag = transparency.ran;
  size_t descriptorAt = out.buffer.size();
  int rc = EGifPutImageDesc(gif, 0, 0, img.width, img.height, false, map);
  GifFreeMapObject(map);
  file.Check(rc);
  // giflib keeps the sorted flag of a local table to itself; set it in the written descriptor.
  if (transparency.ran) out.buffer[descriptorAt + 9] |= kSortedTableFlag;
  out.hold = false;

  for (int y = 0; y < img.height; ++y) {
    if (waitRow) waitRow(y);
    file.Check(EGifPutLine(gif, img.pixels.data() + size_t(y) * size_t(img.width), img.width));
  }
  file.Close();
  if (!out.buffer.empty()) sink.Write(out.buffer.data(), out.buffer.size());
}

struct TDitherAborted {};

}  // namespace

TGifTransparency ApplyGifTransparency(TIndexedPicture& reduced, const TBitmap& original, TColor key,
                                      int threads) {
  if (threads <= 0) threads = DefaultThreadCount();
  const int w = reduced.width, h = reduced.height;
  const size_t entries = reduced.palette.size();
  TGifTransparency result;
  result.ran = true;

  std::vector<std::array<uint64_t, 256>> counts(static_cast<size_t>(threads));
  ForRowBands(h, threads, [&](int t, int y0, int y1) {
    std::array<uint64_t, 256>& c = counts[size_t(t)];
    c.fill(0);
    for (const uint8_t *p = reduced.pixels.data() + size_t(y0) * size_t(w),
                       *end = reduced.pixels.data() + size_t(y1) * size_t(w);
         p < end; ++p)
      ++c[*p];
  });
  std::array<uint64_t, 256> use{};
  for (const auto& c : counts)
    for (size_t i = 0; i < 256; ++i) use[i] += c[i];

  std::vector<int> order(entries);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return use[size_t(a)] > use[size_t(b)]; });
  while (!order.empty() && use[size_t(order.back())] == 0) order.pop_back();
  std::array<uint8_t, 256> remap{};
  std::vector<TRgb> palette;
  for (size_t i = 0; i < order.size(); ++i) {
    remap[size_t(order[i])] = uint8_t(i);
    palette.push_back(reduced.palette[size_t(order[i])]);
  }
  const size_t used = palette.size();
  const bool addKey = used >= 1 && used <= 255;
  if (addKey) palette.push_back(TRgb{0, 0, 0});
  reduced.palette = std::move(palette);

  const uint8_t kr = uint8_t(GetRValue(key)), kg = uint8_t(GetGValue(key)), kb = uint8_t(GetBValue(key));
  const uint8_t keyIndex = uint8_t(used);
  std::vector<uint64_t> set(static_cast<size_t>(threads), 0);
  ForRowBands(h, threads, [&](int t, int y0, int y1) {
    uint64_t n = 0;
    for (int y = y0; y < y1; ++y) {
      uint8_t* px = reduced.pixels.data() + size_t(y) * size_t(w);
      const uint8_t* src = original.Row(y);
      for (int x = 0; x < w; ++x, src += 3) {
        if (addKey && src[2] == kr && src[1] == kg && src[0] == kb) {
          px[x] = keyIndex;
          ++n;
        } else {
          px[x] = remap[px[x]];
        }
      }
    }
    set[size_t(t)] = n;
  });
  if (addKey && std::accumulate(set.begin(), set.end(), uint64_t(0)) > 0) result.transparentIndex = int(used);
  return result;
}

void WriteGif(const TBitmap& source, bool transparent, TByteSink& sink, int threads) {
  if (threads <= 0) threads = DefaultThreadCount();
  TBitmap scratch;
  const TBitmap& picture = As24Bit(source, scratch);
  const std::array<TRgb, 256> palette = BuildReductionPalette(OctreeQuantize(picture, 236, threads));
  TColorMapper mapper(palette.data(), 256);
  TIndexedPicture img;
  img.width = picture.Width();
  img.height = picture.Height();
  img.palette.assign(palette.begin(), palette.end());
  img.pixels.resize(size_t(img.width) * size_t(img.height));

  if (transparent || threads < 2) {
    DitherFloydSteinberg(picture, mapper, img.pixels.data());
    TGifTransparency transparency;
    if (transparent)
      transparency = ApplyGifTransparency(img, picture, ColorToRGB(source.TransparentColor()), threads);
    EncodeGif(img, transparency, sink, nullptr);
    return;
  }

  // Without the transparency step, rows are final once dithered: LZW coding follows the ditherer
  // row by row on this thread.
  std::mutex mutex;
  std::condition_variable progress;
  int rowsReady = 0;
  bool finished = false, abort = false;
  std::exception_ptr failure;
  std::thread ditherer([&] {
    try {
      DitherFloydSteinberg(picture, mapper, img.pixels.data(), [&](int y) {
        std::lock_guard<std::mutex> lock(mutex);
        if (abort) throw TDitherAborted{};
        rowsReady = y + 1;
        progress.notify_all();
      });
    } catch (const TDitherAborted&) {
    } catch (...) {
      failure = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(mutex);
    finished = true;
    progress.notify_all();
  });
  struct TJoin {
    std::thread& thread;
    std::mutex& mutex;
    bool& abort;
    ~TJoin() {
      {
        std::lock_guard<std::mutex> lock(mutex);
        abort = true;
      }
      thread.join();
    }
  } join{ditherer, mutex, abort};
  EncodeGif(img, TGifTransparency{}, sink, [&](int y) {
    std::unique_lock<std::mutex> lock(mutex);
    progress.wait(lock, [&] { return rowsReady > y || finished; });
    if (rowsReady <= y) {
      if (failure) std::rethrow_exception(failure);
      throw Exception("GIF colour reduction failed");
    }
  });
}
