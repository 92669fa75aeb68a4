#include "formats/file_bytes.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/errors.h"
#include "base/fileio.h"

TFileBytes::TFileBytes(const std::string& path) : path_(path) { fd_ = OpenRegularFile(path, kMaxFileBytes, &size_); }

TFileBytes::~TFileBytes() {
  if (fd_ >= 0) ::close(fd_);
}

size_t TFileBytes::ReadAt(uint64_t offset, void* out, size_t n) const {
  if (offset >= size_) return 0;
  n = size_t(std::min<uint64_t>(n, size_ - offset));
  size_t have = 0;
  while (have < n) {
    const ssize_t got = ::pread(fd_, static_cast<uint8_t*>(out) + have, n - have, off_t(offset + have));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw EFileError(Format("Cannot open file \"%s\". %s", path_.c_str(), std::strerror(errno)));
    if (got == 0) break;  // the file shrank: what is gone reads as the end
    have += size_t(got);
  }
  return have;
}

size_t TRowFile::Read(void* out, size_t count) {
  auto* to = static_cast<uint8_t*>(out);
  size_t done = 0;
  while (done < count && position_ < size_) {
    if (at_ == end_) {
      if (block_.empty()) block_.resize(kBlockBytes);
      size_t n = 0;
      try {
        n = file_.ReadAt(position_, block_.data(), size_t(std::min<uint64_t>(block_.size(), size_ - position_)));
      } catch (const EFileError&) {
      }
      if (n == 0) {  // the file shrank or cannot be read: its data ends here
        size_ = position_;
        break;
      }
      at_ = 0;
      end_ = n;
    }
    const size_t n = std::min(count - done, end_ - at_);
    std::memcpy(to + done, block_.data() + at_, n);
    at_ += n;
    done += n;
    position_ += n;
  }
  return done;
}

namespace {
constexpr size_t kCursorBuffer = size_t(1) << 16;
}

TByteCursor::TByteCursor(const TFileBytes& file, uint64_t offset, uint64_t limit)
    : p_(nullptr), end_(nullptr), file_(&file) {
  fileEnd_ = std::min(limit, file.Size());
  start_ = filePos_ = std::min(offset, fileEnd_);
}

bool TByteCursor::Fill(size_t n) {
  const size_t have = size_t(end_ - p_);
  if (!file_ || uint64_t(n - have) > fileEnd_ - filePos_) return false;
  // Keeps the bytes not yet read, and reads on behind them.
  const size_t want = std::max(n, std::min<size_t>(kCursorBuffer, size_t(have + (fileEnd_ - filePos_))));
  if (buffer_.size() < want) {
    std::vector<uint8_t> bigger(std::max(want, kCursorBuffer));
    if (have) std::memcpy(bigger.data(), p_, have);
    buffer_.swap(bigger);
  } else if (have) {
    std::memmove(buffer_.data(), p_, have);
  }
  const size_t read = size_t(std::min<uint64_t>(buffer_.size() - have, fileEnd_ - filePos_));
  const size_t got = file_->ReadAt(filePos_, buffer_.data() + have, read);
  if (got < read) fileEnd_ = filePos_ + got;  // the file shrank
  filePos_ += got;
  p_ = buffer_.data();
  end_ = p_ + have + got;
  return size_t(end_ - p_) >= n;
}

bool TByteCursor::Skip(uint64_t n) {
  if (n > Left()) {
    Seek(fileEnd_ - start_);
    return false;
  }
  Seek(Pos() + n);
  return true;
}

void TByteCursor::Seek(uint64_t pos) {
  const uint64_t target = std::min(start_ + pos, fileEnd_);
  if (!file_) {
    p_ = base_ + target;
    return;
  }
  const uint64_t first = filePos_ - uint64_t(end_ - (buffer_.empty() ? end_ : buffer_.data()));
  if (!buffer_.empty() && target >= first && target <= filePos_) {
    p_ = end_ - (filePos_ - target);
    return;
  }
  filePos_ = target;
  p_ = end_ = buffer_.data();
}
