#include "cli/cli.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/errors.h"
#include "formats/picture.h"
#include "raster/raster.h"
#include "raster/resample.h"
#include "base/fileio.h"
#include "formats/picture_rows.h"
#include "formats/source_picture.h"
#include "list/dropped_file.h"
#include "list/image_list.h"
#include "list/name_order.h"
#include "list/rotate_file.h"
#include "list/title_file.h"
#include "store/spec_file.h"
#include "output/save_composite.h"
#include "sheet/composite.h"
#include "sheet/page_layout.h"
#include "sheet/sheet_pages.h"
#include "store/program_folder.h"

namespace {

// A bad command line: the usage goes to standard error and the program exits with 2.
struct UsageError {
  std::string message;
};

using Args = std::vector<std::string>;

struct Command {
  const char* name;
  const char* usage;
  std::function<void(const Args&, const TCliHost&)> run;
};

int ParseInt(const std::string& text, const char* what, long lo, long hi) {
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno == ERANGE || v < lo || v > hi)
    throw UsageError{Format("%s must be a whole number from %ld to %ld: '%s'", what, lo, hi, text.c_str())};
  return int(v);
}

float ParseFloat(const std::string& text, const char* what) {
  char* end = nullptr;
  float v = std::strtof(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !(v >= 0.0f) || v > 1000.0f)
    throw UsageError{Format("%s must be a number from 0 to 1000: '%s'", what, text.c_str())};
  return v;
}

// Splits options (--name value) from the positional arguments.
struct Parsed {
  std::vector<std::pair<std::string, std::string>> options;
  Args positional;
};

Parsed ParseOptions(const Args& args, const std::vector<std::string>& withValue,
                    const std::vector<std::string>& flags = {}) {
  Parsed p;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      p.positional.insert(p.positional.end(), args.begin() + long(i) + 1, args.end());
      break;
    }
    bool isFlag = false;
    for (const std::string& name : flags) isFlag |= (a == name);
    if (isFlag) {
      p.options.emplace_back(a, std::string());
      continue;
    }
    if (a == "-o") {
      if (i + 1 >= args.size()) throw UsageError{"-o needs a value"};
      p.options.emplace_back(a, args[++i]);
      continue;
    }
    if (a.size() > 1 && a[0] == '-') {
      bool known = false;
      for (const std::string& name : withValue) known |= (a == name);
      if (!known) throw UsageError{"unknown option " + a};
      if (i + 1 >= args.size()) throw UsageError{a + " needs a value"};
      p.options.emplace_back(a, args[++i]);
    } else {
      p.positional.push_back(a);
    }
  }
  return p;
}

// Reduces the picture at path to width x height from its rows, as stored (no orientation), into
// target. False, target untouched, when no row reader takes the file, or for sizes the whole-picture
// path handles: its own size, and sizes the resampler refuses (which fail only after the whole
// picture has been decoded, so a broken file reports its own error first).
bool ReduceFromRows(const std::string& path, int width, int height, uint8_t filter, float radius,
                    TBitmap& target) {
  TRowsRequest request;
  request.orient = false;
  std::unique_ptr<TPictureRows> rows = AboutFile(path, [&] { return OpenPictureRows(path, request); });
  // A picture its reader turns (a TIFF's orientation tag) is turned before it is resized, whole.
  if (!rows || rows->Orientation() != 1) return false;
  if (width == rows->Width() && height == rows->Height()) return false;
  if (RowLength(width, 24) * uint64_t(std::max(height, rows->Height())) > kMaxRasterBytes) return false;
  TBitmap reduced;
  reduced.Allocate(width, height, TPixelFormat::pf24bit);
  AboutFile(path, [&] {
    ResampleRowsInto(filter, radius, *rows, reduced, 1);
    rows->Finish();
  });
  target = std::move(reduced);
  return true;
}

