// The picture holder, its format registry and the JPEG, PNG and GIF readers. Fixture files are made
// here with the same libraries, then cut and damaged where a test needs a broken file.
#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <vector>

// The libraries' headers, after <cstdio>, which jpeglib.h needs.
#include <gif_lib.h>
#include <jerror.h>
#include <jpeglib.h>
#include <png.h>

#include "base/fileio.h"
#include "formats/gif/gif_image.h"
#include "formats/jpeg/jpeg_image.h"
#include "formats/pcx/pcx_image.h"
#include "base/parallel.h"
#include "formats/picture.h"
#include "formats/picture_rows.h"
#include "formats/png/png_image.h"
#include "formats/tga/tga_image.h"
#include "formats/source_picture.h"
#include "support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Creates or truncates the file, so tests may reuse one name in a loop. Binary mode matters where
// text mode would translate newline bytes inside a picture. An empty vector leaves an empty file,
// which the tests that keep 0 bytes rely on.
void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Index 0 gives red and 1 green; whatever else is passed gives blue, so callers keep i within 0 to
// 2.
int Channel(TColor c, int i) { return i == 0 ? GetRValue(c) : i == 1 ? GetGValue(c) : GetBValue(c); }

// True when every channel of a is within tolerance of b's.
bool Near(TColor a, TColor b, int tolerance) {
  // The limit holds for each channel separately, not for a sum: with tolerance 8, a pixel off by 8
  // in all three channels still passes, while one off by 9 in blue alone fails.
  for (int i = 0; i < 3; ++i)
    if (std::abs(Channel(a, i) - Channel(b, i)) > tolerance) return false;
  return true;
}

// ---- JPEG fixtures ------------------------------------------------------------------------------

// adobe: write the Adobe marker (CMYK only). Sampling: the luma's factors (0: the library's 2 x 2).
struct JpegLayout {
  // Both sampling factors are handed on as they stand, so {2, 1, 0} halves the chroma across but
  // not down, and {1, 2, 3} halves it down but not across, with restart markers.
  int hSample = 0, vSample = 0;
  // The layouts that ask for no restart markers leave this at 0.
  int restartRows = 0;
};

// Gathers the choices into the option list that EncodeTestJpeg takes. That list is positional, so
// the order of the layout's fields there must follow the helper's own structure. Pixels come row
// by row, one byte per component, without padding between rows.
Bytes EncodeJpeg(int w, int h, J_COLOR_SPACE space, int components, const Bytes& pixels, bool adobe = true,
                 bool progressive = false, JpegLayout layout = {}) {
  return EncodeTestJpeg(w, h, space, components, pixels,
                        {95, adobe, progressive, layout.hSample, layout.vSample, layout.restartRows});
}

// An RGB JPEG of blocks of flat colours, 16 pixels wide, so each block decodes nearly exactly.
const TColor kBlocks[] = {clRed, clLime, clBlue, clYellow, clWhite, clBlack};

// The colour depends on x alone, so the picture is made of full-height stripes. With the library's
// 2 x 2 sampling one chroma block covers 16 pixels, which is why a stripe of that width stays
// nearly flat after compression.
Bytes BlockJpeg(int w, int h, bool progressive = false) {
  Bytes rgb(size_t(w) * size_t(h) * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Stripes repeat after 96 pixels. For example x = 37 gives 37 / 16 = 2, which is blue, and
      // in a picture 90 wide the last stripe is black and 10 pixels wide.
      TColor c = kBlocks[size_t((x / 16) % 6)];
      uint8_t* p = &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3];
      p[0] = uint8_t(GetRValue(c)), p[1] = uint8_t(GetGValue(c)), p[2] = uint8_t(GetBValue(c));
    }
  return EncodeJpeg(w, h, JCS_RGB, 3, rgb, true, progressive);
}

// The fixed seed gives the same picture in every run, so a failure can be repeated. Noise
// compresses badly, which makes the coded data long enough for a cut at a half or a quarter of the
// file to fall inside it rather than in the headers.
Bytes NoiseJpeg(int w, int h, bool progressive = false, JpegLayout layout = {}) {
  Bytes rgb(size_t(w) * size_t(h) * 3);
  std::mt19937 rng(7);
  for (uint8_t& b : rgb) b = uint8_t(rng());
  return EncodeJpeg(w, h, JCS_RGB, 3, rgb, true, progressive, layout);
}

// ---- PNG fixtures -------------------------------------------------------------------------------

struct PngSpec {
  // The fields have to agree with one another: WritePngRaw passes them to libpng as they are, and
  // libpng reads as many bytes from each row as width, colour type and bit depth call for.
  int width = 0;
  int height = 0;
  int colorType = PNG_COLOR_TYPE_RGB;
  int bitDepth = 8;
  bool interlace = false;
  std::vector<png_color> palette;
  // One alpha per palette entry, counted from entry 0. It may be shorter than the palette, and the
  // entries past its end are opaque: {255, 0} makes entry 1 clear and leaves entry 2 solid.
  std::vector<png_byte> trnsAlpha;  // palette images
  bool hasKey = false;              // grey and RGB images
  // Given in the file's own sample range, before any scaling: gray for a grey image, red, green
  // and blue for an RGB one. In a 2-bit grey image the value 1 therefore means the grey that
  // decodes to 85.
  png_color_16 key{};
  // One element per picture row, top row first, even for an interlaced file. Samples under 8 bits
  // fill each byte from its high end.
  std::vector<Bytes> rows;  // as stored: packed samples, 16-bit ones big-endian
};

// libpng calls this for each piece of output. The pointer it gives back is the one WritePngRaw
// handed to png_set_write_fn, so that call must go on passing a Bytes.
void AppendPng(png_structp png, png_bytep data, png_size_t n) {
  Bytes* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}

// There is nothing to flush in memory, yet a function has to be given: with a null pointer libpng
// would fall back to its default, which treats the output pointer as a stdio FILE.
void FlushNothing(png_structp) {}

// libpng reports an error by jumping back to the setjmp below, and such a jump must not skip C++
// destructors. So this function takes plain pointers and owns no object that has one; the vectors
// live in EncodePng.
bool WritePngRaw(const PngSpec* s, png_bytepp rows, Bytes* out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // Must stand before the calls that may fail, since they jump here. Neither png nor info changes
  // between this point and a jump, so both still hold their values when the error branch frees
  // them.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, out, AppendPng, FlushNothing);
  png_set_IHDR(png, info, png_uint_32(s->width), png_uint_32(s->height), s->bitDepth, s->colorType,
               s->interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!s->palette.empty()) png_set_PLTE(png, info, s->palette.data(), int(s->palette.size()));
  if (!s->trnsAlpha.empty()) png_set_tRNS(png, info, s->trnsAlpha.data(), int(s->trnsAlpha.size()), nullptr);
  // The cast is needed because libpng's parameter is not const; it copies the colour and leaves
  // the spec as it was. Palette images use the alpha list above instead.
  if (s->hasKey) png_set_tRNS(png, info, nullptr, 0, const_cast<png_color_16p>(&s->key));
  png_write_info(png, info);
  // Takes the complete rows whatever the layout: for Adam7, libpng itself goes over them once per
  // pass and picks out the pixels that belong to it.
  png_write_image(png, rows);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

// Taken by value because libpng wants pointers to writable rows. Those pointers lead into s.rows,
// which must not be resized before the writing is over. A libpng error is recorded as a test
// failure, and whatever was written up to then is returned.
Bytes EncodePng(PngSpec s) {
  std::vector<png_bytep> rows;
  for (Bytes& r : s.rows) rows.push_back(r.data());
  Bytes out;
  EXPECT_TRUE(WritePngRaw(&s, rows.data(), &out));
  return out;
}

// Draws one number per byte, in red, green, blue order, row after row.
// PngPixelsAreExactPlainAndInterlaced replays the same seed to know the pixels, so a change in the
// order or number of draws here has to be made there too.
Bytes Rgb8Png(int w, int h, unsigned seed, bool interlace) {
  PngSpec s;
  s.width = w, s.height = h, s.interlace = interlace;
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y) {
    Bytes row(size_t(w) * 3);
    for (uint8_t& b : row) b = uint8_t(rng());
    s.rows.push_back(row);
  }
  return EncodePng(s);
}

// ---- GIF fixtures -------------------------------------------------------------------------------

struct GifFrame {
  // The frame's place is measured from the top left corner of the logical screen, and it may reach
  // past the screen's edges; several row reader tests depend on that.
  int left = 0, top = 0, width = 0, height = 0;
  bool interlace = false;
  int transparent = NO_TRANSPARENT_COLOR;
  std::vector<GifColorType> local;  // empty: the global table
  // Holds width x height palette indexes. An interlaced frame is given in this plain order too,
  // because EncodeGif does the reordering.
  Bytes pixels;                     // row-major, top row first
};

// giflib's write callback. UserData is the first argument of EGifOpen, and the count returned
// tells giflib how much was written: a smaller number than n would count as a write error.
int AppendGif(GifFileType* gif, const GifByteType* data, int n) {
  Bytes* out = static_cast<Bytes*>(gif->UserData);
  out->insert(out->end(), data, data + n);
  return n;
}

