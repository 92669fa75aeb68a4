#pragma once
// A shared library loaded when it is first needed rather than at the program's start: a few codec
// libraries, with what they pull in, were most of the time every command took to start.
#include <string>

class TSharedLibrary {
 public:
  // Loads the library by its file name (its soname); Failure() says why when it cannot be.
  explicit TSharedLibrary(const char* soname);
  TSharedLibrary(const TSharedLibrary&) = delete;
  TSharedLibrary& operator=(const TSharedLibrary&) = delete;

  // The named function, or null (Failure() then says which) when the library lacks it or is not loaded.
  void* Symbol(const char* name);
  // Empty while the library and every function asked for are there.
  const std::string& Failure() const { return failure_; }

 private:
  std::string soname_;
  void* handle_ = nullptr;
  std::string failure_;
};

// Declares a pointer to the library function `name`, typed as its header declares it, and loads it
// from `library` (a TSharedLibrary); used in the member list of a library's table of calls.
#define ZEMPLO_LIBRARY_CALL(library, name) \
  decltype(&::name) name = reinterpret_cast<decltype(&::name)>(library.Symbol(#name));
