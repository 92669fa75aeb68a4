/*
 * Serves a HEIF picture row by row from a private memory copy of its file. Opening loads the bytes
 * and parses them in place. Row 0 starts the decoding, which may drop pages of the copy and reread
 * them from the file, and the last row frees picture and bytes, in that order.
 */
#include "formats/heif/heif_rows.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "base/fileio.h"

namespace {

[[noreturn]] void Unreadable() {
  throw EInvalidGraphic(Format("HEIF image is not valid (%s)", "the file changed while it was read"));
}

}  // namespace

TPagedFile::TPagedFile(const std::string& path) : file_(path), size_(size_t(file_.Size())) {
  // mmap refuses a length of zero, so an empty file still maps one byte.
  void* p = ::mmap(nullptr, std::max<size_t>(size_, 1), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw EOutOfResources();
  data_ = static_cast<uint8_t*>(p);
  if (file_.ReadAt(0, data_, size_) != size_) {
    // A constructor that throws runs no destructor, so the mapping is freed here.
    Free();
    Unreadable();
  }
}

TPagedFile::~TPagedFile() { Free(); }

void TPagedFile::Free() {
  if (data_) ::munmap(data_, std::max<size_t>(size_, 1));
  data_ = nullptr;
  given_.clear();
}

void TPagedFile::GiveBack(uint64_t offset, uint64_t length) {
  if (!data_ || offset >= size_ || length > size_ - offset) return;
  const uint64_t page = uint64_t(::sysconf(_SC_PAGESIZE));
  // Rounded inward, so bytes beside the range survive: with 4096-byte pages, offset 5000 and
  // length 10000 give back only 8192 to 12288.
  const uint64_t begin = (offset + page - 1) / page * page, end = (offset + length) / page * page;
  if (begin >= end) return;
  // Private anonymous pages given back read as zeros until written again.
  if (::madvise(data_ + begin, size_t(end - begin), MADV_DONTNEED) == 0) given_.emplace_back(begin, end);
}

void TPagedFile::PutBack() {
  for (const auto& [begin, end] : given_)
    if (file_.ReadAt(begin, data_ + begin, size_t(end - begin)) != end - begin) Unreadable();
  given_.clear();
}

namespace {

class THeifRows : public TSequentialRows {
 public:
  // The base reads picture before it is moved from; held_ uses the members, which are declared,
  // and so initialised, before it.
  THeifRows(std::unique_ptr<TPagedFile> file, std::unique_ptr<THeifPicture> picture)
      : TSequentialRows(picture->Width(), picture->Height()),
        file_(std::move(file)),
        picture_(std::move(picture)),
        held_(uint64_t(file_->Size()) + picture_->DecodeBytes()) {}
  uint64_t HeldBytes() const override { return held_; }

 protected:
  void DecodeRow(int y, uint8_t* out) override {
    if (y == 0) picture_->Decode(file_.get());
    picture_->ReadRow(y, out);
    if (y == Height() - 1) {
      // The sequence keeps the last rows itself.
      picture_->Release();
      file_->Free();
    }
  }

 private:
  std::unique_ptr<TPagedFile> file_;  // libheif reads it in place: freed after the picture
  std::unique_ptr<THeifPicture> picture_;
  uint64_t held_;
};

}  // namespace

std::unique_ptr<TPictureRows> OpenHeifRows(const std::string& path, const TRowsRequest&) {
  auto file = std::make_unique<TPagedFile>(path);
  auto picture = std::make_unique<THeifPicture>(file->Data(), file->Size(), true);
  return std::make_unique<THeifRows>(std::move(file), std::move(picture));
}