// Writes the screen, then each frame with a control extension before it, then the trailer. An
// empty global table means the file has none, and an empty frame list gives a file with a screen
// but no image. Failures inside giflib show up as failed expectations of the calling test.
Bytes EncodeGif(int sw, int sh, const std::vector<GifColorType>& global, int background,
                const std::vector<GifFrame>& frames) {
  Bytes out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, AppendGif, &error);
  EXPECT_NE(gif, nullptr);
  // Graphic control extensions belong to GIF89a, so the header has to announce that version before
  // the screen is written.
  EGifSetGifVersion(gif, true);
  // GifMakeMapObject returns null unless the number of colours is a power of two, so tables in
  // this file have 2, 4 or 16 entries.
  ColorMapObject* map = global.empty() ? nullptr : GifMakeMapObject(int(global.size()), global.data());
  EXPECT_EQ(EGifPutScreenDesc(gif, sw, sh, 8, background, map), GIF_OK);
  for (const GifFrame& f : frames) {
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
    gcb.TransparentColor = f.transparent;
    GifByteType ext[4];
    size_t len = EGifGCBToExtension(&gcb, ext);
    // The extension applies to the image that follows it, so it has to be written before the
    // frame's descriptor.
    EXPECT_EQ(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(len), ext), GIF_OK);
    ColorMapObject* local = f.local.empty() ? nullptr : GifMakeMapObject(int(f.local.size()), f.local.data());
    EXPECT_EQ(EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, f.interlace, local), GIF_OK);
    // GIF stores interlaced rows in four passes: every 8th row from 0, every 8th from 4, every 4th
    // from 2, then the odd ones. For 11 rows the stored order is 0, 8, then 4, then 2, 6, 10, then
    // 1, 3, 5, 7, 9. giflib writes lines in the order it gets them, so this loop has to produce
    // it.
    static const int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < (f.interlace ? 4 : 1); ++pass)
      for (int y = f.interlace ? kStart[pass] : 0; y < f.height; y += f.interlace ? kStep[pass] : 1)
        EXPECT_EQ(
            EGifPutLine(gif, const_cast<GifPixelType*>(&f.pixels[size_t(y) * size_t(f.width)]), f.width),
            GIF_OK);
    // giflib made its own copy of the table when the descriptor was written, so this one is still
    // ours to free. The same goes for the global table after the file is closed.
    GifFreeMapObject(local);
  }
  // Writes the trailer and frees the giflib handle, so gif must not be used after this. The output
  // is complete only now.
  EXPECT_EQ(EGifCloseFile(gif, &error), GIF_OK);
  GifFreeMapObject(map);
  return out;
}

// Indexes 0 to 3 are black, red, green and blue. The GIF tests name colours by these positions, so
// a new order would change what they expect.
const std::vector<GifColorType> kGifColours = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};

// Screen 8 x 6 with background index 3 (blue); first frame 3 x 2 at (2, 1), transparent index 0;
// a second frame covering the whole screen in red.
Bytes TwoFrameGif(bool interlace) {
  GifFrame first;
  first.left = 2, first.top = 1, first.width = 3, first.height = 2;
  first.transparent = 0;
  // With two rows the interlaced order is 0, 1, the same as the plain one, since the second and
  // third passes start below the frame. Here the flag alone differs; the test with 11 rows covers
  // real reordering.
  first.interlace = interlace;
  first.pixels = {1, 0, 2,  // row 0
                  2, 1, 0};
  GifFrame second;
  second.width = 8, second.height = 6;
  // Solid red over the whole screen, so that a reader which went on to draw this frame would
  // overwrite everything the tests look for from the first.
  second.pixels.assign(48, 1);
  return EncodeGif(8, 6, kGifColours, 3, {first, second});
}

// ---- Icon and metafile fixtures -----------------------------------------------------------------

Bytes IconFile() {
  // The directory takes 6 bytes and its single entry 16, so the entry's image offset of 22 is the
  // very end of the file and its data size is 0. That is enough for tests that ask for the size
  // but never for pixels.
  Bytes b = {0,  0,  1, 0, 1, 0,                                   // ICONDIR: reserved, type 1, one image
             32, 16, 0, 0, 1, 0, 32, 0, 0, 0, 0, 0, 22, 0, 0, 0};  // 32 x 16 entry
  return b;
}

// The header record alone, without drawing records. As the bounds include their last column and
// row, 39 and 19 mean a picture of 40 x 20, which is what the icon and metafile test expects.
Bytes EmfFile() {
  Bytes b(88, 0);
  b[0] = 1;                // EMR_HEADER
  b[16] = 39, b[20] = 19;  // bounds (0, 0)-(39, 19) inclusive
  b[40] = ' ', b[41] = 'E', b[42] = 'M', b[43] = 'F';
  return b;
}

// googletest builds a new fixture object for each test, so each one gets a TempDir of its own and
// file names cannot clash between tests.
class PictureTest : public ::testing::Test {
 protected:
  // Returns the full path, ready for a loader. Putting the same name again replaces the earlier
  // contents.
  std::string Put(const std::string& name, const Bytes& bytes) {
    std::string path = dir_.file(name);
    WriteBytes(path, bytes);
    return path;
  }
  TempDir dir_;
};

}  // namespace

// ---- Registry and holder ------------------------------------------------------------------------

