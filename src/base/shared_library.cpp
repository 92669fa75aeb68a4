#include "base/shared_library.h"

#include <dlfcn.h>

#include "base/errors.h"

TSharedLibrary::TSharedLibrary(const char* soname) : soname_(soname) {
  // The library stays loaded to the end of the process: its functions are kept in tables.
  handle_ = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* reason = ::dlerror();
    failure_ = reason ? reason : Format("%s cannot be loaded", soname);
  }
}

void* TSharedLibrary::Symbol(const char* name) {
  if (!handle_) return nullptr;
  void* f = ::dlsym(handle_, name);
  if (!f && failure_.empty()) failure_ = Format("%s has no %s", soname_.c_str(), name);
  return f;
}
