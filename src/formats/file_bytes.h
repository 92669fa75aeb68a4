#pragma once
// A picture file read a piece at a time, for the row readers: what a reader holds of its file is a
// buffer, never the whole file. The same cursor walks bytes already in memory, so a format's reader
// is written once for both.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// An open regular file, read at any offset.
class TFileBytes {
 public:
  // "Cannot open file ..." as ReadWholeFile gives it.
  explicit TFileBytes(const std::string& path);
  ~TFileBytes();
  TFileBytes(const TFileBytes&) = delete;
  TFileBytes& operator=(const TFileBytes&) = delete;
  uint64_t Size() const { return size_; }
  // Copies up to n bytes from offset; returns how many the file has there (fewer only at its end).
  size_t ReadAt(uint64_t offset, void* out, size_t n) const;
  int Descriptor() const { return fd_; }

 private:
  std::string path_;
  int fd_ = -1;
  uint64_t size_ = 0;
};

// A file read forwards a block at a time, for decoders whose libraries pull bytes through a callback
// (libpng, giflib): the bytes the whole-picture reader would hold, without holding them. A read that
// fails ends the data there, so no error is thrown through the library's own frames.
class TRowFile {
 public:
  explicit TRowFile(const std::string& path) : file_(path), size_(file_.Size()) {}
  uint64_t Size() const { return size_; }
  // Bytes handed out so far.
  uint64_t Position() const { return position_; }
  uint64_t Remaining() const { return size_ - position_; }
  // Copies up to count bytes; fewer only where the file (its size when opened) ends.
  size_t Read(void* out, size_t count);

 private:
  static constexpr size_t kBlockBytes = size_t(64) << 10;
  TFileBytes file_;
  uint64_t size_;
  uint64_t position_ = 0;
  std::vector<uint8_t> block_;
  size_t at_ = 0, end_ = 0;  // the block's unread bytes
};

// Bytes read forwards, from memory or from a file through a buffer.
class TByteCursor {
 public:
  TByteCursor(const uint8_t* data, size_t size)
      : p_(data), end_(data + size), filePos_(size), fileEnd_(size), base_(data) {}
  // From offset of file up to limit (the file's end when larger).
  TByteCursor(const TFileBytes& file, uint64_t offset, uint64_t limit = UINT64_MAX);
  TByteCursor(const TByteCursor&) = delete;
  TByteCursor& operator=(const TByteCursor&) = delete;

  // True when no byte is left.
  bool AtEnd() { return p_ == end_ && !Fill(1); }
  // The next byte; only when !AtEnd().
  uint8_t Peek() const { return *p_; }
  uint8_t Next() { return *p_++; }
  // Bytes left to the end of the data.
  uint64_t Left() const { return uint64_t(end_ - p_) + (fileEnd_ - filePos_); }
  // Where the cursor is, counted from the start of the data it was made over.
  uint64_t Pos() const { return filePos_ - uint64_t(end_ - p_) - start_; }
  // n bytes in place, valid until the cursor moves on; null (nothing taken) when fewer are left.
  const uint8_t* Take(size_t n) {
    if (size_t(end_ - p_) < n && !Fill(n)) return nullptr;
    const uint8_t* at = p_;
    p_ += n;
    return at;
  }
  // Moves on n bytes; false (at the end) when fewer are left.
  bool Skip(uint64_t n);
  // Moves to pos, counted as Pos() counts (to the end when past it).
  void Seek(uint64_t pos);

 private:
  // Makes at least n bytes readable at p_; false when the data has fewer.
  bool Fill(size_t n);
  const uint8_t* p_;
  const uint8_t* end_;
  const TFileBytes* file_ = nullptr;
  uint64_t start_ = 0;    // the file offset Pos() counts from
  uint64_t filePos_ = 0;  // the file offset of end_ (for memory: the size, as is fileEnd_)
  uint64_t fileEnd_ = 0;
  const uint8_t* base_ = nullptr;  // the memory's start; null for a file
  std::vector<uint8_t> buffer_;
};
