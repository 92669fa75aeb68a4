// The eighth-scale photograph reader against libjpeg's reader at the same scale: the same failure or
// none, and the same rows (libjpeg's reader decodes ahead, so it may fail before giving as many).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "formats/jpeg/jpeg_image.h"
#include "formats/picture_rows.h"
#include "fuzz_support.h"

namespace {

// The reader takes files by name: one file, rewritten for each input.
const std::string& InputPath() {
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    std::string name = std::string(dir && *dir ? dir : "/tmp") + "/zemplo-fuzz-XXXXXX.jpg";
    const int fd = mkstemps(name.data(), 4);
    if (fd < 0) std::abort();
    ::close(fd);
    return name;
  }();
  return path;
}

// Every row, then Finish(); a failure's message ends the list.
std::vector<std::string> Read(TPictureRows& rows) {
  std::vector<std::string> out;
  std::vector<uint8_t> row(size_t(rows.Width()) * 3);
  try {
    for (int y = 0; y < rows.Height(); ++y) {
      rows.ReadRow(y, row.data());
      out.emplace_back(row.begin(), row.end());
    }
    rows.Finish();
    out.push_back("");
  } catch (const Exception& e) {
    out.push_back(std::string("failed: ") + e.what());
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = InputPath();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
  TRowsRequest atAnEighth;
  atAnEighth.targetFor = [](int, int, int* w, int* h) { *w = *h = 1; };
  std::unique_ptr<TPictureRows> rows;
  try {
    rows = OpenPictureRows(path, atAnEighth);
  } catch (const Exception&) {
    return 0;  // the header's errors are libjpeg's reader's own
  }
  if (!rows || dynamic_cast<TJpegRows*>(rows.get())) return 0;  // not read by the eighth-scale reader
  const std::vector<std::string> fast = Read(*rows);
  std::unique_ptr<TJpegRows> reference = TJpegRows::OpenFile(path, [](int, int) { return 1; });
  FUZZ_CHECK(reference != nullptr);
  const std::vector<std::string> slow = Read(*reference);
  FUZZ_CHECK(fast.back() == slow.back());
  for (size_t y = 0; y + 1 < fast.size() && y + 1 < slow.size(); ++y) FUZZ_CHECK(fast[y] == slow[y]);
  if (fast.back().empty()) FUZZ_CHECK(fast.size() == slow.size());
  return 0;
}
