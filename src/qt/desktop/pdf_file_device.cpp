#include "qt/desktop/pdf_file_device.h"

#include <algorithm>
#include <cstdio>

#include "base/cancel.h"
#include "base/errors.h"

namespace {

// What the engine writes at the start of an image's dictionary, and before its cross-reference table.
const std::string kImage = "/Subtype /Image\n/Width ";
const std::string kTable = "endobj\nxref\n0 ";
constexpr size_t kKeep = 32;  // longer than either mark
static_assert(kKeep > 23 && kKeep > 14, "a mark split between two writes must be found");

constexpr size_t kNeedMore = size_t(-1), kBad = size_t(-2);

// The length of the JPEG data at the start of d: kNeedMore when it is not whole yet, kBad when it is
// no JPEG data. Walks the markers, and the entropy-coded data of each scan, to the end of image.
size_t JpegLength(const std::string& d, size_t start) {
  const size_t n = d.size();
  if (n < start + 2) return kNeedMore;
  if (uint8_t(d[start]) != 0xFF || uint8_t(d[start + 1]) != 0xD8) return kBad;
  size_t i = start + 2;
  for (;;) {
    if (i + 1 >= n) return kNeedMore;
    if (uint8_t(d[i]) != 0xFF) return kBad;
    const uint8_t m = uint8_t(d[i + 1]);
    if (m == 0xFF) {  // fill byte
      ++i;
      continue;
    }
    if (m == 0xD9) return i + 2 - start;
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
      i += 2;
      continue;
    }
    if (i + 3 >= n) return kNeedMore;
    const size_t length = size_t(uint8_t(d[i + 2])) << 8 | uint8_t(d[i + 3]);
    if (length < 2) return kBad;
    i += 2 + length;
    if (m != 0xDA) continue;
    // The scan's data runs to the next marker other than a stuffed 0xFF or a restart marker.
    for (;;) {
      if (i >= n) return kNeedMore;
      const size_t ff = d.find('\xFF', i);
      if (ff == std::string::npos || ff + 1 >= n) return kNeedMore;
      const uint8_t next = uint8_t(d[ff + 1]);
      if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
        i = ff + 2;
        continue;
      }
      i = ff;
      break;
    }
  }
}

// Reads the literal text at d[*at]: kNeedMore, kBad or 0 (and *at moved past it).
size_t Expect(const std::string& d, size_t* at, const std::string& text) {
  const size_t have = std::min(text.size(), d.size() - std::min(d.size(), *at));
  if (d.compare(*at, have, text, 0, have) != 0) return kBad;
  if (have < text.size()) return kNeedMore;
  *at += text.size();
  return 0;
}

// Reads a decimal number at d[*at], ended by a character that is no digit.
size_t Number(const std::string& d, size_t* at, uint64_t* value) {
  size_t i = *at;
  *value = 0;
  while (i < d.size() && d[i] >= '0' && d[i] <= '9' && i - *at < 18) *value = *value * 10 + uint64_t(d[i++] - '0');
  if (i == d.size()) return kNeedMore;
  if (i == *at) return kBad;
  *at = i;
  return 0;
}

}  // namespace

TPdfFileDevice::TPdfFileDevice(const std::string& path, const TCancelFlag* cancel) : file_(path) {
  file_.SetCancel(cancel);
  open(QIODevice::WriteOnly);
}

void TPdfFileDevice::Arm(std::vector<uint8_t> jpeg, int width, int height) {
  armed_ = std::move(jpeg);
  width_ = width;
  height_ = height;
  is_armed_ = true;
  used_ = false;
}

bool TPdfFileDevice::Disarm() {
  if (state_ == TState::Picture) {
    // The engine did not write the whole picture within the draw: it keeps its own data.
    state_ = TState::Plain;
    is_armed_ = false;
    Process();
  }
  const bool used = used_;
  is_armed_ = used_ = false;
  armed_.clear();
  return used;
}

