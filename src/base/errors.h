#pragma once
// Errors of the program: every failure is an exception carrying the message the user sees.
#include <exception>
#include <new>
#include <stdexcept>
#include <string>

// The program's general exception type. An error about one file also carries that file's path
// beside the message, so the message stays the program's own text and a caller can name the file.
class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
  const std::string& Path() const { return path_; }
  void SetPath(const std::string& path) { path_ = path; }

 private:
  std::string path_;
};

// Raster and picture failures ("Bitmap image is not valid", "Stream read error", ...).
class EInvalidGraphic : public Exception {
 public:
  using Exception::Exception;
};

class EOutOfResources : public Exception {
 public:
  EOutOfResources() : Exception("Out of system resources") {}
  // The same, saying what could not be held ("Out of system resources for the sheet of ...").
  explicit EOutOfResources(const std::string& message) : Exception(message) {}
};

// "Cannot open file ..." and "Cannot create file ..."
class EFileError : public Exception {
 public:
  using Exception::Exception;
};

// Failed checks ("%s (%s, line %d)").
class EAssertionFailed : public Exception {
 public:
  using Exception::Exception;
};

// printf-style formatting of the program's messages.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// "Cannot open file "%s". %s" with the system's reason for errno.
[[noreturn]] void RaiseOpenError(const std::string& path, int err);
[[noreturn]] void RaiseCreateError(const std::string& path, int err);
// The same with a reason of the program's own.
[[noreturn]] void RaiseOpenError(const std::string& path, const char* reason);
[[noreturn]] void RaiseCreateError(const std::string& path, const char* reason);

// The assertion message "%s (%s, line %d)".
std::string AssertMessage(const std::string& text, const std::string& unit, int line);

// The exception being handled, as the user should see it: std::bad_alloc and a failed thread start
// (std::system_error) become EOutOfResources; anything else is kept. Call inside a catch block.
// Never throws: when memory is too short even to make the error, an EOutOfResources made at start-up
// is given, so threads and noexcept code can always hand a failure on.
std::exception_ptr CurrentError() noexcept;

// Runs f; an error escaping it is marked as being about the file at path, unless an inner call has
// already named a file. Running out of memory becomes "Out of system resources".
template <class F>
decltype(auto) AboutFile(const std::string& path, F&& f) {
  try {
    return f();
  } catch (Exception& e) {
    if (e.Path().empty()) e.SetPath(path);
    throw;
  } catch (const std::bad_alloc&) {
    EOutOfResources e;
    e.SetPath(path);
    throw e;
  }
}

// The path an error is about, or "" when it names none or its message already holds the path.
std::string ErrorPathNote(const std::exception& e);

// The error as one line for the command line: "path: message" for an error about a file.
std::string ErrorLine(const std::exception& e);
