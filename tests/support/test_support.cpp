#include "support/test_support.h"

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <random>
#include <algorithm>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

TempDir::TempDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "zemplo-test-XXXXXX").string();
  char* p = ::mkdtemp(templ.data());
  path_ = p ? p : templ;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

TBitmap RandomBitmap(int w, int h, unsigned seed) {
  TBitmap bmp(w, h, TPixelFormat::pf24bit);
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = bmp.ScanLine(y);
    for (int x = 0; x < 3 * w; ++x) row[x] = uint8_t(rng());
  }
  return bmp;
}

bool SamePixels(const TBitmap& a, const TBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x)
      if (a.PixelColor(x, y) != b.PixelColor(x, y)) return false;
  return true;
}

std::string TestData(const std::string& relative) { return std::string(ZEMPLO_TESTDATA) + "/" + relative; }

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void Spit(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

TBitmap LetterPicture() {
  using namespace letters;
  TBitmap b(3, 2);
  const TColor colors[2][3] = {{kA, kB, kC}, {kD, kE, kF}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) b.Canvas().SetPixel(x, y, colors[y][x]);
  return b;
}

TColorRows ColorRows(const TBitmap& b) {
  TColorRows rows(size_t(b.Height()));
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) rows[size_t(y)].push_back(b.PixelColor(x, y));
  return rows;
}

TBitmap ReadTestPpm(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  // Header fields, each after white space and "#" comments (ImageMagick writes a picture's comment there).
  auto field = [&f]() {
    for (int c = f.peek(); c == '#' || std::isspace(c); c = f.peek()) {
      if (c == '#') f.ignore(1 << 20, '\n');
      else f.get();
    }
    std::string token;
    f >> token;
    return token;
  };
  const std::string magic = field();
  const int w = std::atoi(field().c_str());
  const int h = std::atoi(field().c_str());
  const int maxval = std::atoi(field().c_str());
  f.get();  // the one white-space byte before the pixels
  if (!f || magic != "P6" || w <= 0 || h <= 0 || (maxval != 255 && maxval != 65535))
    throw std::runtime_error("not a P6 PPM: " + path);
  const size_t sample = maxval == 255 ? 1 : 2;
  TBitmap b(w, h, TPixelFormat::pf24bit);
  std::vector<unsigned char> rgb(size_t(w) * 3 * sample);
  for (int y = 0; y < h; ++y) {
    if (!f.read(reinterpret_cast<char*>(rgb.data()), std::streamsize(rgb.size())))
      throw std::runtime_error("PPM cut short: " + path);
    uint8_t* d = b.Row(y);
    for (int x = 0; x < w; ++x) {
      for (int k = 0; k < 3; ++k) {
        const unsigned char* v = &rgb[(3 * size_t(x) + 2 - size_t(k)) * sample];
        d[3 * x + k] = sample == 1 ? v[0] : uint8_t(((v[0] << 8 | v[1]) * 255u + 32767) / 65535);
      }
    }
  }
  return b;
}

bool AddressLimitsWork() {
#if defined(__SANITIZE_ADDRESS__)
  return false;
#else
  return true;
#endif
}

uint64_t MappedBytes() {
  std::ifstream statm("/proc/self/statm");
  uint64_t pages = 0;
  statm >> pages;
  return pages * uint64_t(::sysconf(_SC_PAGESIZE));
}

std::string ChildEnd::Describe() const {
  static const char* kNames[] = {"returned", "out of resources", "other error", "killed"};
  return std::string(kNames[kind]) + (detail.empty() ? "" : ": " + detail);
}

ChildEnd RunInChild(const std::function<void()>& body, uint64_t addressSpace) {
  std::fflush(nullptr);
  int fds[2];
  ChildEnd end;
  if (::pipe(fds) != 0) {
    end.detail = "no pipe";
    return end;
  }
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    int code = ChildEnd::Returned;
    std::string message;
    try {
      if (addressSpace > 0) {
        // glibc reserves 64 MiB of address space for each thread's own heap; with one heap for all,
        // the limit measures memory the code asks for, not how many threads first touched malloc.
        ::mallopt(M_ARENA_MAX, 1);
        // Large blocks straight from the system: the parent's freed heap would otherwise be room
        // under the limit that the code did not ask for.
        ::mallopt(M_MMAP_THRESHOLD, 128 << 10);
        ::malloc_trim(0);
        const rlim_t bytes = rlim_t(MappedBytes() + addressSpace);
        rlimit limit{bytes, bytes};
        if (::setrlimit(RLIMIT_AS, &limit) != 0) throw std::runtime_error("setrlimit failed");
      }
      body();
    } catch (const EOutOfResources& e) {
      code = ChildEnd::OutOfResources;
      message = e.what();
    } catch (const std::exception& e) {
      code = ChildEnd::OtherError;
      message = e.what();
    } catch (...) {
      code = ChildEnd::OtherError;
      message = "unknown exception";
    }
    if (!message.empty()) (void)!::write(fds[1], message.data(), message.size());
    ::_exit(code);
  }
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    end.detail = "no fork";
    return end;
  }
  char buf[512];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) end.detail.append(buf, size_t(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) <= ChildEnd::OtherError) {
    end.kind = ChildEnd::Kind(WEXITSTATUS(status));
  } else {
    end.kind = ChildEnd::Killed;
    end.detail = WIFSIGNALED(status) ? std::string("signal ") + strsignal(WTERMSIG(status))
                                     : "exit " + std::to_string(WEXITSTATUS(status));
  }
  return end;
}

#if defined(__SANITIZE_ADDRESS__)
// The font library keeps a few allocations for the life of the process; they are not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }
#endif