qint64 TPdfFileDevice::writeData(const char* data, qint64 size) {
  if (error_) return -1;
  pending_.append(data, size_t(size));
  Process();
  return error_ ? -1 : size;
}

void TPdfFileDevice::Emit(const char* data, size_t size) {
  out_.insert(out_.end(), data, data + size);
  if (out_.size() >= (size_t(1) << 20)) Flush();
}

void TPdfFileDevice::Process() {
  for (;;) {
    if (state_ == TState::Tail) return;  // kept whole until the commit
    if (state_ == TState::Picture) {
      if (!ProcessPicture()) return;
      continue;
    }
    const size_t picture = is_armed_ && !used_ ? pending_.find(kImage) : std::string::npos;
    const size_t table = pending_.find(kTable);
    if (picture == std::string::npos && table == std::string::npos) {
      // A mark may begin in the last bytes; they wait for the next write.
      if (pending_.size() > kKeep) {
        const size_t n = pending_.size() - kKeep;
        Emit(pending_.data(), n);
        pending_.erase(0, n);
        in_ += n;
      }
      return;
    }
    const bool isPicture = picture < table;
    const size_t n = isPicture ? picture : table + 7;  // "endobj\n" goes out
    Emit(pending_.data(), n);
    pending_.erase(0, n);
    in_ += n;
    state_ = isPicture ? TState::Picture : TState::Tail;
  }
}

bool TPdfFileDevice::ProcessPicture() {
  // The engine writes the image's dictionary, its JPEG data, ends the stream and its object, then
  // writes the object that holds the stream's length:
  // "/Subtype /Image\n/Width W\n/Height H\n/BitsPerComponent 8\n/ColorSpace /DeviceRGB\n
  //  /Length N 0 R\n/Filter /DCTDecode\n>>\nstream\n" JPEG "\nendstream\nendobj\nN 0 obj\nLENGTH\nendobj\n".
  size_t at = 0, widthAt = 0, widthEnd = 0, heightAt = 0, heightEnd = 0, data = 0, theirs = 0;
  size_t lengthAt = 0, lengthEnd = 0;
  uint64_t width = 0, height = 0, object = 0, lengthObject = 0, length = 0;
  size_t got = Expect(pending_, &at, kImage);
  if (got == 0) {
    widthAt = at;
    got = Number(pending_, &at, &width);
    widthEnd = at;
  }
  if (got == 0) got = Expect(pending_, &at, "\n/Height ");
  if (got == 0) {
    heightAt = at;
    got = Number(pending_, &at, &height);
    heightEnd = at;
  }
  if (got == 0) got = Expect(pending_, &at, "\n/BitsPerComponent 8\n/ColorSpace /DeviceRGB\n/Length ");
  if (got == 0) got = Number(pending_, &at, &lengthObject);
  if (got == 0) got = Expect(pending_, &at, " 0 R\n/Filter /DCTDecode\n>>\nstream\n");
  if (got == 0) {
    data = at;
    theirs = JpegLength(pending_, data);
    got = theirs >= kBad ? theirs : 0;
    at = data + theirs;
  }
  if (got == 0) got = Expect(pending_, &at, "\nendstream\nendobj\n");
  if (got == 0) got = Number(pending_, &at, &object);
  if (got == 0) got = Expect(pending_, &at, " 0 obj\n");
  if (got == 0) {
    lengthAt = at;
    got = Number(pending_, &at, &length);
    lengthEnd = at;
  }
  if (got == 0) got = Expect(pending_, &at, "\nendobj\n");
  if (got == kNeedMore) return false;
  if (got == kBad || length != theirs || object != lengthObject) {
    // Not as expected: the engine's bytes go on as they are.
    state_ = TState::Plain;
    is_armed_ = false;
    return true;
  }
  // The engine's bytes with the size, the data and the length put in; every offset after a piece
  // put in moves by what the pieces so far added.
  const std::string ourWidth = std::to_string(width_), ourHeight = std::to_string(height_);
  const std::string ourLength = std::to_string(armed_.size());
  struct TPiece {
    size_t from, to;
    const char* text;
    size_t size;
  };
  const TPiece pieces[] = {{widthAt, widthEnd, ourWidth.data(), ourWidth.size()},
                           {heightAt, heightEnd, ourHeight.data(), ourHeight.size()},
                           {data, data + theirs, reinterpret_cast<const char*>(armed_.data()), armed_.size()},
                           {lengthAt, lengthEnd, ourLength.data(), ourLength.size()}};
  int64_t delta = shifts_.empty() ? 0 : shifts_.back().delta;
  size_t done = 0;
  for (const TPiece& p : pieces) {
    Emit(pending_.data() + done, p.from - done);
    Emit(p.text, p.size);
    done = p.to;
    delta += int64_t(p.size) - int64_t(p.to - p.from);
    shifts_.push_back({in_ + p.to, delta});
  }
  Emit(pending_.data() + done, at - done);
  pending_.erase(0, at);
  in_ += at;
  state_ = TState::Plain;
  used_ = true;
  ++replaced_;
  armed_.clear();
  return true;
}

