// The update-information file and the version marker search, both read from outside the program:
// values never carry a line end or a NUL, and version comparison is antisymmetric.
#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_support.h"
#include "update/updater.h"

namespace {
int Sign(int v) { return (v > 0) - (v < 0); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  TUpdateInfo info = ParseUpdateInfo(text);
  for (const std::string* value : {&info.version, &info.download})
    FUZZ_CHECK(value->find_first_of(std::string("\r\n\0", 3)) == std::string::npos);
  FindVersionMarker(text.data(), text.size());

  FuzzedDataProvider in(data, size);
  std::string a = in.ConsumeRandomLengthString(16), b = in.ConsumeRemainingBytesAsString();
  FUZZ_CHECK(Sign(CompareVersionTexts(a, b)) == -Sign(CompareVersionTexts(b, a)));
  FUZZ_CHECK((CompareVersionTexts(a, b) == 0) == (a == b));
  return 0;
}
