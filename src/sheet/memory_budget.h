#pragma once
// Bounds the memory of source pictures in flight during a build: a cell waits to start until the
// pictures already being prepared leave room for its own.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

class TMemoryBudget {
 public:
  explicit TMemoryBudget(uint64_t capacity) : capacity_(capacity) {}
  // Waits until bytes fit beside what is held (a picture larger than the whole budget waits until
  // nothing else is held, then goes alone) and takes them; false, taking nothing, once cancelled.
  bool Acquire(uint64_t bytes);
  void Release(uint64_t bytes);
  // Wakes every waiter; later Acquire calls fail at once.
  void Cancel();
  uint64_t Held() const;
  uint64_t Peak() const;  // the most held at any moment

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  uint64_t capacity_;
  uint64_t held_ = 0;
  uint64_t peak_ = 0;
  bool cancelled_ = false;
};

// The most memory that preparing the picture at path can hold at once: its decoded raster plus the
// larger of the file's bytes and a 24-bit copy. Read from the BMP header without decoding; a file
// whose header cannot be read costs its size (its reader will refuse it soon enough).
uint64_t SourcePictureCost(const std::string& path);