TEST(PictureRegistry, ExtensionIsTheTextAfterTheLastDotOfTheFileName) {
  // The dot has to be in the file name itself: the one in /pics.old/photo belongs to a directory
  // and gives an empty extension. A dot with nothing after it also gives an empty one, and letters
  // keep their case.
  struct Case {
    const char* path;
    const char* extension;
  } cases[] = {
      {"/pics/photo.JPG", "JPG"},
      {"/pics/a.b.jpeg", "jpeg"},
      {"/pics.old/photo", ""},
      {"/pics/.", ""},
      {"photo.", ""},
      {"/a/b/c.Png", "Png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(PictureFileExtension(c.path), c.extension);
  }
}

TEST(PictureRegistry, StartUpFormatsByExtensionWithoutRegardToCase) {
  struct Case {
    const char* extension;
    const char* className;
  } cases[] = {
      {"jpg", "TJPEGImage"}, {"JPEG", "TJPEGImage"}, {"Jpe", "TJPEGImage"}, {"jfif", "TJPEGImage"},
      {"png", "TPNGObject"}, {"PNG", "TPNGObject"},  {"gif", "TGIFImage"},  {"bmp", "TBitmap"},
      {"DIB", "TBitmap"},    {"rle", "TBitmap"},     {"ico", "TIcon"},      {"wmf", "TMetafile"},
      {"emf", "TMetafile"},  {"tga", "TTGAImage"},   {"Win", "TTGAImage"},  {"vst", "TTGAImage"},
      {"VDA", "TTGAImage"},  {"icb", "TTGAImage"},   {"pcx", "TPCXImage"},  {"PCC", "TPCXImage"},
      {"scr", "TPCXImage"},
      {"psd", "TPSDImage"},  {"PDD", "TPSDImage"},  {"psb", "TPSDImage"},
      {"pcd", "TPCDImage"},  {"psp", "TPSPImage"},  {"PspImage", "TPSPImage"}, {"tub", "TPSPImage"},
      {"tiff", "TTIFFImage"},  {"TIF", "TTIFFImage"},  {"fax", "TTIFFImage"},
      {"Eps", "TEPSImage"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extension);
    // Comparing class names keeps the test free of casts and also works for formats whose headers
    // are not included here.
    EXPECT_STREQ(NewGraphicForExtension(c.extension)->ClassName(), c.className);
  }
}

TEST_F(PictureTest, UnknownExtensionIsNamedAsWritten) {
  std::string path = Put("notes.TxT", Bytes{1, 2, 3});
  TPicture picture;
  // The extension is looked up before the contents matter, so three arbitrary bytes are enough.
  // The message must repeat the case of the file name, although the lookup itself ignores case.
  EXPECT_EQ(MessageOf([&] { picture.LoadFromFile(path); }), "Unknown picture file extension (.TxT)");
  std::string bare = Put("noext", Bytes{1});
  EXPECT_EQ(MessageOf([&] { picture.LoadFromFile(bare); }), "Unknown picture file extension (.)");
  // Both failures left the holder as it started, with nothing in it.
  EXPECT_EQ(picture.Graphic(), nullptr);
}

TEST_F(PictureTest, CapitalJpgLoadsAsJpeg) {
  std::string path = Put("photo.JPG", BlockJpeg(40, 20));
  TPicture picture;
  int changes = 0;
  // Counts notifications. One load must give exactly one, even though it both creates a graphic
  // and replaces the held one.
  picture.OnChange = [&] { ++changes; };
  picture.LoadFromFile(path);
  ASSERT_NE(picture.Graphic(), nullptr);
  EXPECT_STREQ(picture.Graphic()->ClassName(), "TJPEGImage");
  EXPECT_EQ(picture.Width(), 40);
  EXPECT_EQ(picture.Height(), 20);
  EXPECT_EQ(changes, 1);
}

namespace {
// Loads without looking at the file, so it succeeds on a real JPEG, and its class name then tells
// which factory the registry used.
class TFakeGraphic : public TGraphic {
 public:
  const char* ClassName() const override { return "TFakeGraphic"; }
  int Width() const override { return 1; }
  int Height() const override { return 1; }
  void LoadFromFile(const std::string&) override {}
  void SaveToFile(const std::string&) const override {}
  std::unique_ptr<TGraphic> Clone() const override { return std::make_unique<TFakeGraphic>(); }
};
}  // namespace

TEST_F(PictureTest, LastRegistrationWinsAndRemovingItUncoversTheOneBefore) {
  std::string path = Put("photo.jpg", BlockJpeg(16, 16));
  // Registered in capitals and removed in small letters, so the test also covers that the registry
  // ignores case in both directions.
  RegisterFileFormat("JPG", [] { return std::unique_ptr<TGraphic>(new TFakeGraphic); });
  bool registered = true;
  // The registry is shared by the whole process. Should the test end early, by an exception for
  // instance, this destructor removes the fake so that later tests get the real JPEG class again.
  struct Restore {
    bool& on;
    ~Restore() {
      if (on) UnregisterFileFormat("jpg");
    }
  } restore{registered};
  TPicture picture;
  picture.LoadFromFile(path);
  EXPECT_STREQ(picture.Graphic()->ClassName(), "TFakeGraphic");
  EXPECT_STREQ(NewGraphicForExtension("jpeg")->ClassName(), "TJPEGImage");  // other extensions kept
  UnregisterFileFormat("jpg");
  // The guard holds a reference to this flag. Clearing it after the removal above stops the
  // destructor from unregistering jpg a second time.
  registered = false;
  picture.LoadFromFile(path);
  EXPECT_STREQ(picture.Graphic()->ClassName(), "TJPEGImage");
}

TEST_F(PictureTest, FailedLoadKeepsTheHeldPicture) {
  std::string good = Put("good.png", Rgb8Png(5, 4, 1, false));
  Bytes broken = BlockJpeg(32, 32);
  broken[0] = 0;  // no start-of-image marker
  std::string bad = Put("bad.jpg", broken);
  TPicture picture;
  int changes = 0;
  picture.OnChange = [&] { ++changes; };
  picture.LoadFromFile(good);
  // The address is compared later, so the test demands the very same object after the failures,
  // not just an equal picture loaded again.
  const TGraphic* held = picture.Graphic();
  EXPECT_EQ(MessageOf([&] { picture.LoadFromFile(bad); }), Format("JPEG error #%d", JERR_NO_SOI));
  // A file that cannot be opened has a reason from the system at the end of its message. Searching
  // backwards from position 0 is a test for the beginning, so that reason is not compared.
  std::string missing = dir_.file("missing.gif");
  EXPECT_EQ(
      MessageOf([&] { picture.LoadFromFile(missing); }).rfind("Cannot open file \"" + missing + "\". ", 0),
      0u);
  EXPECT_EQ(MessageOf([&] { picture.LoadFromFile(dir_.file("x.zzz")); }),
            "Unknown picture file extension (.zzz)");
  EXPECT_EQ(picture.Graphic(), held);
  EXPECT_EQ(picture.Width(), 5);
  // One notification from the good load and none from the three failed ones.
  EXPECT_EQ(changes, 1);
}

TEST_F(PictureTest, BitmapOfAHeldJpegDiscardsItForAnEmptyRaster) {
  TPicture picture;
  int changes = 0;
  picture.OnChange = [&] { ++changes; };
  picture.LoadFromFile(Put("photo.jpeg", BlockJpeg(32, 16)));
  TBitmap& raster = picture.Bitmap();
  EXPECT_TRUE(raster.Empty());
  EXPECT_STREQ(picture.Graphic()->ClassName(), "TBitmap");
  EXPECT_EQ(picture.Width(), 0);
  // One change for the load and one for swapping the JPEG for an empty raster. Asking for the
  // bitmap again must add none, because nothing is swapped then.
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(&picture.Bitmap(), &raster);  // a held raster is handed out as it is
  EXPECT_EQ(changes, 2);
  // Changes of the held raster reach the holder.
  raster.SetSize(3, 2);
  // Resizing and setting a pixel must each notify at least once, which takes the count from 2 to 4
  // or more. The test leaves room for further notifications.
  raster.Canvas().SetPixel(1, 1, clRed);
  EXPECT_GE(changes, 4);
  EXPECT_EQ(picture.Width(), 3);
}

TEST_F(PictureTest, HolderKeepsItsOwnCopyAndSavesInTheHeldFormat) {
  TPicture picture;
  picture.SaveToFile(dir_.file("none.bmp"));  // nothing held: nothing written
  EXPECT_FALSE(std::ifstream(dir_.file("none.bmp")).good());

  Bytes jpeg = BlockJpeg(24, 8);
  picture.LoadFromFile(Put("in.jpg", jpeg));
  picture.SaveToFile(dir_.file("out.jpg"));
  // Byte for byte the file that was loaded: a held JPEG is saved from its original data, not
  // encoded again, so saving costs no quality.
  EXPECT_EQ(ReadWholeFile(dir_.file("out.jpg")), jpeg);

  TBitmap source(2, 2);
  picture.SetBitmap(source);
  // Resizing the source after handing it over shows that the holder copied it: the held width
  // stays 2 while the source is 5 wide.
  source.SetSize(5, 5);
  EXPECT_EQ(picture.Width(), 2);
  picture.SetGraphic(nullptr);
  EXPECT_EQ(picture.Graphic(), nullptr);
  EXPECT_EQ(picture.Width(), 0);
}

TEST_F(PictureTest, IconsAndMetafilesCannotBecomeRasters) {
  struct Case {
    const char* name;
    Bytes bytes;
    const char* message;
    int width, height;
  } cases[] = {
      {"app.ico", IconFile(), "Cannot assign a TIcon to a TBitmap", 32, 16},
      {"drawing.emf", EmfFile(), "Cannot assign a TMetafile to a TBitmap", 40, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = Put(c.name, c.bytes);
    // Both ways to a raster, this loader and the Assign below, must refuse with the same text.
    // Loading into a holder still works and reports the size read from the header.
    EXPECT_EQ(MessageOf([&] { LoadPictureBitmap(path); }), c.message);
    TPicture picture;
    picture.LoadFromFile(path);
    EXPECT_EQ(picture.Width(), c.width);
    EXPECT_EQ(picture.Height(), c.height);
    TBitmap target;
    EXPECT_EQ(MessageOf([&] { target.Assign(picture.Graphic()); }), c.message);
  }
  // Thirty bytes of value 7, so there is enough data to hold a header but none that is valid. The
  // message comes from the format's own check, not from the refusal to convert.
  EXPECT_EQ(MessageOf([&] { LoadPictureBitmap(Put("junk.ico", Bytes(30, 7))); }), "Icon image is not valid");
  EXPECT_EQ(MessageOf([&] { LoadPictureBitmap(Put("junk.wmf", Bytes(30, 7))); }), "Metafile is not valid");
}

// ---- JPEG ---------------------------------------------------------------------------------------

TEST_F(PictureTest, ColourJpegDecodesToTwentyFourBitsInTheRightChannelOrder) {
  const int w = 90, h = 20;  // width not a multiple of the block size
  for (bool progressive : {false, true}) {
    SCOPED_TRACE(progressive ? "progressive" : "baseline");
    std::string path = Put("blocks.jpg", BlockJpeg(w, h, progressive));
    // Pure red and pure blue stripes make a swap of the first and third channel obvious, as each
    // would turn into the other.
    TBitmap b = LoadPictureBitmap(path);
    ASSERT_EQ(b.Width(), w);
    ASSERT_EQ(b.Height(), h);
    EXPECT_EQ(b.PixelFormat(), TPixelFormat::pf24bit);
    EXPECT_FALSE(b.Transparent());
    for (int y = 0; y < h; y += 3)
      for (int x = 0; x < w; x += 1) {
        // Keeps columns 2 to 13 of each 16-pixel stripe. The narrow last stripe, columns 80 to 89,
        // is therefore checked from 82 to the picture's right edge.
        if (x % 16 < 2 || x % 16 > 13) continue;  // chroma bleeds at block edges
        TColor expected = kBlocks[size_t((x / 16) % 6)];
        ASSERT_TRUE(Near(b.PixelColor(x, y), expected, 8)) << x << "," << y;
      }
    // Assign from the held picture gives the same raster.
    TPicture picture;
    picture.LoadFromFile(path);
    TBitmap assigned;
    assigned.Assign(picture.Graphic());
    EXPECT_TRUE(SamePixels(assigned, b));
  }
}

TEST_F(PictureTest, GreyJpegGivesEightBitsWith236GreyLevels) {
  const int w = 40, h = 24;
  Bytes grey(size_t(w) * size_t(h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) grey[size_t(y) * w + size_t(x)] = uint8_t(x < 20 ? 100 : 200);
  TBitmap b = LoadPictureBitmap(Put("grey.jpg", EncodeJpeg(w, h, JCS_GRAYSCALE, 1, grey)));
  EXPECT_EQ(b.PixelFormat(), TPixelFormat::pf8bit);
  // With 236 strictly rising levels between 0 and 255 some greys have no entry of their own and
  // fall on a neighbour. The tolerance of 3 used for the pixels below covers this step as well as
  // the compression loss.
  ASSERT_EQ(b.Palette().size(), 236u);
  EXPECT_EQ(b.Palette().front().Red, 0);
  EXPECT_EQ(b.Palette().back().Red, 255);
  for (size_t i = 0; i < b.Palette().size(); ++i) {
    const TPaletteEntry& e = b.Palette()[i];
    ASSERT_TRUE(e.Red == e.Green && e.Green == e.Blue) << i;
    if (i) {
      ASSERT_GT(e.Red, b.Palette()[i - 1].Red) << i;
    }
  }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (x >= 17 && x < 23) continue;  // the edge rings
      int expected = x < 20 ? 100 : 200;
      ASSERT_TRUE(Near(b.PixelColor(x, y), RGBColor(expected, expected, expected), 3)) << x << "," << y;
    }
}

TEST_F(PictureTest, CmykJpegsDecodeToRgb) {
  // Inks of red, green, blue and a dark grey; Adobe's files store them inverted.
  const uint8_t inks[4][4] = {{0, 255, 255, 0}, {255, 0, 255, 0}, {255, 255, 0, 0}, {0, 0, 0, 128}};
  const TColor expected[4] = {clRed, clLime, clBlue, RGBColor(127, 127, 127)};
  const int w = 64, h = 16;
  for (bool adobe : {true, false}) {
    SCOPED_TRACE(adobe ? "Adobe, inverted" : "plain CMYK");
    Bytes cmyk(size_t(w) * size_t(h) * 4);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int k = 0; k < 4; ++k) {
          uint8_t ink = inks[x / 16][k];
          // libjpeg stores CMYK samples as they are given, so the fixture has to invert them
          // itself when the Adobe marker is written. Both files then describe the same colours,
          // and the reader must tell them apart by the marker.
          cmyk[(size_t(y) * w + size_t(x)) * 4 + size_t(k)] = adobe ? uint8_t(255 - ink) : ink;
        }
    TBitmap b;
    Bytes file = EncodeJpeg(w, h, JCS_CMYK, 4, cmyk, adobe);
    DecodeJpeg(file.data(), file.size(), b);
    EXPECT_EQ(b.PixelFormat(), TPixelFormat::pf24bit);
    // Reads the middle pixel of each 16-pixel block, at x = 8, 24, 40 and 56, well away from the
    // edges where neighbouring inks mix.
    for (int block = 0; block < 4; ++block)
      EXPECT_TRUE(Near(b.PixelColor(block * 16 + 8, 8), expected[block], 6)) << block;
  }
}

TEST(JpegReader, CutOrDamagedFilesFailWithTheDecoderMessage) {
  Bytes good = NoiseJpeg(64, 64);
  // libjpeg by itself treats an early end as a warning and fills up the rest of the picture.
  // DecodeJpeg has to turn that into a failure, hence the JWRN code among the JERR ones.
  Bytes cut(good.begin(), good.begin() + long(good.size() / 2));
  Bytes noMarker = good;
  // Byte 1 is the second half of the start-of-image marker FF D8.
  noMarker[1] = 0x00;
  struct Case {
    const char* name;
    Bytes bytes;
    int code;
  } cases[] = {
      {"cut in half", cut, JWRN_JPEG_EOF},
      {"no start marker", noMarker, JERR_NO_SOI},
      {"empty", Bytes(), JERR_INPUT_EMPTY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A raster with a known size, to show that a failed decode leaves its target as it was.
    TBitmap b(2, 2);
    EXPECT_EQ(MessageOf([&] { DecodeJpeg(c.bytes.data(), c.bytes.size(), b); }),
              Format("JPEG error #%d", c.code));
    EXPECT_EQ(b.Width(), 2);  // untouched
  }
}

// ---- PNG ----------------------------------------------------------------------------------------

TEST_F(PictureTest, PngWithOneTransparentColourTurnsTransparencyOn) {
  struct Case {
    const char* name;
    PngSpec spec;
    // The transparent colour the raster must report. Its pixels keep this colour instead of
    // turning white, unlike in the alpha tests further down.
    TColor key;    // also the colour of pixel (0, 0)
    TColor other;  // pixel (1, 0)
  };
  std::vector<Case> cases;
  {
    Case c{"RGB 8-bit", {}, RGBColor(10, 20, 30), RGBColor(200, 0, 7)};
    c.spec.width = 2, c.spec.height = 1;
    c.spec.hasKey = true, c.spec.key.red = 10, c.spec.key.green = 20, c.spec.key.blue = 30;
    c.spec.rows = {{10, 20, 30, 200, 0, 7}};
    cases.push_back(c);
  }
  {
    // 16-bit samples are reduced; the key follows the same reduction as the pixels.
    Case c{"RGB 16-bit", {}, RGBColor(0x12, 0xAB, 0xFF), RGBColor(128, 0, 255)};
    c.spec.width = 2, c.spec.height = 1, c.spec.bitDepth = 16;
    // Each sample is expected to come down to its high byte: 0x1234 to 0x12, 0xABCD to 0xAB and
    // 0xFFFF to 0xFF. If the key were reduced differently from the pixels, it would match none of
    // them.
    c.spec.hasKey = true, c.spec.key.red = 0x1234, c.spec.key.green = 0xABCD, c.spec.key.blue = 0xFFFF;
    c.spec.rows = {{0x12, 0x34, 0xAB, 0xCD, 0xFF, 0xFF, 0x80, 0x80, 0x00, 0x00, 0xFF, 0xFF}};
    cases.push_back(c);
  }
  {
    Case c{"grey 2-bit", {}, RGBColor(85, 85, 85), RGBColor(255, 255, 255)};
    c.spec.width = 4, c.spec.height = 1, c.spec.colorType = PNG_COLOR_TYPE_GRAY, c.spec.bitDepth = 2;
    // The key is a 2-bit sample here. Levels 0 to 3 spread over 0 to 255 in steps of 85, so key 1
    // is reported as grey 85 and the next pixel, 3, as 255.
    c.spec.hasKey = true, c.spec.key.gray = 1;
    c.spec.rows = {{0x7C}};  // 01 11 11 00
    cases.push_back(c);
  }
  {
    // One clear palette entry: its pixels keep the entry's colour.
    Case c{"palette", {}, RGBColor(1, 2, 3), RGBColor(250, 128, 0)};
    c.spec.width = 3, c.spec.height = 1, c.spec.colorType = PNG_COLOR_TYPE_PALETTE;
    c.spec.palette = {{9, 9, 9}, {1, 2, 3}, {250, 128, 0}};
    // Exactly one entry is fully clear and the rest are opaque, which is the condition for
    // reporting a single transparent colour rather than putting the picture on white.
    c.spec.trnsAlpha = {255, 0};
    c.spec.rows = {{1, 2, 0}};
    cases.push_back(c);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TBitmap b = LoadPictureBitmap(Put("key.png", EncodePng(c.spec)));
    EXPECT_EQ(b.PixelFormat(), TPixelFormat::pf24bit);
    EXPECT_TRUE(b.Transparent());
    EXPECT_TRUE(b.TransparentColorFixed());
    EXPECT_EQ(b.TransparentColor(), c.key);
    EXPECT_EQ(b.PixelColor(0, 0), c.key);
    EXPECT_EQ(b.PixelColor(1, 0), c.other);
    // A held PNG converts the same way.
    TPicture picture;
    picture.LoadFromFile(dir_.file("key.png"));
    EXPECT_TRUE(picture.Graphic()->Transparent());
    TBitmap assigned;
    // This route starts from the holder's graphic and not from the loader, and must carry the
    // transparent colour along with the pixels.
    assigned.Assign(picture.Graphic());
    EXPECT_TRUE(assigned.Transparent());
    EXPECT_EQ(assigned.TransparentColor(), c.key);
  }
}

TEST_F(PictureTest, PngAlphaIsCompositedOnWhite) {
  struct Case {
    const char* name;
    PngSpec spec;
    TColor expected[3];
  };
  std::vector<Case> cases;
  {
    // Each channel is c x a / 255 plus white x (255 - a) / 255. For green at alpha 128, red and
    // blue become 0 + 127 = 127, and green stays at 128 + 127 = 255. Alpha 0 gives white whatever
    // colour is stored, and alpha 255 the colour itself.
    Case c{"RGBA", {}, {clWhite, RGBColor(10, 20, 30), RGBColor(127, 255, 127)}};
    c.spec.width = 3, c.spec.height = 1, c.spec.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
    c.spec.rows = {{1, 2, 3, 0, 10, 20, 30, 255, 0, 255, 0, 128}};
    cases.push_back(c);
  }
  {
    Case c{"grey and alpha, 16-bit", {}, {clWhite, RGBColor(0, 0, 0), RGBColor(127, 127, 127)}};
    c.spec.width = 3, c.spec.height = 1, c.spec.colorType = PNG_COLOR_TYPE_GRAY_ALPHA, c.spec.bitDepth = 16;
    // Four bytes per pixel, grey then alpha, high byte first: black fully clear, black opaque, and
    // black at alpha 0x8000, which leaves about half of the white, 127.
    c.spec.rows = {{0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0x80, 0x00}};
    cases.push_back(c);
  }
  {
    // Two clear entries are not a single transparent colour.
    Case c{"palette, two clear entries", {}, {clWhite, clWhite, RGBColor(255, 127, 127)}};
    c.spec.width = 3, c.spec.height = 1, c.spec.colorType = PNG_COLOR_TYPE_PALETTE;
    c.spec.palette = {{1, 2, 3}, {4, 5, 6}, {255, 0, 0}};
    c.spec.trnsAlpha = {0, 0, 128};
    c.spec.rows = {{0, 1, 2}};
    cases.push_back(c);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TBitmap b = LoadPictureBitmap(Put("alpha.png", EncodePng(c.spec)));
    // The alpha has been worked into the colours, so the result must not claim a transparent
    // colour as well.
    EXPECT_FALSE(b.Transparent());
    for (int x = 0; x < 3; ++x) EXPECT_EQ(b.PixelColor(x, 0), c.expected[x]) << x;
  }
}

// Transparency is by palette index and by 16-bit sample: when the transparent colour is also the
// colour of opaque pixels (a palette holding it twice, 16-bit samples reducing to the key's 8 bits),
// only the transparent pixels turn white, here and in the sheet's cells.
TEST_F(PictureTest, PngTransparencyIsByIndexAndBySixteenBitSample) {
  struct Case {
    const char* name;
    PngSpec spec;
    std::vector<std::vector<TColor>> expected;  // top row first
  };
  const TColor dark = RGBColor(1, 2, 3), orange = RGBColor(250, 128, 0);
  std::vector<Case> cases;
  for (bool interlace : {false, true}) {
    // Entry 1 has the clear entry 0's colour; the first rows hold no pixel of it.
    Case c{interlace ? "palette, interlaced" : "palette", {}, {}};
    c.spec.width = 3, c.spec.height = 3, c.spec.colorType = PNG_COLOR_TYPE_PALETTE, c.spec.interlace = interlace;
    c.spec.palette = {{1, 2, 3}, {1, 2, 3}, {250, 128, 0}};
    // Covers entry 0 alone, so entry 1 stays opaque although it has the same colour. Pixel (0, 2)
    // uses entry 1 and keeps that colour, while pixel (1, 2) uses entry 0 and turns white.
    c.spec.trnsAlpha = {0};
    c.spec.rows = {{0, 2, 0}, {2, 2, 2}, {1, 0, 2}};
    c.expected = {{clWhite, orange, clWhite}, {orange, orange, orange}, {dark, clWhite, orange}};
    cases.push_back(c);
  }
  {
    Case c{"palette, partly clear entries of one colour", {}, {}};
    c.spec.width = 3, c.spec.height = 1, c.spec.colorType = PNG_COLOR_TYPE_PALETTE;
    c.spec.palette = {{200, 100, 0}, {200, 100, 0}, {200, 100, 0}};
    c.spec.trnsAlpha = {0, 128, 255};
    c.spec.rows = {{0, 1, 2}};
    // The middle pixel is (200, 100, 0) at alpha 128: 200 x 128 / 255 is about 100, plus 127 of
    // white gives 227; likewise 50 + 127 = 177, and 0 + 127 = 127.
    c.expected = {{clWhite, RGBColor(227, 177, 127), RGBColor(200, 100, 0)}};
    cases.push_back(c);
  }
  for (bool interlace : {false, true}) {
    // 0x1235 reduces to the same 8 bits as the key's 0x1234.
    Case c{interlace ? "RGB 16-bit, interlaced" : "RGB 16-bit", {}, {}};
    c.spec.width = 2, c.spec.height = 2, c.spec.bitDepth = 16, c.spec.interlace = interlace;
    c.spec.hasKey = true, c.spec.key.red = 0x1234, c.spec.key.green = 0xABCD, c.spec.key.blue = 0xFFFF;
    c.spec.rows = {{0x12, 0x34, 0xAB, 0xCD, 0xFF, 0xFF, 0x80, 0x80, 0x00, 0x00, 0xFF, 0xFF},
                   {0x80, 0x80, 0x00, 0x00, 0xFF, 0xFF, 0x12, 0x35, 0xAB, 0xCD, 0xFF, 0xFF}};
    // The bottom right pixel differs from the key by one in its low red byte. It is opaque and
    // shows the reduced colour, while the top left one matches in all 16 bits and is white.
    c.expected = {{clWhite, RGBColor(128, 0, 255)}, {RGBColor(128, 0, 255), RGBColor(0x12, 0xAB, 0xFF)}};
    cases.push_back(c);
  }
  {
    Case c{"grey 16-bit", {}, {}};
    c.spec.width = 3, c.spec.height = 1, c.spec.colorType = PNG_COLOR_TYPE_GRAY, c.spec.bitDepth = 16;
    c.spec.hasKey = true, c.spec.key.gray = 0x8000;
    // 0x8001, 0x8000 and 0x7FFF: the first has the same high byte as the key and yet stays grey
    // 128, so the comparison has to come before the reduction to 8 bits.
    c.spec.rows = {{0x80, 0x01, 0x80, 0x00, 0x7F, 0xFF}};
    c.expected = {{RGBColor(128, 128, 128), clWhite, RGBColor(127, 127, 127)}};
    cases.push_back(c);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Put("clear.png", EncodePng(c.spec));
    TBitmap cell = LoadSourcePicture(path, true);
    // The braced list holds copies of both rasters for as long as the loop runs, so the temporary
    // from the loader is still there when b refers to it.
    for (const TBitmap& b : {LoadPictureBitmap(path), cell}) {
      EXPECT_FALSE(b.Transparent());
      EXPECT_EQ(ColorRows(b), c.expected);
    }
  }
}

TEST_F(PictureTest, PngPixelsAreExactPlainAndInterlaced) {
  for (bool interlace : {false, true}) {
    SCOPED_TRACE(interlace ? "interlaced" : "plain");
    // Neither side is a multiple of 8, so the Adam7 pattern is cut off at the right and bottom
    // edges, where mistakes in the size of a pass would show.
    const int w = 13, h = 9;
    Bytes file = Rgb8Png(w, h, 5, interlace);
    TBitmap b = LoadPictureBitmap(Put("rgb.png", file));
    ASSERT_EQ(b.Width(), w);
    ASSERT_EQ(b.Height(), h);
    EXPECT_FALSE(b.Transparent());
    std::mt19937 rng(5);  // the same bytes Rgb8Png drew
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // Separate initialisers run from left to right, which keeps red, green and blue in the
        // order in which they were drawn. Three rng() calls as arguments of one function call
        // could run in another order.
        int r = uint8_t(rng()), g = uint8_t(rng()), bl = uint8_t(rng());
        ASSERT_EQ(b.PixelColor(x, y), RGBColor(r, g, bl)) << x << "," << y;
      }
  }
}

TEST(PngReader, CutOrDamagedFilesFailWithAMessage) {
  Bytes good = Rgb8Png(40, 30, 3, false);
  Bytes cut(good.begin(), good.begin() + long(good.size() / 2));
  Bytes badSignature = good;
  badSignature[1] = 'X';
  Bytes badCrc = good;
  // Flipping bits changes the byte whatever it was, while writing a fixed value might happen to
  // leave it alone.
  badCrc[good.size() / 2] ^= 0x55;  // inside the image data
  for (const Bytes* bytes : {&cut, &badSignature, &badCrc}) {
    TBitmap b(2, 2);
    std::string message = MessageOf([&] { DecodePng(bytes->data(), bytes->size(), b); });
    // Only the beginning is compared: the text in the brackets depends on what was damaged.
    EXPECT_EQ(message.rfind("PNG image is not valid (", 0), 0u) << message;
    EXPECT_EQ(b.Width(), 2);
  }
}

// ---- GIF ----------------------------------------------------------------------------------------

TEST_F(PictureTest, GifGivesItsFirstFrameAtTheLogicalSize) {
  for (bool interlace : {false, true}) {
    SCOPED_TRACE(interlace ? "interlaced" : "plain");
    // Both files must give the same raster, without a trace of the red second frame. Frame row {1,
    // 0, 2} placed at x = 2 to 4 becomes R, W, G in screen row 1.
    TBitmap b = LoadPictureBitmap(Put("anim.gif", TwoFrameGif(interlace)));
    ASSERT_EQ(b.Width(), 8);
    ASSERT_EQ(b.Height(), 6);
    EXPECT_EQ(b.PixelFormat(), TPixelFormat::pf24bit);
    // Outside the frame the background colour shows; the frame's transparent pixels are white.
    const char* expected[6] = {"BBBBBBBB",  //
                               "BBRWGBBB",  //
                               "BBGRWBBB",  //
                               "BBBBBBBB",  //
                               "BBBBBBBB",  //
                               "BBBBBBBB"};
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 8; ++x) {
        char k = expected[y][x];
        TColor colour = k == 'R' ? clRed : k == 'G' ? clLime : k == 'W' ? clWhite : clBlue;
        ASSERT_EQ(b.PixelColor(x, y), colour) << x << "," << y;
      }
  }
}

