#pragma once
// Whole-file reading and safe writing.
#include <cstdint>
#include <string>
#include <vector>

// The file's bytes; "Cannot open file "%s". %s" when it cannot be opened or read.
std::vector<uint8_t> ReadWholeFile(const std::string& path);

// Writes bytes to a temporary file in path's folder and renames it over path only when complete,
// so a failed write never leaves a broken file nor destroys the previous one. An existing file's
// permission bits are kept. "Cannot create file "%s". %s" on failure.
void WriteFileAtomic(const std::string& path, const void* data, size_t size);
inline void WriteFileAtomic(const std::string& path, const std::vector<uint8_t>& bytes) {
  WriteFileAtomic(path, bytes.data(), bytes.size());
}

// Same, for a writer that streams its output: write(fd) fills the open temporary file and returns
// 0 or an errno value.
class AtomicFile {
 public:
  explicit AtomicFile(const std::string& path);  // creates the temporary file
  ~AtomicFile();                                 // removes it unless committed
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  void Write(const void* data, size_t size);  // throws the create error on failure
  void Commit();                              // flushes, closes and renames over the target

 private:
  std::string path_;
  std::string temp_;
  int fd_ = -1;
  bool done_ = false;
};