void Resize(const Args& args, const TCliHost& host) {
  Parsed p = ParseOptions(args, {"--filter", "--radius"});
  int filter = kLanczos3;
  float radius = 0.0f;
  for (const auto& [name, value] : p.options) {
    if (name == "--filter") filter = ParseInt(value, "--filter", 0, 6);
    if (name == "--radius") radius = ParseFloat(value, "--radius");
  }
  if (p.positional.size() != 4) throw UsageError{"resize takes WIDTH HEIGHT IN OUT"};
  int width = ParseInt(p.positional[0], "WIDTH", 1, 65535);
  int height = ParseInt(p.positional[1], "HEIGHT", 1, 65535);
  const std::string& in = p.positional[2];
  const std::string& out = p.positional[3];
  if (FormatOfPath(out) == TSaveFormat::None)
    throw UsageError{Format("OUT must end in .bmp, .jpg, .png or .gif: '%s'", out.c_str())};
  // A type only Qt reads (XPM, XBM, ...); its extension is known only once Qt's readers are in.
  if (!PictureFileExtension(in).empty() && !IsFileFormatRegistered(PictureFileExtension(in))) host.startQt();
  // A picture with a row reader (a colour JPEG, ...) is reduced as it is decoded, at full scale:
  // the full-size picture is never held.
  if (TBitmap reduced; ReduceFromRows(in, width, height, uint8_t(filter), radius, reduced)) {
    SaveComposite(out, reduced, false, false, clWhite);
    return;
  }
  TBitmap picture = LoadPictureBitmap(in);
  PutTransparentColourOnWhite(picture);  // as a sheet's cell is, before any pixel is mixed
  AboutFile(in, [&] { ResampleBitmap(width, height, uint8_t(filter), radius, picture); });
  SaveComposite(out, picture, false, false, clWhite);
}

// "#RRGGBB", or a signed decimal colour value as the program stores colours.
TColor ParseColor(const std::string& text, const char* what) {
  if (text.size() == 7 && text[0] == '#' &&
      std::all_of(text.begin() + 1, text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
    unsigned long rgb = std::strtoul(text.c_str() + 1, nullptr, 16);
    return RGBColor(int(rgb >> 16), int(rgb >> 8), int(rgb));
  } else if (!text.empty() && text[0] != '#') {
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(text.c_str(), &end, 10);
    if (*end == '\0' && errno != ERANGE && v >= INT32_MIN && v <= INT32_MAX &&
        (v >= 0 ? v <= 0xFFFFFF : IsSysColor(TColor(v))))
      return TColor(v);
  }
  throw UsageError{Format("%s must be #RRGGBB or a colour value: '%s'", what, text.c_str())};
}

bool IsPageOption(const std::string& name) {
  for (const char* page : {"--page", "--landscape", "--margin", "--dpi", "--rows", "--header", "--lossless"})
    if (name == page) return true;
  return false;
}

// The name of the folder holding path, as a header line.
std::string FolderNameOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  char* real = ::realpath(folder.c_str(), nullptr);
  const std::string name = FolderHeader(real ? real : folder);
  std::free(real);
  return name;
}

// The page options into job, whose pictures and sheet options are set. The layout is tried here,
// so a page setting that cannot work is a usage error before anything is read.
void SetUpPages(const std::vector<std::pair<std::string, std::string>>& given, TPageJob& job) {
  bool headerGiven = false;
  for (const auto& [name, value] : given) {
    if (name == "--page") {
      if (!ParsePaper(value, job.setup.paper))
        throw UsageError{
            Format("--page must be A5, A4, A3, Letter, Legal, Tabloid, WxHmm or WxHin: '%s'", value.c_str())};
    } else if (name == "--landscape") {
      job.setup.landscape = true;
    } else if (name == "--margin") {
      if (!ParseLength(value, job.setup.margin))
        throw UsageError{
            Format("--margin must be a length in mm, in or pt, such as 10mm: '%s'", value.c_str())};
    } else if (name == "--dpi") {
      job.setup.dpi = ParseInt(value, "--dpi", kPageDpiMin, kPageDpiMax);
    } else if (name == "--rows") {
      job.setup.rows = ParseInt(value, "--rows", 1, 1000);
    } else if (name == "--header") {
      job.setup.header = value;
      headerGiven = true;
    } else if (name == "--lossless") {
      job.lossless = true;
    }
  }
  if (!headerGiven) job.setup.header = FolderNameOf(job.paths.front());
  try {
    LayoutJob(job);
  } catch (const EPageSetup& e) {
    throw UsageError{e.what()};
  }
}