// A transparent index comes out white, as every transparent pixel is put on white, whatever the
// background colour and whichever other index shares its colour; opaque frames are drawn on the
// background as before. The sheet's cells and the loaded raster agree.
TEST_F(PictureTest, GifTransparentIndexIsWhiteNotTheBackground) {
  const GifColorType red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255};
  struct Case {
    const char* name;
    // Colours repeat between entries on purpose. Comparing colours instead of indexes would then
    // mistake an opaque pixel for a transparent one, or the other way round.
    std::vector<GifColorType> colours;
    int background;
    GifFrame frame;
    const char* expected;  // R, G, B, W: the row's colours
  };
  // Makes a frame of one row at the top of the screen. The pixel list must hold as many indexes as
  // the frame is wide.
  auto frame = [](int left, int width, int transparent, Bytes pixels) {
    GifFrame f;
    f.left = left, f.width = width, f.height = 1, f.transparent = transparent, f.pixels = std::move(pixels);
    return f;
  };
  const Case cases[] = {
      {"background red, red also opaque", {red, green, blue, red}, 0, frame(0, 4, 3, {3, 0, 1, 3}), "WRGW"},
      {"transparent colour shared by an opaque index", {red, red, blue, green}, 3, frame(0, 4, 0, {0, 1, 2, 0}),
       "WRBW"},
      {"transparent frame smaller than the screen", {red, green, blue, red}, 2, frame(1, 2, 1, {1, 0}), "BWRB"},
      {"opaque frame smaller than the screen", {red, green, blue, red}, 2, frame(1, 2, NO_TRANSPARENT_COLOR, {1, 0}),
       "BGRB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Put("clear.gif", EncodeGif(4, 1, c.colours, c.background, {c.frame}));
    TBitmap cell = LoadSourcePicture(path, true);
    // In the third case the screen is blue, and the frame covers x = 1 and 2 with indexes 1 and 0.
    // Index 1 is transparent and so white, index 0 is red, and the columns outside the frame stay
    // blue: BWRB.
    for (const TBitmap& b : {LoadPictureBitmap(path), cell}) {
      ASSERT_EQ(b.Width(), 4);
      EXPECT_FALSE(b.Transparent());
      for (int x = 0; x < 4; ++x) {
        const char k = c.expected[x];
        EXPECT_EQ(b.PixelColor(x, 0), k == 'R' ? clRed : k == 'G' ? clLime : k == 'B' ? clBlue : clWhite) << x;
      }
    }
  }
}

