// The comma list of a .spec file's Files key: any text reads, and any list reads back as written.
#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_support.h"
#include "store/spec_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> read = ReadCommaList(text);
  FUZZ_CHECK(ReadCommaList(WriteCommaList(read)) == read);

  FuzzedDataProvider in(data, size);
  std::vector<std::string> list;
  while (in.remaining_bytes() > 0 && list.size() < 16) list.push_back(in.ConsumeRandomLengthString(24));
  FUZZ_CHECK(ReadCommaList(WriteCommaList(list)) == list);
  return 0;
}