// One line on the terminal, rewritten as a long job goes on: pictures done, percent, elapsed and
// remaining time. Shown only once the job has lasted half a second, so short jobs print nothing.
class TProgressLine {
 public:
  explicit TProgressLine(bool enabled) : enabled_(enabled), start_(Clock::now()) {}
  ~TProgressLine() { Finish(); }

  // Cells may report from worker threads.
  void Update(int done, int total) {
    if (!enabled_ || total <= 0) return;
    std::lock_guard<std::mutex> hold(lock_);
    const double elapsed = Seconds();
    if (!shown_ && elapsed < 0.5) return;
    shown_ = true;
    const double left = done > 0 ? elapsed * (total - done) / done : 0;
    std::fprintf(stderr, "\rzemplo: %d of %d pictures, %d%%, %s elapsed, %s left\033[K", done, total,
                 int(int64_t(done) * 100 / total), Duration(elapsed).c_str(), Duration(left).c_str());
    std::fflush(stderr);
  }
  void Say(const std::string& what) {
    if (!enabled_) return;
    std::lock_guard<std::mutex> hold(lock_);
    if (!shown_ && Seconds() < 0.5) return;
    shown_ = true;
    std::fprintf(stderr, "\rzemplo: %s, %s elapsed\033[K", what.c_str(), Duration(Seconds()).c_str());
    std::fflush(stderr);
  }
  // Clears the line, so what follows (an error, the shell's prompt) starts on a clean one.
  void Finish() {
    std::lock_guard<std::mutex> hold(lock_);
    if (shown_) std::fputs("\r\033[K", stderr);
    shown_ = false;
  }

 private:
  using Clock = std::chrono::steady_clock;
  double Seconds() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }
  static std::string Duration(double seconds) {
    const long s = long(seconds + 0.5);
    return s >= 3600 ? Format("%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60) : Format("%ld:%02ld", s / 60, s % 60);
  }
  const bool enabled_;
  const Clock::time_point start_;
  std::mutex lock_;
  bool shown_ = false;
};