TEST_F(PictureTest, GifFrameWithItsOwnColoursTallerThanEightRowsInterlaced) {
  GifFrame f;
  f.width = 2, f.height = 11, f.interlace = true;
  f.local = {{0, 0, 0}, {255, 255, 255}};
  // Column 0 tells odd rows, which come in the last pass, from even ones. Column 1 is set in row
  // 10 alone; that row is the sixth one stored, so rows left in file order would show it at y = 5.
  for (int y = 0; y < 11; ++y) f.pixels.insert(f.pixels.end(), {uint8_t(y & 1), uint8_t(y == 10)});
  // There is no global table, so the colours can come from nowhere but the frame's own.
  TBitmap b = LoadPictureBitmap(Put("tall.gif", EncodeGif(2, 11, {}, 0, {f})));
  for (int y = 0; y < 11; ++y) {
    ASSERT_EQ(b.PixelColor(0, y), (y & 1) ? clWhite : clBlack) << y;
    ASSERT_EQ(b.PixelColor(1, y), y == 10 ? clWhite : clBlack) << y;
  }
}

TEST(GifReader, CutOrDamagedFilesFailWithAMessage) {
  Bytes good = TwoFrameGif(false);
  GifFrame only;
  only.width = 8, only.height = 6;
  only.pixels.assign(48, 2);
  // A file with one frame, so that cutting its end damages the frame that is wanted and not a
  // second one that the reader has no use for.
  Bytes single = EncodeGif(8, 6, kGifColours, 0, {only});
  Bytes cut(single.begin(), single.end() - 8);  // inside the first frame's data
  Bytes badSignature = good;
  badSignature[0] = 'X';
  // A header, a colour table and a trailer without any frame: well formed, but there is no picture
  // to give.
  Bytes noImage = EncodeGif(8, 6, kGifColours, 0, {});
  for (const Bytes* bytes : {&cut, &badSignature, &noImage}) {
    TBitmap b(2, 2);
    std::string message = MessageOf([&] { DecodeGif(bytes->data(), bytes->size(), b); });
    EXPECT_EQ(message.rfind("GIF image is not valid (", 0), 0u) << message;
    EXPECT_EQ(b.Width(), 2);
  }
}

