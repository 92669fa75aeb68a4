#pragma once
// HEIF pictures (HEIC, AVIF) for the row readers' registry.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "formats/file_bytes.h"
#include "formats/heif/heif_image.h"
#include "formats/picture_rows.h"

// The file's bytes in pages of their own: a frame's data, once its codec holds a copy, is given back
// page by page (the whole pages within the range, which then read as zeros), so the file is not held
// twice while the frame decodes; PutBack() reads them again. Throws as ReadWholeFile does.
class TPagedFile : public THeifFileBytes {
 public:
  explicit TPagedFile(const std::string& path);
  ~TPagedFile() override;
  TPagedFile(const TPagedFile&) = delete;
  TPagedFile& operator=(const TPagedFile&) = delete;

  const uint8_t* Data() const { return data_; }
  size_t Size() const { return size_; }
  void Free();
  void GiveBack(uint64_t offset, uint64_t length) override;
  void PutBack() override;

 private:
  TFileBytes file_;
  size_t size_;
  uint8_t* data_ = nullptr;
  std::vector<std::pair<uint64_t, uint64_t>> given_;
};

// Reads the file and its boxes and checks the declared size at once (failing as DecodeHeif does). A
// grid of tiles without alpha is decoded a band of tiles at a time as its rows are asked for (see
// THeifPicture); other pictures libheif decodes only whole, so their pixels are decoded when the first
// row is asked for and held, converted row by row, until the last. HeldBytes() counts the file and the
// decoding (of the band, by bands). The rows are DecodeHeif's, turned and mirrored already:
// Orientation() stays 1.
std::unique_ptr<TPictureRows> OpenHeifRows(const std::string& path, const TRowsRequest& request);