void Make(const Args& args, const TCliHost& host) {
  Parsed p = ParseOptions(args,
                          {"--spec", "--columns", "--size", "--background", "--background-picture", "--caption", "--frame",
                           "--frame-color", "--font", "--font-height", "--font-color", "--page", "--margin",
                           "--dpi", "--rows", "--header"},
                          {"--no-number", "--no-resample", "--sharpen", "--composite-frame", "--transparent",
                           "--bold", "--italic", "--fill", "--no-orient", "--exact", "--bmp-only", "--quiet",
                           "--landscape", "--lossless"});
  int columns = 3, size = 200;
  TColor background = clWhite;
  TSheetOptions options;
  options.anyPictureType = true;  // BMP files read as the window reads them; other types by extension
  bool compositeFrame = false, transparent = false, fontGiven = false;
  std::string out;
  bool bmpOnly = false, quiet = false;
  for (const auto& [name, value] : p.options) {
    bmpOnly |= name == "--bmp-only";
    quiet |= name == "--quiet";
  }
  // A folder stands for its pictures, listed as the window lists them.
  std::setlocale(LC_COLLATE, "");
  std::setlocale(LC_CTYPE, "");
  std::vector<std::string> paths = ExpandFolderArguments(p.positional, bmpOnly);
  if (paths.empty() && !p.positional.empty())
    throw Exception(Format("There are no pictures in \"%s\"", p.positional.front().c_str()));
  if (std::count_if(p.options.begin(), p.options.end(), [](const auto& o) { return o.first == "--spec"; }) > 1)
    throw UsageError{"--spec can be given only once"};
  // A job file gives the starting values; the options given beside it override them.
  for (const auto& [name, value] : p.options) {
    if (name != "--spec") continue;
    if (!paths.empty()) throw UsageError{"make takes either --spec JOB.spec or IMAGE..., not both"};
    ReadWholeFile(value);  // a job file that cannot be read is an error here, not a set of defaults
    TSpecJob job = LoadSpecFile(value);
    for (const std::string& entry : job.entries) paths.push_back(EntryPath(job.folder, entry));
    columns = std::clamp<int32_t>(job.columns, 0, 20);
    size = std::clamp<int32_t>(job.size, 60, 800);
    background = job.color;
    options.useColor = job.useColor;
    options.backgroundPicture = job.bitmap;
    if (paths.empty()) throw Exception(Format("The job \"%s\" names no images", value.c_str()));
  }
  for (const auto& [name, value] : p.options) {
    if (name == "--spec") continue;
    if (name == "-o") out = value;
    else if (name == "--columns") columns = ParseInt(value, "--columns", 0, 20);
    else if (name == "--size") size = ParseInt(value, "--size", 60, 800);
    else if (name == "--background") {
      background = ParseColor(value, "--background");
      options.useColor = true;
    } else if (name == "--background-picture") {
      options.useColor = false;
      options.backgroundPicture = value;
    } else if (name == "--no-number") options.numberImages = false;
    else if (name == "--caption") {
      if (value != "title" && value != "filename") throw UsageError{"--caption takes title or filename"};
      options.titleImages = true;
      options.captionIsTitle = value == "title";
    } else if (name == "--frame") {
      options.frameImages = true;
      if (value == "raised") options.frameStyle = TFrameStyle::Raised;
      else if (value == "lowered") options.frameStyle = TFrameStyle::Lowered;
      else if (value == "plain") options.frameStyle = TFrameStyle::Plain;
      else throw UsageError{"--frame takes raised, lowered or plain"};
    } else if (name == "--frame-color") options.frameColor = ParseColor(value, "--frame-color");
    else if (name == "--no-resample") options.resample = false;
    else if (name == "--sharpen") options.sharpen = true;
    else if (name == "--composite-frame") compositeFrame = true;
    else if (name == "--transparent") transparent = true;
    else if (name == "--font") {
      options.font.Name = value;
      fontGiven = true;
    }
    else if (name == "--font-height") options.font.Height = ParseInt(value, "--font-height", -1000, 1000);
    else if (name == "--font-color") options.font.Color = ParseColor(value, "--font-color");
    else if (name == "--fill") options.fill = true;
    else if (name == "--no-orient") options.orient = false;
    else if (name == "--exact") options.exact = true;
    else if (name == "--bold") options.font.Bold = true;
    else if (name == "--italic") options.font.Italic = true;
  }
  if (out.empty()) throw UsageError{"make needs -o OUT"};
  if (paths.empty()) throw UsageError{"make needs --spec JOB.spec or at least one IMAGE"};
  const bool pdf = ExtensionKey(out) == ".pdf";
  if (!pdf && FormatOfPath(out) == TSaveFormat::None)
    throw Exception(UnsavableNameMessage(out));
  TPageJob pages;
  if (pdf) {
    if (compositeFrame || transparent)
      throw UsageError{
          Format("%s does not apply to a PDF", compositeFrame ? "--composite-frame" : "--transparent")};
    pages.paths = paths;
    pages.columns = columns;
    pages.size = size;
    pages.background = background;
    pages.options = options;
    SetUpPages(p.options, pages);
  } else {
    for (const auto& [name, value] : p.options)
      if (IsPageOption(name)) throw UsageError{name + " applies to PDF output only (-o NAME.pdf)"};
  }

  // Qt costs about 0.1 s to start; it is needed only for its fonts, for the desktop's colours (which
  // the platform theme may supply) and for picture formats only it reads.
  const bool text = options.numberImages || options.titleImages;
  const bool sysColors = compositeFrame || IsSysColor(background) ||
                         (options.frameImages &&
                          (options.frameStyle != TFrameStyle::Plain || IsSysColor(options.frameColor)));
  bool qtPicture = !options.useColor && !options.backgroundPicture.empty() &&
                   !IsFileFormatRegistered(PictureFileExtension(options.backgroundPicture));
  // A cell of a type only Qt reads (XPM, XBM, ...): its extension is known only once Qt's readers
  // are in, and unknown ones are read as BMP files.
  if (options.anyPictureType) {
    for (const std::string& path : paths) {
      const std::string ext = PictureFileExtension(path);
      if (!ext.empty() && !IsFileFormatRegistered(ext)) qtPicture = true;
    }
  }
  // A PDF's text is set in Qt's fonts.
  if (text || sysColors || qtPicture || pdf) host.startQt();
  if (fontGiven && (options.numberImages || options.titleImages)) {
    std::string used = host.fontSubstitute(options.font);
    if (!used.empty())
      std::fprintf(stderr, "zemplo: warning: there is no font family \"%s\"; \"%s\" is used instead\n",
                   options.font.Name.c_str(), used.c_str());
  }
  TTitleFile titles(TitlePath(ProgramFolder(ExecutablePath())));
  TSheetHooks hooks;
  hooks.title = [&titles](const std::string& name) { return titles.Title(name); };
  TProgressLine progress(!quiet && ::isatty(STDERR_FILENO));
  hooks.backgroundFailed = [&progress](const std::exception& e) {
    progress.Finish();
    std::fprintf(stderr, "zemplo: warning: %s; the sheet is made without the background picture\n",
                 ErrorLine(e).c_str());
  };
  hooks.progress = [&progress](int done, int total) { progress.Update(done, total); };
  if (pdf) {
    host.writePdf(out, pages, hooks);
    return;
  }
  TBitmap sheet = BuildComposite(paths, columns, size, background, options, hooks);
  if (compositeFrame) FrameComposite(sheet);
  // As after "Transparency" in the window: the switch and the picture's own transparency both on.
  sheet.SetTransparent(transparent);
  progress.Say(Format("saving %s", out.c_str()));
  SaveComposite(out, sheet, transparent, transparent, background);
}

