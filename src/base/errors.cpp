#include "base/errors.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>
#include <vector>

std::string Format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list copy;
  va_copy(copy, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string out;
  if (n > 0) {
    std::vector<char> buf(size_t(n) + 1);
    std::vsnprintf(buf.data(), buf.size(), fmt, ap);
    out.assign(buf.data(), size_t(n));
  }
  va_end(ap);
  return out;
}

static std::string Reason(int err) {
  std::string r = std::strerror(err);
  return r;
}

void RaiseOpenError(const std::string& path, int err) {
  throw EFileError(Format("Cannot open file \"%s\". %s", path.c_str(), Reason(err).c_str()));
}

void RaiseCreateError(const std::string& path, int err) {
  throw EFileError(Format("Cannot create file \"%s\". %s", path.c_str(), Reason(err).c_str()));
}

void RaiseOpenError(const std::string& path, const char* reason) {
  throw EFileError(Format("Cannot open file \"%s\". %s", path.c_str(), reason));
}

void RaiseCreateError(const std::string& path, const char* reason) {
  throw EFileError(Format("Cannot create file \"%s\". %s", path.c_str(), reason));
}

std::string AssertMessage(const std::string& text, const std::string& unit, int line) {
  return Format("%s (%s, line %d)", text.c_str(), unit.c_str(), line);
}

namespace {

const std::exception_ptr& ReservedOutOfResources() {
  static const std::exception_ptr reserved = std::make_exception_ptr(EOutOfResources());
  return reserved;
}
// Made while memory is plentiful, not at the first failure.
const bool kReservedMade = (ReservedOutOfResources(), true);

std::exception_ptr OutOfResources() noexcept {
  try {
    return std::make_exception_ptr(EOutOfResources());
  } catch (...) {
    return ReservedOutOfResources();
  }
}

}  // namespace

std::exception_ptr CurrentError() noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return OutOfResources();
  } catch (const std::system_error&) {
    return OutOfResources();
  } catch (...) {
    return std::current_exception();
  }
}

std::string ErrorPathNote(const std::exception& e) {
  const Exception* own = dynamic_cast<const Exception*>(&e);
  if (!own || own->Path().empty()) return std::string();
  if (std::string(e.what()).find(own->Path()) != std::string::npos) return std::string();
  return own->Path();
}

std::string ErrorLine(const std::exception& e) {
  std::string path = ErrorPathNote(e);
  return path.empty() ? std::string(e.what()) : path + ": " + e.what();
}
