#include "formats/heif/heif_rows.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "base/fileio.h"
#include "formats/heif/heif_image.h"

namespace {

class THeifRows : public TSequentialRows {
 public:
  THeifRows(std::vector<uint8_t> bytes, std::unique_ptr<THeifPicture> picture)
      : TSequentialRows(picture->Width(), picture->Height()),
        bytes_(std::move(bytes)),
        picture_(std::move(picture)),
        held_(uint64_t(bytes_.size()) + picture_->DecodeBytes()) {}
  uint64_t HeldBytes() const override { return held_; }

 protected:
  void DecodeRow(int y, uint8_t* out) override {
    if (y == 0) picture_->Decode();
    picture_->ReadRow(y, out);
    if (y == Height() - 1) {
      // The sequence keeps the last rows itself.
      picture_->Release();
      std::vector<uint8_t>().swap(bytes_);
    }
  }

 private:
  std::vector<uint8_t> bytes_;  // libheif reads them in place: freed after the picture
  std::unique_ptr<THeifPicture> picture_;
  uint64_t held_;
};

}  // namespace

std::unique_ptr<TPictureRows> OpenHeifRows(const std::string& path, const TRowsRequest&) {
  std::vector<uint8_t> bytes = ReadWholeFile(path);
  auto picture = std::make_unique<THeifPicture>(bytes.data(), bytes.size(), true);
  return std::make_unique<THeifRows>(std::move(bytes), std::move(picture));
}