// Turns every file given; a file that fails is named and left as it was, and the others go on.
struct PartialFailure {};

void Rotate(const Args& args) {
  Parsed p = ParseOptions(args, {"--angle"});
  int angle = 90;
  for (const auto& [name, value] : p.options) {
    if (name == "--angle") {
      if (value != "90" && value != "180" && value != "270") throw UsageError{"--angle takes 90, 180 or 270"};
      angle = std::atoi(value.c_str());
    }
  }
  if (p.positional.empty()) throw UsageError{"rotate needs at least one FILE"};
  bool failed = false;
  for (const std::string& path : p.positional) {
    try {
      RotateBmpFile(path, angle);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "zemplo: %s\n", ErrorLine(e).c_str());
      failed = true;
    }
  }
  if (failed) throw PartialFailure{};
}

// The drop box's conversion for each image named; a failure is named and the others go on.
void Shrink(const Args& args) {
  Parsed p = ParseOptions(args, {"--size"});
  int size = 800;
  for (const auto& [name, value] : p.options)
    if (name == "--size") size = ParseInt(value, "--size", 100, 1000);
  if (p.positional.size() < 2) throw UsageError{"shrink takes FOLDER IMAGE..."};
  const std::string& folder = p.positional[0];
  bool failed = false;
  for (size_t i = 1; i < p.positional.size(); ++i) {
    const std::string& path = p.positional[i];
    if (!IsJpegFileName(path)) {
      std::fprintf(stderr, "zemplo: skipped \"%s\": the name does not end in .jpg or .JPG\n", path.c_str());
      continue;
    }
    try {
      std::string name = ConvertDroppedFile(path, folder, size);
      std::printf("%s\n", EntryPath(folder, name).c_str());
      std::fflush(stdout);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "zemplo: \"%s\": %s\n", path.c_str(), e.what());
      failed = true;
    }
  }
  if (failed) throw PartialFailure{};
}

// A command that needs nothing of the host.
std::function<void(const Args&, const TCliHost&)> Plain(void (*run)(const Args&)) {
  return [run](const Args& args, const TCliHost&) { run(args); };
}

