#include "core/bmp.h"

#include "core/fileio.h"

// Placeholder until the reader lands.
void ReadBmp(TBitmap&, const uint8_t*, size_t) { throw EInvalidGraphic("Bitmap image is not valid"); }
std::vector<uint8_t> WriteBmp(const TBitmap&) { return {}; }

void TBitmap::LoadFromFile(const std::string& path) {
  std::vector<uint8_t> bytes = ReadWholeFile(path);
  LoadFromBytes(bytes.data(), bytes.size());
}

void TBitmap::LoadFromBytes(const uint8_t* data, size_t size) { ReadBmp(*this, data, size); }

std::vector<uint8_t> TBitmap::SaveToBytes() const { return WriteBmp(*this); }

void TBitmap::SaveToFile(const std::string& path) const { WriteFileAtomic(path, WriteBmp(*this)); }