std::vector<uint8_t> EncodeTestJpeg(int w, int h, int space, int components, const std::vector<uint8_t>& pixels,
                                    const TJpegFixture& fixture) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);  // valid input only: the default handler may end the test program
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = JDIMENSION(w);
  c.image_height = JDIMENSION(h);
  c.input_components = components;
  c.in_color_space = J_COLOR_SPACE(space);
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, fixture.quality, TRUE);
  if (space == JCS_CMYK) c.write_Adobe_marker = fixture.adobe ? TRUE : FALSE;
  if (fixture.progressive) jpeg_simple_progression(&c);
  if (fixture.hSample > 0) {
    c.comp_info[0].h_samp_factor = fixture.hSample;
    c.comp_info[0].v_samp_factor = fixture.vSample;
  }
  c.restart_in_rows = fixture.restartRows;
  if (fixture.restartRows == 0) c.restart_interval = unsigned(fixture.restartMcus);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row =
        const_cast<JSAMPROW>(pixels.data() + size_t(c.next_scanline) * size_t(w) * size_t(components));
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::vector<uint8_t> out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

void WriteTestJpeg(const std::string& path, int w, int h, bool grey, unsigned seed) {
  const int comps = grey ? 1 : 3;
  std::vector<JSAMPLE> pixels(size_t(w) * size_t(h) * size_t(comps));
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < comps; ++c)
        pixels[(size_t(y) * size_t(w) + size_t(x)) * size_t(comps) + size_t(c)] =
            JSAMPLE((x * 255 / std::max(1, w - 1) + y * (c + 1) * 97 / std::max(1, h) + int(rng() % 24)) & 255);
  const std::vector<uint8_t> file = EncodeTestJpeg(w, h, grey ? JCS_GRAYSCALE : JCS_RGB, comps, pixels);
  Spit(path, std::string(file.begin(), file.end()));
}

namespace {

void Put16(std::vector<uint8_t>& b, uint16_t v, bool big) {
  if (big) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
  } else {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
  }
}

void Put32(std::vector<uint8_t>& b, uint32_t v, bool big) {
  Put16(b, uint16_t(big ? v >> 16 : v), big);
  Put16(b, uint16_t(big ? v : v >> 16), big);
}

}  // namespace

std::vector<uint8_t> TiffBlock(const std::vector<TTiffEntry>& entries, uint32_t nextIfd, bool bigEndian,
                               uint32_t ifd0Offset, int count) {
  std::vector<uint8_t> b;
  b.push_back(bigEndian ? 'M' : 'I');
  b.push_back(bigEndian ? 'M' : 'I');
  Put16(b, 42, bigEndian);
  Put32(b, ifd0Offset, bigEndian);
  Put16(b, uint16_t(count >= 0 ? count : int(entries.size())), bigEndian);
  for (const TTiffEntry& e : entries) {
    Put16(b, e.tag, bigEndian);
    Put16(b, e.type, bigEndian);
    Put32(b, e.count, bigEndian);
    if (e.type == 3 && e.count == 1) {
      Put16(b, uint16_t(e.value), bigEndian);
      Put16(b, 0, bigEndian);
    } else {
      Put32(b, e.value, bigEndian);
    }
  }
  Put32(b, nextIfd, bigEndian);
  return b;
}

std::vector<uint8_t> OrientationTiff(int value, bool bigEndian) {
  return TiffBlock({{0x0112, 3, 1, uint32_t(value)}}, 0, bigEndian);
}

// Copies rather than vector::insert, which GCC 12 warns about wrongly at -O2.
std::vector<uint8_t> ExifSegment(const std::vector<uint8_t>& tiff) {
  const size_t length = 2 + 6 + tiff.size();
  const uint8_t head[] = {0xFF, 0xE1, uint8_t(length >> 8), uint8_t(length), 'E', 'x', 'i', 'f', 0, 0};
  std::vector<uint8_t> s(sizeof head + tiff.size());
  std::copy(std::begin(head), std::end(head), s.begin());
  std::copy(tiff.begin(), tiff.end(), s.begin() + long(sizeof head));
  return s;
}

std::vector<uint8_t> SpliceAfterSoi(const std::vector<uint8_t>& jpeg, const std::vector<uint8_t>& segment) {
  std::vector<uint8_t> out(jpeg.size() + segment.size());
  std::copy(jpeg.begin(), jpeg.begin() + 2, out.begin());
  std::copy(segment.begin(), segment.end(), out.begin() + 2);
  std::copy(jpeg.begin() + 2, jpeg.end(), out.begin() + 2 + long(segment.size()));
  return out;
}

TRun RunZemplo(const std::vector<std::string>& args, const std::string& prefix) {
  std::string cmd = prefix + " '" + ZEMPLO_BINARY + "'";
  for (const std::string& a : args) cmd += " '" + a + "'";
  cmd += " 2>&1 >/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  std::string err;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, p)) err.append(buf, n);
  const int status = pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, err};
}

std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

std::string FirstDifference(const TBitmap& got, const TBitmap& want) {
  if (got.Width() != want.Width() || got.Height() != want.Height())
    return Format("size %dx%d, want %dx%d", got.Width(), got.Height(), want.Width(), want.Height());
  for (int y = 0; y < want.Height(); ++y)
    for (int x = 0; x < want.Width(); ++x)
      if (got.PixelColor(x, y) != want.PixelColor(x, y))
        return Format("pixel %d,%d is %06X, want %06X", x, y, unsigned(got.PixelColor(x, y)),
                      unsigned(want.PixelColor(x, y)));
  return "";
}