// ---- Row readers --------------------------------------------------------------------------------

// A picture, or the error that ended its reading, as a sheet's cell sees it.
struct CellOutcome {
  // Stays empty when the whole reader fails. After a failure in the row reader it may hold the
  // rows read so far, so look at error first.
  TBitmap picture;
  std::string error;
};

// The reference for the row reader tests: the complete picture by LoadSourcePicture. MessageOf
// gives "(no error)" when nothing was thrown, and ExpectRowsAsWhole checks for that text.
CellOutcome WholeCell(const std::string& path) {
  CellOutcome out;
  out.error = MessageOf([&] { out.picture = LoadSourcePicture(path, true); });
  return out;
}

// Every row through the file's row reader, then Finish(); null when the reader leaves the file to
// the whole-picture reader.
std::optional<CellOutcome> RowsCell(const std::string& path) {
  CellOutcome out;
  // Tells a reader that declined from one that failed. A null reader clears the flag, and the
  // function returns nullopt; an exception while opening leaves it set, so the error comes back as
  // an outcome to be compared.
  bool opened = true;
  out.error = MessageOf([&] {
    AboutSourcePicture(path, [&] {
      std::unique_ptr<TPictureRows> rows = OpenPictureRows(path, TRowsRequest{});
      if (!rows) {
        opened = false;
        return;
      }
      // The raster must have its rows before reading starts, because ReadRow writes three bytes
      // per pixel straight into them.
      out.picture.Allocate(rows->Width(), rows->Height(), TPixelFormat::pf24bit);
      for (int y = 0; y < rows->Height(); ++y) rows->ReadRow(y, out.picture.Row(y));
      // Needed even though all rows are in by now: it reads what is left of the file, so damage
      // after the last visible row is reported here as the whole-picture reader would.
      rows->Finish();
    });
  });
  if (!opened) return std::nullopt;
  return out;
}

// The row reader gives the whole-picture path's pixels, or fails with its message.
void ExpectRowsAsWhole(const std::string& path) {
  const CellOutcome whole = WholeCell(path);
  const std::optional<CellOutcome> rows = RowsCell(path);
  // Stops this helper if the reader declined the file, since the lines below look inside the
  // optional.
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->error, whole.error);
  // After an error the messages are all there is to compare: the row reader may have filled some
  // rows before it stopped, while the other picture was never assigned.
  if (whole.error != "(no error)") return;
  EXPECT_EQ(whole.picture.BitCount(), 24);
  EXPECT_EQ(FirstDifference(rows->picture, whole.picture), "");
}

// As ExpectRowsAsWhole, for GIF both as usual and with an interlaced frame's first passes each read
// by a reader of its own (which small files take only with nothing allowed to be held).
void ExpectGifRowsAsWhole(const std::string& path) {
  ExpectRowsAsWhole(path);
  // The registration is shared by the whole process, so the destructor puts the usual reader back
  // however the function is left. Without it later GIF tests would go on using the pass readers.
  struct PassReaders {
    PassReaders() {
      RegisterRowReader("gif", [](const std::string& p, const TRowsRequest&) { return OpenGifRows(p, 0); });
    }
    ~PassReaders() {
      RegisterRowReader("gif", [](const std::string& p, const TRowsRequest&) { return OpenGifRows(p); });
    }
  } passReaders;
  SCOPED_TRACE("by passes");
  ExpectRowsAsWhole(path);
}

// Random samples laid out as the PngSpec says: bits a pixel, packed in rows as stored.
PngSpec RandomPng(int colorType, int bitDepth, unsigned seed, int w = 19, int h = 11) {
  // Width 19 and height 11 by default, so rows of packed samples end in the middle of a byte and
  // the unused bits hold noise that a reader has to ignore.
  PngSpec s;
  s.width = w, s.height = h, s.colorType = colorType, s.bitDepth = bitDepth;
  const int channels = colorType == PNG_COLOR_TYPE_RGB ? 3 : colorType == PNG_COLOR_TYPE_RGB_ALPHA ? 4
                       : colorType == PNG_COLOR_TYPE_GRAY_ALPHA                                  ? 2
                                                                                                 : 1;
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y) {
    // Rounds the bits of a row up to whole bytes: 19 one-bit samples need (19 + 7) / 8 = 3 bytes,
    // and 19 pixels of 16-bit RGB need 912 / 8 = 114.
    Bytes row((size_t(w) * size_t(channels * bitDepth) + 7) / 8);
    for (uint8_t& b : row) b = uint8_t(rng());
    s.rows.push_back(row);
  }
  // The table has an entry for each value the bit depth can express, so no random sample points
  // past its end. The colours are drawn after the rows, from the same generator.
  if (colorType == PNG_COLOR_TYPE_PALETTE)
    for (int i = 0; i < (1 << bitDepth); ++i) s.palette.push_back({uint8_t(rng()), uint8_t(rng()), uint8_t(rng())});
  return s;
}