void TPdfFileDevice::RaiseNotUnderstood() const {
  // A write that failed, or a cancel, stops the engine's output short: that is what to report.
  if (error_) std::rethrow_exception(error_);
  RaiseCreateError(file_.path(), "The PDF engine's output is not understood");
}

uint64_t TPdfFileDevice::Moved(uint64_t offset) const {
  int64_t delta = 0;
  for (const TShift& s : shifts_) {
    if (s.from > offset) break;
    delta = s.delta;
  }
  return uint64_t(int64_t(offset) + delta);
}

std::string TPdfFileDevice::RewriteTail(const std::string& tail) const {
  // "xref\n0 COUNT\n", COUNT entries of 20 bytes, the trailer, "startxref\nOFFSET".
  size_t at = 0;
  uint64_t count = 0;
  bool sound = Expect(tail, &at, "xref\n0 ") == 0 && Number(tail, &at, &count) == 0 &&
               Expect(tail, &at, "\n") == 0 && tail.size() - at >= count * 20;
  std::string out = tail.substr(0, sound ? at : 0);
  for (uint64_t k = 0; sound && k < count; ++k, at += 20) {
    std::string entry = tail.substr(at, 20);
    size_t digits = 0;
    uint64_t offset = 0;
    sound = Number(entry, &digits, &offset) == 0 && digits == 10;
    if (sound && entry.compare(17, 3, "n \n") == 0) {
      char moved[11];
      std::snprintf(moved, sizeof moved, "%010llu", static_cast<unsigned long long>(Moved(offset)));
      entry.replace(0, 10, moved);
    }
    out += entry;
  }
  const size_t start = sound ? tail.find("startxref\n", at) : std::string::npos;
  size_t end = start == std::string::npos ? start : start + 10;
  uint64_t offset = 0;
  sound = sound && start != std::string::npos && Number(tail, &end, &offset) == 0;
  if (!sound) {
    if (!shifts_.empty()) RaiseNotUnderstood();
    return tail;
  }
  out.append(tail, at, start + 10 - at);
  out += std::to_string(Moved(offset));
  out.append(tail, end, std::string::npos);
  return out;
}

void TPdfFileDevice::Flush() {
  if (error_ || out_.empty()) return;
  // Qt's engine cannot carry an exception; the failure is kept until the commit.
  try {
    file_.Write(out_.data(), out_.size());
  } catch (...) {
    error_ = CurrentError();
  }
  out_.clear();
}

void TPdfFileDevice::Commit() {
  if (!error_) {
    try {
      const std::string tail = state_ == TState::Tail ? RewriteTail(pending_) : pending_;
      if (state_ != TState::Tail && !shifts_.empty())
        RaiseNotUnderstood();
      Emit(tail.data(), tail.size());
      pending_.clear();
    } catch (...) {
      error_ = CurrentError();
    }
  }
  Flush();
  if (error_) std::rethrow_exception(error_);
  file_.Commit();
}
