#pragma once
// A lossless WebP (VP8L) stream decoded a row at a time in bounded memory: the last window of coded
// pixels the back references can reach is kept, not the picture, so a picture of any size within
// the source limit costs a few MB besides its transform and entropy images.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// The stream's bytes, handed over in pieces.
class TVp8lInput {
 public:
  virtual ~TVp8lInput() = default;
  // The next bytes of the stream (*got of them, valid until the next call); *got is 0 at its end.
  virtual const uint8_t* Next(size_t* got) = 0;
};

// Bytes in memory (kept alive by the caller) handed over block bytes at a time.
class TVp8lMemoryInput : public TVp8lInput {
 public:
  TVp8lMemoryInput(const uint8_t* begin, const uint8_t* end, size_t block) : at_(begin), end_(end), block_(block) {}
  const uint8_t* Next(size_t* got) override {
    *got = size_t(end_ - at_) < block_ ? size_t(end_ - at_) : block_;
    const uint8_t* p = at_;
    at_ += *got;
    return p;
  }

 private:
  const uint8_t* at_;
  const uint8_t* end_;
  size_t block_;
};

class TVp8lRows {
 public:
  // Reads the stream's header, transforms and prefix codes. Errors: EInvalidGraphic "WEBP image is
  // not valid (bitstream error)" or "(the data ends before the picture does)"; EOutOfResources for a
  // picture over kMaxSourcePixels (before anything of it is allocated) or lack of memory.
  explicit TVp8lRows(std::unique_ptr<TVp8lInput> input);
  // A stream without the 5-byte header (signature, size, alpha bit), of the size given: a lossy
  // picture's alpha plane, which has its picture's size.
  TVp8lRows(std::unique_ptr<TVp8lInput> input, int width, int height);
  ~TVp8lRows();
  TVp8lRows(const TVp8lRows&) = delete;
  TVp8lRows& operator=(const TVp8lRows&) = delete;

  int Width() const { return width_; }
  int Height() const { return height_; }
  // The header's alpha bit.
  bool AlphaHint() const { return alphaHint_; }
  // The next row's Width() pixels, 0xAARRGGBB, valid until the next call; the same errors as the
  // constructor, thrown at the row the data fails in.
  const uint32_t* NextRow();
  // The rows not yet handed out are decoded and the stream's end checked.
  void Finish();
  // The ring of coded pixels, the transform and entropy images and the prefix-code tables.
  uint64_t HeldBytes() const { return held_; }

  struct TState;

 private:
  void Start(bool header);
  void Begin(bool header);

  std::unique_ptr<TState> s_;
  int width_ = 0, height_ = 0, next_ = 0;
  bool alphaHint_ = false;
  uint64_t held_ = 0;
};