TEST_F(PictureTest, PngRowsAreTheCellsWholePicture) {
  struct Case {
    std::string name;
    PngSpec spec;
  };
  std::vector<Case> cases;
  const struct {
    int type;
    const char* name;
    std::vector<int> depths;
  } layouts[] = {{PNG_COLOR_TYPE_GRAY, "grey", {1, 2, 4, 8, 16}},
                 {PNG_COLOR_TYPE_RGB, "RGB", {8, 16}},
                 {PNG_COLOR_TYPE_PALETTE, "palette", {1, 2, 4, 8}},
                 {PNG_COLOR_TYPE_GRAY_ALPHA, "grey alpha", {8, 16}},
                 {PNG_COLOR_TYPE_RGB_ALPHA, "RGBA", {8, 16}}};
  for (const auto& l : layouts)
    for (int depth : l.depths) cases.push_back({std::string(l.name) + " " + std::to_string(depth), RandomPng(l.type, depth, unsigned(depth))});
  // Single transparent colours: the key is pixel (0, 0)'s colour, so it is there to be put on white.
  for (int depth : {2, 8, 16}) {
    PngSpec s = RandomPng(PNG_COLOR_TYPE_GRAY, depth, 3);
    s.hasKey = true;
    // Takes the sample of the first pixel in its stored form: two bytes at 16 bits, otherwise the
    // top bits of the first byte. At depth 2 a byte of 0xB4, 10 11 01 00 in bits, gives 0xB4 >> 6
    // = 2.
    s.key.gray = depth == 16 ? png_uint_16(s.rows[0][0] << 8 | s.rows[0][1]) : png_uint_16(s.rows[0][0] >> (8 - depth));
    cases.push_back({"grey " + std::to_string(depth) + " keyed", s});
  }
  for (int depth : {8, 16}) {
    PngSpec s = RandomPng(PNG_COLOR_TYPE_RGB, depth, 4);
    const Bytes& r = s.rows[0];
    s.hasKey = true;
    if (depth == 8) {
      s.key.red = r[0], s.key.green = r[1], s.key.blue = r[2];
    } else {
      s.key.red = png_uint_16(r[0] << 8 | r[1]), s.key.green = png_uint_16(r[2] << 8 | r[3]);
      s.key.blue = png_uint_16(r[4] << 8 | r[5]);
      // Flips the lowest bit of the low red byte, so the high byte is the key's while the 16-bit
      // sample is not.
      s.rows[1][0] = r[0], s.rows[1][1] = uint8_t(r[1] ^ 1);  // reduces to the key's colour, opaque
      std::copy(r.begin() + 2, r.begin() + 6, s.rows[1].begin() + 2);
    }
    cases.push_back({"RGB " + std::to_string(depth) + " keyed", s});
  }
  {
    PngSpec s = RandomPng(PNG_COLOR_TYPE_PALETTE, 4, 5);
    s.trnsAlpha = {255, 255, 0};  // one clear entry: keyed
    // Two 4-bit samples in one byte, both index 2, so that the clear entry is sure to occur in the
    // picture.
    s.rows[0][0] = 0x22;
    cases.push_back({"palette, one clear entry", s});
    // The case list holds copies, so the spec can be changed further for the next case. Each of
    // the three palette cases builds on the one before.
    s.palette[7] = s.palette[2];  // its colour also opaque: on white by alpha
    // Two pixels of index 7, which is opaque but now has the clear entry's colour. That colour
    // cannot serve as a key any more.
    s.rows[3][0] = 0x77;
    cases.push_back({"palette, clear colour also opaque", s});
    s.trnsAlpha = {0, 128, 255, 7};
    cases.push_back({"palette, partly clear", s});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectRowsAsWhole(Put("rows.png", EncodePng(c.spec)));
  }
  // A small interlaced picture is decoded faster whole: left to the whole-picture reader.
  EXPECT_FALSE(RowsCell(Put("rows.png", Rgb8Png(9, 9, 1, true))));
}

TEST_F(PictureTest, PngRowsStopWhereTheDataStopsWithTheWholeReadersMessage) {
  for (int type : {PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA}) {
    const Bytes good = EncodePng(RandomPng(type, 8, 9, 60, 40));
    std::vector<Bytes> files;
    // The cuts leave nothing, part of the 8-byte signature, a few bytes after the 33 bytes of
    // signature and header chunk, or part of the image data. The last two lose the whole 12-byte
    // end chunk and then just its last byte.
    for (size_t keep : {size_t(0), size_t(7), size_t(40), good.size() / 3, good.size() / 2, good.size() - 12,
                        good.size() - 1})
      files.emplace_back(good.begin(), good.begin() + long(keep));
    Bytes badCrc = good;
    badCrc[good.size() / 2] ^= 0x55;
    files.push_back(badCrc);
    // Nothing here says which of these files must fail. The rule is that both readers agree,
    // whether on the picture or on the message.
    for (const Bytes& f : files) {
      SCOPED_TRACE(std::to_string(type) + ", " + std::to_string(f.size()) + " bytes");
      ExpectRowsAsWhole(Put("cut.png", f));
    }
  }
}

TEST_F(PictureTest, GifRowsAreTheCellsWholePicture) {
  std::mt19937 rng(11);
  // Random indexes below colours. A transparent value of -1 matches no index, so such a frame is
  // opaque throughout.
  auto frame = [&](int left, int top, int w, int h, bool interlace, int transparent, int colours) {
    GifFrame f;
    f.left = left, f.top = top, f.width = w, f.height = h, f.interlace = interlace, f.transparent = transparent;
    for (int i = 0; i < w * h; ++i) f.pixels.push_back(uint8_t(rng() % unsigned(colours)));
    return f;
  };
  std::vector<GifColorType> many;
  for (int i = 0; i < 16; ++i) many.push_back({uint8_t(rng()), uint8_t(rng()), uint8_t(rng())});
  struct Case {
    const char* name;
    Bytes file;
  };
  std::vector<Case> cases = {{"two frames", TwoFrameGif(false)}, {"two frames, interlaced", TwoFrameGif(true)}};
  for (bool interlace : {false, true}) {
    cases.push_back({"frame inside the screen, transparent", EncodeGif(20, 17, many, 5, {frame(3, 2, 11, 13, interlace, 4, 16)})});
    // The 11 x 13 frame starts at (6, 4) on a 10 x 9 screen, so 4 columns and 5 rows of it are
    // visible. The row reader has to decode whole lines all the same and drop the rest.
    cases.push_back({"frame past the screen's edges", EncodeGif(10, 9, many, 1, {frame(6, 4, 11, 13, interlace, 0, 16)})});
    cases.push_back({"indexes past the table", EncodeGif(10, 9, kGifColours, 2, {frame(0, 0, 10, 9, interlace, -1, 16)})});
    GifFrame local = frame(1, 1, 5, 12, interlace, 2, 4);
    local.local = kGifColours;
    cases.push_back({"own colours, no table of the screen's", EncodeGif(8, 14, {}, 3, {local})});
    // The screen claims 0 x 0, so the size has to be settled in some other way. The test asks for
    // no particular result, just for the same one from both readers.
    cases.push_back({"no screen size", EncodeGif(0, 0, many, 3, {frame(2, 3, 6, 5, interlace, -1, 16)})});
    // The frame starts at row 6 of a screen 4 rows high, so none of its lines is ever asked for as
    // a picture row.
    cases.push_back({"frame below the screen", EncodeGif(6, 4, many, 3, {frame(0, 6, 6, 5, interlace, -1, 16)})});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectGifRowsAsWhole(Put("rows.gif", c.file));
  }
}

TEST_F(PictureTest, GifRowsStopWhereTheDataStopsWithTheWholeReadersMessage) {
  for (bool interlace : {false, true}) {
    GifFrame f;
    // With its top at 3 on a screen of 20 rows, 17 of the frame's 40 lines are visible and 23 lie
    // below the edge.
    f.top = 3, f.width = 30, f.height = 40, f.interlace = interlace;
    std::mt19937 rng(3);
    for (int i = 0; i < 30 * 40; ++i) f.pixels.push_back(uint8_t(rng() % 4));
    // The frame runs past the screen's bottom: its last lines are read by Finish() alone.
    const Bytes good = EncodeGif(30, 20, kGifColours, 0, {f, f});
    // 10 bytes end within the 13-byte header, and 30 within the first frame's control extension.
    // As both frames take the same space, the first ends 12 bytes past the middle of the file:
    // middle - 3 cuts into it, while middle + 40 keeps it whole and cuts the second. The last one
    // lacks just the trailer.
    for (size_t keep : {size_t(0), size_t(10), size_t(30), good.size() / 4, good.size() / 3, good.size() / 2 - 3,
                        good.size() / 2 + 40, good.size() - 1}) {
      SCOPED_TRACE(std::string(interlace ? "interlaced, " : "") + std::to_string(keep) + " bytes");
      ExpectGifRowsAsWhole(Put("cut.gif", Bytes(good.begin(), good.begin() + long(keep))));
    }
  }
}

