// The INI text: every byte of a file is kept, and a value written is the value read back, also after
// the text has been written out and read again.
#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_support.h"
#include "store/ini_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  std::string section = in.ConsumeRandomLengthString(16);
  std::string key = in.ConsumeRandomLengthString(16);
  std::string value = in.ConsumeRandomLengthString(32);
  std::string text = in.ConsumeRemainingBytesAsString();

  TIniText ini(text);
  FUZZ_CHECK(ini.Text() == text);
  std::string found;
  ini.Find(section, key, &found);
  if (!TIniText::CanWrite(section, key, value)) return 0;
  ini.Set(section, key, value);
  FUZZ_CHECK(ini.Find(section, key, &found) && found == value);
  TIniText reread(ini.Text());
  FUZZ_CHECK(reread.Find(section, key, &found) && found == value);
  return 0;
}