const std::vector<Command>& Commands() {
  static const std::vector<Command> commands = {
      {"resize", "zemplo resize [--filter N] [--radius R] WIDTH HEIGHT IN OUT", Resize},
      {"make", "zemplo make [--spec JOB.spec] [options] -o OUT [IMAGE|FOLDER...]", Make},
      {"rotate", "zemplo rotate [--angle 90|180|270] FILE...", Plain(Rotate)},
      {"shrink", "zemplo shrink [--size N] FOLDER IMAGE...", Plain(Shrink)},
  };
  return commands;
}

void PrintUsage(FILE* out) {
  std::fputs("usage: zemplo                (start the window)\n", out);
  for (const Command& c : Commands()) std::fprintf(out, "       %s\n", c.usage);
  std::fputs("       zemplo --help | --version\n"
             "\n"
             "make options (defaults as the window starts):\n"
             "  --columns N (0..20, 0 = one row; 3)   --size N (60..800; 200)\n"
             "  --background COLOR (white)             --background-picture FILE (tiled instead of the colour)\n"
             "  --no-number   --caption title|filename   --frame raised|lowered|plain   --frame-color COLOR\n"
             "  --no-resample   --sharpen   --composite-frame   --transparent\n"
             "  --font FAMILY   --font-height N (-11)   --font-color COLOR (white)   --bold   --italic\n"
             "  --fill: crop each picture to fill its cell   --no-orient: JPEGs as stored, not upright\n"
             "  --exact: JPEGs decoded at full size, not at the reduced scale their cell allows\n"
             "  --spec JOB.spec: the job's folder, images, columns, size and background; options override them\n"
             "  --bmp-only: a FOLDER among the images gives its BMP files only   --quiet: no progress line\n"
             "make -o NAME.pdf puts the sheet on pages: N --columns fill the printable width, and\n"
             "--columns 0 fits as many cells of --size pixels across as there is room for. Their options:\n"
             "  --page A4|A3|A5|Letter|Legal|Tabloid|WxHmm|WxHin (A4)   --landscape\n"
             "  --margin LENGTH (10mm; mm, in or pt)   --dpi N (72..1200; 300): the pictures' pixels an inch\n"
             "  --rows N: rows a page (as many as fit)   --lossless: pictures exact instead of JPEG\n"
             "  --header TEXT: the line atop each page (the pictures' folder's name; \"\" for none)\n"
             "COLOR is #RRGGBB or a colour value as the program stores colours (signed decimal).\n"
             "IMAGE: BMP, JPEG, PNG, GIF (first frame), HEIC/HEIF, AVIF, TIFF, EPS, Targa, PCX, SGI, PNM, PSD,\n"
             "PCD, PSP, RLA, CEL, CUT, WebP, and what else Qt reads, by extension (see the manual page); a\n"
             "FOLDER stands for its pictures in the file manager's order (hidden files skipped).\n"
             "OUT's extension picks the format of make and resize: .bmp, .jpg (.jpeg, .jpe, .jfif), .png or .gif\n"
             "(and .pdf for make).\n"
             "\n"
             "shrink writes FOLDER/NAME.bmp for each NAME.jpg (or .JPG), reduced to fit --size N pixels\n"
             "(100..1000; 800) as the drop box does, and prints each path written.\n",
             out);
}

}  // namespace

int RunZemplo(int argc, char** argv, const TCliHost& host) {
  if (argc < 2) return host.runWindow(argc, argv);
  std::string word = argv[1];
  if (word == "--help" || word == "-h") {
    PrintUsage(stdout);
    return 0;
  }
  if (word == "--version") {
    std::printf("zemplo %s\n", ZEMPLO_VERSION);
    return 0;
  }
  for (const Command& c : Commands()) {
    if (word != c.name) continue;
    try {
      c.run(Args(argv + 2, argv + argc), host);
      return 0;
    } catch (const PartialFailure&) {
      return 1;
    } catch (const UsageError& e) {
      std::fprintf(stderr, "zemplo: %s\nusage: %s\n", e.message.c_str(), c.usage);
      return 2;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "zemplo: %s\n", ErrorLine(e).c_str());
      return 1;
    }
  }
  std::fprintf(stderr, "zemplo: unknown command '%s'\n", word.c_str());
  PrintUsage(stderr);
  return 2;
}