// A header that promises more pixels than a raster may hold fails before any pixel is read.
TEST(PictureReaders, HugeDeclaredSizeIsRefusedBeforeDecoding) {
  Bytes jpeg = BlockJpeg(16, 16);
  // Finds the baseline frame header, marker FF C0. The search needs it to be there, so the fixture
  // must not be made progressive, which would use another marker.
  size_t sof = 0;
  while (!(jpeg[sof] == 0xFF && jpeg[sof + 1] == 0xC0)) ++sof;
  // From the marker on come two bytes of marker, two of length and one of precision, then the
  // height at offset 5 and the width at 7, high byte first. 0xFDE8 is 65000.
  for (size_t i = 5; i < 9; i += 2) jpeg[sof + i] = 0xFD, jpeg[sof + i + 1] = 0xE8;  // 65000 x 65000

  Bytes png;
  {
    png_structp w = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(w);
    png_set_write_fn(w, &png, AppendPng, FlushNothing);
    png_set_IHDR(w, info, 60000, 60000, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(w, info);
    // Random bytes hardly compress, so a single row of 180000 is enough to make the compressor
    // give out data. The file then has real image data after a header that promises 60000 rows.
    Bytes row(60000 * 3);
    std::mt19937 rng(2);
    for (uint8_t& b : row) b = uint8_t(rng());
    png_write_row(w, row.data());  // fills the compressor's buffer: the first image data goes out
    // and the file ends there
    png_destroy_write_struct(&w, &info);
  }

  GifFrame dot;
  dot.width = 1, dot.height = 1, dot.pixels = {1};
  // The largest screen that 16-bit fields can state, around a frame of one pixel. The excess is in
  // the screen alone, so a check of the frame's size would not catch it.
  Bytes gif = EncodeGif(65535, 65535, kGifColours, 0, {dot});

  struct Case {
    const char* name;
    void (*decode)(const uint8_t*, size_t, TBitmap&);
    // A reference to the buffers above, which outlive the loop.
    const Bytes& bytes;
  } cases[] = {{"JPEG", DecodeJpeg, jpeg}, {"PNG", DecodePng, png}, {"GIF", DecodeGif, gif}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TBitmap b;
    EXPECT_EQ(MessageOf([&] { c.decode(c.bytes.data(), c.bytes.size(), b); }), "Out of system resources");
    EXPECT_TRUE(b.Empty());
  }
}

TEST_F(PictureTest, TransparencySwitchReachesTheHeldPictureButNotAnIcon) {
  PngSpec s;
  // The key stays at its default, black, which does not occur in the picture. Transparency must be
  // reported because the file declares it, not because a pixel uses it.
  s.width = 1, s.height = 1, s.hasKey = true;
  s.rows = {{1, 2, 3}};
  TPicture picture;
  int changes = 0;
  picture.OnChange = [&] { ++changes; };
  picture.LoadFromFile(Put("key.png", EncodePng(s)));
  ASSERT_TRUE(picture.Graphic()->Transparent());
  picture.SetTransparent(false);
  EXPECT_FALSE(picture.Graphic()->Transparent());
  EXPECT_EQ(changes, 2);
  TBitmap converted;
  converted.Assign(picture.Graphic());
  // Switching the flag off has to reach later conversions too, although the file still names a
  // transparent colour.
  EXPECT_FALSE(converted.Transparent());

  picture.LoadFromFile(Put("app.ico", IconFile()));
  picture.SetTransparent(true);
  EXPECT_FALSE(picture.Graphic()->Transparent());
  // One more for loading the icon and none for the switch, as an icon does not take it and so
  // nothing has changed.
  EXPECT_EQ(changes, 3);
}

// ---- Robustness ---------------------------------------------------------------------------------

// Every cut and a spread of damaged bytes must end in a picture or in one of the program's errors:
// never a crash, a hang or another exception.
TEST(PictureReaders, DamagedFilesNeverCrash) {
  // Damage starts after the picture's size: a size made huge only costs memory, not safety.
  Bytes jpeg = NoiseJpeg(24, 24);
  size_t sof = 0;
  while (sof + 1 < jpeg.size() && !(jpeg[sof] == 0xFF && jpeg[sof + 1] == 0xC0)) ++sof;
  struct Reader {
    const char* name;
    void (*decode)(const uint8_t*, size_t, TBitmap&);
    Bytes file;
    // Offset of the first byte that may be overwritten. JPEG's 9 is just past the width in the
    // frame header, GIF's 10 past the screen size, TGA's 18 past the whole header and PCX's 12
    // past the picture's window.
    size_t firstDamaged;
  } readers[] = {
      {"JPEG", DecodeJpeg, jpeg, sof + 9},
      {"PNG", DecodePng, Rgb8Png(12, 10, 9, true), 8},  // the header's checksum guards the size
      {"GIF", DecodeGif, TwoFrameGif(true), 10},
      {"TGA", DecodeTga, ReadWholeFile(TestData("formats/tga/pal16-rle-right.tga")), 18},
      {"PCX", DecodePcx, ReadWholeFile(TestData("formats/pcx/rgb24-rle.pcx")), 12},
  };
  std::mt19937 rng(11);
  for (const Reader& r : readers) {
    SCOPED_TRACE(r.name);
    std::vector<Bytes> variants;
    // The step grows with the file, so there are at most 97 cuts: 1000 bytes give a step of 11 and
    // 91 cuts. Files under 97 bytes are cut at each length.
    for (size_t n = 0; n < r.file.size(); n += 1 + r.file.size() / 97)
      variants.emplace_back(r.file.begin(), r.file.begin() + long(n));
    for (int i = 0; i < 300; ++i) {
      Bytes v = r.file;
      // One to four bytes per variant, in turn. The generator is shared by all readers, so a new
      // entry or another order in the table changes the damage done to the formats after it.
      for (int k = 0; k < 1 + i % 4; ++k)
        v[r.firstDamaged + rng() % (v.size() - r.firstDamaged)] = uint8_t(rng());
      variants.push_back(v);
    }
    for (const Bytes& v : variants) {
      TBitmap b;
      try {
        r.decode(v.data(), v.size(), b);
      } catch (const Exception&) {
      }
    }
  }
}

TEST(JpegRows, RowsAreDecodeJpegsHoweverTheyAreDecoded) {
  // With a core to spare, a sequential file of 64 rows or more is decoded in two halves at once (the
  // second half's decoder skips the first); a progressive one on one thread; with every core lent
  // out, on the reader's own thread. From bytes or from the file, every way gives DecodeJpeg's rows,
  // and a file cut short in either half fails with DecodeJpeg's message.
  const struct {
    const char* name;
    Bytes bytes;
  } pictures[] = {
      {"4:2:0", NoiseJpeg(97, 150)},
      {"4:4:4, odd height", NoiseJpeg(61, 131, false, {1, 1, 0})},
      {"4:2:2", NoiseJpeg(80, 97, false, {2, 1, 0})},
      {"4:4:0, restart markers", NoiseJpeg(50, 120, false, {1, 2, 3})},
      {"progressive", NoiseJpeg(70, 90, true)},
      {"too short to split", NoiseJpeg(40, 40)},
  };
  TempDir dir;
  for (const auto& picture : pictures) {
    TBitmap expected;
    DecodeJpeg(picture.bytes.data(), picture.bytes.size(), expected);
    // One cut in the first half of the data and one in the second, so that with two decoders at
    // work each of them meets the missing end in turn.
    const Bytes cuts[] = {Bytes(picture.bytes.begin(), picture.bytes.begin() + long(picture.bytes.size() / 4)),
                          Bytes(picture.bytes.begin(), picture.bytes.begin() + long(picture.bytes.size() * 3 / 4))};
    for (bool busy : {false, true}) {
      for (bool fromFile : {false, true}) {
        SCOPED_TRACE(std::string(picture.name) + (busy ? ", no core to spare" : ", cores free") +
                     (fromFile ? ", from the file" : ", from bytes"));
        // Takes all cores for the rest of this block, or none. It stands before the readers, so it
        // is in force when they are opened and is released after they are gone.
        TCoreLease all(busy ? CoreCount() : 0);
        // Both ways give the same type of reader. The file variant writes the bytes under one name
        // each time, so a call replaces the picture of the call before.
        auto open = [&](const Bytes& bytes) {
          if (!fromFile) return TJpegRows::Open(bytes);
          WriteFileAtomic(dir.file("p.jpg"), bytes);
          return TJpegRows::OpenFile(dir.file("p.jpg"));
        };
        std::unique_ptr<TJpegRows> rows = open(picture.bytes);
        ASSERT_TRUE(rows);
        std::vector<uint8_t> row(size_t(expected.Width()) * 3);
        for (int y = 0; y < rows->Height(); ++y) {
          rows->ReadRow(y, row.data());
          ASSERT_TRUE(std::equal(row.begin(), row.end(), expected.Row(y))) << "row " << y;
          // The reader may step back a little, as the resampler does.
          if (y == rows->Height() / 2 + 3) {
            // For a picture of 150 rows this happens at y = 78 and asks for row 73 again, back
            // across the middle at 75. Reading then goes on with row 79, so the step back must not
            // disturb what follows.
            rows->ReadRow(y - 5, row.data());
            ASSERT_TRUE(std::equal(row.begin(), row.end(), expected.Row(y - 5)));
          }
        }
        EXPECT_NO_THROW(rows->Finish());

        for (const Bytes& cut : cuts) {
          std::string message;
          try {
            TBitmap b;
            DecodeJpeg(cut.data(), cut.size(), b);
          } catch (const std::exception& e) {
            message = e.what();
          }
          // Makes sure the cut file really fails in DecodeJpeg; otherwise the comparison below
          // would have no message to hold the row reader to.
          ASSERT_FALSE(message.empty());
          std::unique_ptr<TJpegRows> short_ = open(cut);
          // Opening has to succeed, as the headers are still complete. The failure must come
          // later, from a row or from Finish.
          ASSERT_TRUE(short_);
          try {
            for (int y = 0; y < short_->Height(); ++y) short_->ReadRow(y, row.data());
            short_->Finish();
            // Reached only if nothing was thrown. It records a failure without throwing, so the
            // handler below does not mistake it for the reader's error.
            ADD_FAILURE() << "a cut file was read";
          } catch (const std::exception& e) {
            EXPECT_EQ(e.what(), message);
          }
        }
        // Let go early, with the thread still decoding: nothing waits for ever or leaks.
        std::unique_ptr<TJpegRows> early = open(picture.bytes);
        early->ReadRow(0, row.data());
      }
    }
  }
}
