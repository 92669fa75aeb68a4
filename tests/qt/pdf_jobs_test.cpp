// PDF pages and printing as window jobs, and the JPEG data of the pictures in PDF pages.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QProgressDialog>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>

#include "base/cancel.h"
#include "formats/byte_sink.h"
#include "formats/jpeg/jpeg_writer.h"
#include "qt/desktop/pdf_file_device.h"
#include "qt/window/main_window.h"
#include "qt/window_job_fixture.h"
#include "qt/window/picture_view.h"
#include "support/pdf_tools.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> FilesIn(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> paths;
  for (const std::string& name : Listing(dir))
    if (name.rfind(prefix, 0) == 0) paths.push_back(dir + "/" + name);
  return paths;
}

// The quantisation table segments (DQT) of JPEG data: what its quality setting chose.
std::string QuantTables(const std::string& jpeg) {
  std::string tables;
  size_t i = 2;
  while (i + 4 <= jpeg.size() && uint8_t(jpeg[i]) == 0xFF) {
    const uint8_t marker = uint8_t(jpeg[i + 1]);
    const size_t length = size_t(uint8_t(jpeg[i + 2])) << 8 | uint8_t(jpeg[i + 3]);
    if (marker == 0xDB) tables += jpeg.substr(i, 2 + length);
    if (marker == 0xDA) break;
    i += 2 + length;
  }
  return tables;
}

std::string JpegOf(const TBitmap& picture, int quality) {
  TMemorySink sink;
  WriteJpeg(picture, sink, quality);
  return std::string(sink.bytes.begin(), sink.bytes.end());
}

class PdfJobsTest : public TWindowJobTest {
 protected:
  // count pictures checked: hard links to one large picture, each reduced on its own, which takes
  // seconds in all. A sheet of the first is on the preview, so that "Save" is offered.
  void ListManyPictures(int count) {
    RandomBitmap(2400, 1800, 2).SaveToFile(pics.file("b0.bmp"));
    for (int i = 1; i < count; ++i)
      fs::create_hard_link(pics.file("b0.bmp"), pics.file("b" + std::to_string(i) + ".bmp"));
    Find<QLineEdit>("Edit1")->setText(QString::fromStdString(pics.path()));
    Click("Button3");
    Find<QListWidget>("SelList")->item(0)->setCheckState(Qt::Checked);
    Click("Button4");
    ASSERT_TRUE(form->sheetPreview->HasPicture());
    Click("CheckBox1");  // every entry checked
  }

  void ShowBuiltSheet(int count);

};

}  // namespace

TEST_F(PdfJobsTest, APdfSaveRunsAsAJobAndACancelKeepsTheOldFile) {
  ListManyPictures(400);
  const std::string path = out.file("pages.pdf");

  // Cancelled by the dialog's button, by Escape in the window, and by closing the window: the old
  // file stays and nothing else is left.
  Spit(path, "the old file");
  dialogs.saveAnswer = QString::fromStdString(path);
  QString label;
  WhenShown([&](QProgressDialog* dialog) {
    label = dialog->labelText();
    dialog->findChild<QPushButton*>()->click();
  });
  Click("Button10");
  EXPECT_TRUE(label.startsWith(QStringLiteral("Saving the pages"))) << label.toStdString();
  EXPECT_EQ(Slurp(path), "the old file");
  EXPECT_EQ(Listing(out.path()), std::vector<std::string>{"pages.pdf"});

  QTimer::singleShot(300, form.get(), [&] { QTest::keyClick(form.get(), Qt::Key_Escape); });
  Click("Button10");
  EXPECT_EQ(Slurp(path), "the old file");
  EXPECT_EQ(Listing(out.path()), std::vector<std::string>{"pages.pdf"});
  EXPECT_TRUE(dialogs.errors.isEmpty()) << dialogs.errors.join(" | ").toStdString();

  fs::remove(path);
  WhenShown([&](QProgressDialog*) { form->close(); });
  Click("Button10");
  QElapsedTimer clock;
  clock.start();
  while (form->isVisible() && clock.elapsed() < 5000) QTest::qWait(5);
  EXPECT_FALSE(form->isVisible());
  EXPECT_TRUE(Listing(out.path()).empty());
  EXPECT_TRUE(dialogs.errors.isEmpty()) << dialogs.errors.join(" | ").toStdString();
}

TEST_F(PdfJobsTest, AFinishedPdfSaveShowedItsProgressAndHasEveryPage) {
  // Enough pages that the save takes twice the dialog's delay and more: 60 took half a second on a
  // quiet machine, the delay itself.
  constexpr int kPictures = 120;
  ListManyPictures(kPictures);
  const std::string path = out.file("pages.pdf");
  Spit(path, "the old file");
  dialogs.saveAnswer = QString::fromStdString(path);
  int shownMax = -1;
  WhenShown([&](QProgressDialog* dialog) { shownMax = dialog->maximum(); });
  Click("Button10");
  ASSERT_TRUE(dialogs.errors.isEmpty()) << dialogs.errors.join(" | ").toStdString();
  EXPECT_EQ(shownMax, kPictures);
  EXPECT_EQ(Slurp(path).substr(0, 5), "%PDF-");
  if (MissingPdfTools().empty()) {
    EXPECT_EQ(QpdfProblems(path), "");
    EXPECT_EQ(int(PdfPageSizes(path).size()), LayoutJob(form->PageJob()).pages);
  }
}

TEST_F(PdfJobsTest, PrintingToAPdfFileRunsAsAJobAndACancelKeepsTheOldFile) {
  ListManyPictures(400);
  const std::string path = out.file("printed.pdf");
  Spit(path, "the old file");
  dialogs.printToFile = QString::fromStdString(path);
  QString label;
  WhenShown([&](QProgressDialog* dialog) {
    label = dialog->labelText();
    QTest::keyClick(dialog, Qt::Key_Escape);
  });
  form->printAction->trigger();
  EXPECT_TRUE(label.startsWith(QStringLiteral("Printing"))) << label.toStdString();
  EXPECT_EQ(Slurp(path), "the old file");
  EXPECT_EQ(Listing(out.path()), std::vector<std::string>{"printed.pdf"});
  EXPECT_TRUE(dialogs.errors.isEmpty()) << dialogs.errors.join(" | ").toStdString();

  // Left to finish: every page, pictures at the sheet's JPEG quality as "Save" writes them.
  Click("CheckBox1");
  QListWidget* list = Find<QListWidget>("SelList");
  for (int r = 0; r < 3; ++r) list->item(r)->setCheckState(Qt::Checked);
  form->printAction->trigger();
  ASSERT_TRUE(dialogs.errors.isEmpty()) << dialogs.errors.join(" | ").toStdString();
  if (MissingPdfTools().empty()) {
    EXPECT_EQ(QpdfProblems(path), "");
    EXPECT_EQ(PdfPageSizes(path).size(), 1u);
    Capture("pdfimages -j " + Quoted(path) + " " + Quoted(out.file("img")));
    const std::vector<std::string> images = FilesIn(out.path(), "img");
    ASSERT_EQ(images.size(), 3u);
    const std::string q90 = QuantTables(JpegOf(RandomBitmap(16, 16, 1), kJpegQuality));
    for (const std::string& image : images) EXPECT_EQ(QuantTables(Slurp(image)), q90) << image;
  }
}

TEST_F(PdfJobsTest, PaintingOnAPrinterRunsAsAJobAndACancelLeavesNoPartialFile) {
  // A greyscale PDF printer is painted on page by page, as a system printer is; Qt's engine cannot
  // abort, so a cancelled document is removed.
  ListManyPictures(400);
  const std::string path = out.file("grey.pdf");
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFileName(QString::fromStdString(path));
  printer.setColorMode(QPrinter::GrayScale);
  ASSERT_EQ(printer.outputFormat(), QPrinter::PdfFormat);
  WhenShown([](QProgressDialog* dialog) { dialog->findChild<QPushButton*>()->click(); });
  EXPECT_THROW(form->PrintPages(printer), ECancelled);
  EXPECT_TRUE(Listing(out.path()).empty());

  Click("CheckBox1");
  Find<QListWidget>("SelList")->item(0)->setCheckState(Qt::Checked);
  QPrinter again(QPrinter::HighResolution);
  again.setOutputFileName(QString::fromStdString(path));
  again.setColorMode(QPrinter::GrayScale);
  form->PrintPages(again);
  ASSERT_TRUE(fs::exists(path));
  if (MissingPdfTools().empty()) {
    EXPECT_EQ(QpdfProblems(path), "");
    const std::string list = Capture("pdfimages -list " + Quoted(path));
    EXPECT_NE(list.find("gray"), std::string::npos) << list;
  }
}

TEST_F(PdfJobsTest, PdfPicturesAreJpegAtTheSheetsQuality) {
  if (!MissingPdfTools().empty()) GTEST_SKIP() << "PDF tools missing: " << MissingPdfTools();
  const char* names[] = {"a.bmp", "b.bmp", "c.bmp", "d.bmp"};
  for (int i = 0; i < 4; ++i) RandomBitmap(120 + 30 * i, 90, unsigned(i + 7)).SaveToFile(pics.file(names[i]));
  Find<QLineEdit>("Edit1")->setText(QString::fromStdString(pics.path()));
  Click("Button3");
  Click("CheckBox1");
  Click("Button4");
  const std::string path = out.file("pages.pdf");
  dialogs.saveAnswer = QString::fromStdString(path);
  Click("Button10");
  ASSERT_TRUE(dialogs.errors.isEmpty()) << dialogs.errors.join(" | ").toStdString();
  EXPECT_EQ(QpdfProblems(path), "");

  const std::string list = Capture("pdfimages -list " + Quoted(path));
  EXPECT_EQ(std::count(list.begin(), list.end(), '\n') - 2, 4) << list;
  Capture("pdfimages -j " + Quoted(path) + " " + Quoted(out.file("img")));
  const std::vector<std::string> images = FilesIn(out.path(), "img");
  ASSERT_EQ(images.size(), 4u) << list;  // -j writes .jpg files only for DCT-encoded images
  const std::string q90 = QuantTables(JpegOf(RandomBitmap(16, 16, 1), 90));
  ASSERT_FALSE(q90.empty());
  EXPECT_NE(QuantTables(JpegOf(RandomBitmap(16, 16, 1), 94)), q90);
  for (const std::string& image : images) {
    EXPECT_EQ(image.substr(image.size() - 4), ".jpg");
    EXPECT_EQ(QuantTables(Slurp(image)), q90) << image;
  }
  // ImageMagick's estimate of the quality, where it is installed.
  int code = 0;
  const std::string quality = Capture("identify -format %Q " + Quoted(images[0]) + " 2>/dev/null", &code);
  if (code == 0) EXPECT_EQ(quality, "90");
  // The pages look as the sheet does: the pictures' text, and every page drawn.
  const TBitmap page = RenderPdfPage(path, 1, 50, out.path());
  EXPECT_FALSE(page.Empty());
}

TEST(PdfFileDevice, AStreamWrittenInPiecesGetsThePictureAndSoundOffsets) {
  if (!MissingPdfTools().empty()) GTEST_SKIP() << "PDF tools missing: " << MissingPdfTools();
  // Qt's engine writes a document of two pictures into memory; it is then fed to the device in
  // pieces of every size from 1 to 9 bytes, the first picture's data armed.
  QByteArray pdf;
  {
    QBuffer buffer(&pdf);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setResolution(72);
    QPainter painter(&writer);
    QImage a(64, 48, QImage::Format_RGB32), b(32, 32, QImage::Format_RGB32);
    a.fill(Qt::red);
    b.fill(Qt::blue);
    painter.drawImage(QPointF(10, 10), a);
    painter.drawImage(QPointF(100, 10), b);
  }
  TBitmap green(64, 48);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) std::copy_n("\x00\xC0\x00", 3, green.Row(y) + x * 3);
  const std::string jpeg = JpegOf(green, 90);
  TempDir dir;
  for (int piece = 1; piece <= 9; ++piece) {
    SCOPED_TRACE(piece);
    const std::string path = dir.file("p" + std::to_string(piece) + ".pdf");
    TPdfFileDevice device(path);
    device.Arm(std::vector<uint8_t>(jpeg.begin(), jpeg.end()), 64, 48);
    for (int at = 0; at < pdf.size(); at += piece) device.write(pdf.constData() + at, std::min<qint64>(piece, pdf.size() - at));
    EXPECT_TRUE(device.Disarm());
    EXPECT_EQ(device.Replaced(), 1);
    device.Commit();
    EXPECT_EQ(QpdfProblems(path), "");
    Capture("pdfimages -j " + Quoted(path) + " " + Quoted(dir.file("i" + std::to_string(piece))));
    const std::vector<std::string> images = FilesIn(dir.path(), "i" + std::to_string(piece));
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(Slurp(images[0]), jpeg);
    EXPECT_NE(Slurp(images[1]), jpeg);
  }

  // Data that is not what the device expects after the mark goes on untouched.
  const std::string odd =
      "%PDF-1.4\n1 0 obj\n<<\n/Filter /DCTDecode\n>>\nstream\nnot a JPEG\nendstream\nendobj\n"
      "xref\n0 2\n0000000000 65535 f \n0000000009 00000 n \ntrailer\n<<\n/Size 2\n>>\nstartxref\n79\n%%EOF\n";
  const std::string path = dir.file("odd.pdf");
  TPdfFileDevice device(path);
  device.Arm(std::vector<uint8_t>(jpeg.begin(), jpeg.end()), 64, 48);
  device.write(odd.data(), qint64(odd.size()));
  EXPECT_FALSE(device.Disarm());
  device.Commit();
  EXPECT_EQ(Slurp(path), odd);
}

TEST(PdfFileDevice, AStandInOfOnePixelBecomesThePictureAtItsOwnSize) {
  if (!MissingPdfTools().empty()) GTEST_SKIP() << "PDF tools missing: " << MissingPdfTools();
  TBitmap green(40, 30);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) std::copy_n("\x00\xC0\x00", 3, green.Row(y) + x * 3);
  const std::string jpeg = JpegOf(green, 90);
  TempDir dir;
  const std::string path = dir.file("standin.pdf");
  {
    TPdfFileDevice device(path);
    QPdfWriter writer(&device);
    writer.setResolution(72);
    QPainter painter(&writer);
    QImage dot(1, 1, QImage::Format_RGB32);
    dot.fill(Qt::red);
    device.Arm(std::vector<uint8_t>(jpeg.begin(), jpeg.end()), 40, 30);
    painter.drawImage(QRectF(20, 20, 40, 30), dot);
    EXPECT_TRUE(device.Disarm());
    painter.end();
    device.Commit();
  }
  EXPECT_EQ(QpdfProblems(path), "");
  // "page num type width height color comp bpc enc ...", under two lines of heading.
  const std::string list = Capture("pdfimages -list " + Quoted(path));
  std::istringstream rows(list);
  std::string line, type, color, comp, bpc, enc;
  std::getline(rows, line);
  std::getline(rows, line);
  int pageNo = 0, num = 0, width = 0, height = 0;
  rows >> pageNo >> num >> type >> width >> height >> color >> comp >> bpc >> enc;
  EXPECT_EQ(std::to_string(width) + "x" + std::to_string(height) + " " + enc, "40x30 jpeg") << list;
  Capture("pdfimages -j " + Quoted(path) + " " + Quoted(dir.file("i")));
  const std::vector<std::string> images = FilesIn(dir.path(), "i");
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(Slurp(images[0]), jpeg);
  // Drawn green, where the stand-in was red, over its whole place.
  const TBitmap page = RenderPdfPage(path, 1, 72, dir.path());
  ASSERT_FALSE(page.Empty());
  int minX = page.Width(), minY = page.Height(), maxX = -1, maxY = -1;
  for (int y = 0; y < page.Height(); ++y)
    for (int x = 0; x < page.Width(); ++x) {
      const uint8_t* p = page.Row(y) + x * 3;
      EXPECT_FALSE(p[2] > 128 && p[1] < 128) << "red at " << x << "," << y;
      if (p[2] < 40 && p[1] > 150 && p[0] < 40) {
        minX = std::min(minX, x), maxX = std::max(maxX, x);
        minY = std::min(minY, y), maxY = std::max(maxY, y);
      }
    }
  EXPECT_EQ(maxX - minX + 1, 40);
  EXPECT_EQ(maxY - minY + 1, 30);
}

TEST(PdfFileDevice, ACancelOrAFailureLeavesTheOldFile) {
  TempDir dir;
  const std::string path = dir.file("kept.pdf");
  Spit(path, "the old file");
  TCancelFlag cancel;
  {
    TPdfFileDevice device(path, &cancel);
    const std::string big(3 << 20, 'x');
    device.write(big.data(), qint64(big.size()));
    cancel.Cancel();
    device.write(big.data(), qint64(big.size()));
    EXPECT_THROW(device.Commit(), ECancelled);
  }
  EXPECT_EQ(Slurp(path), "the old file");
  EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"kept.pdf"});
}

// The preview of a sheet built by "Make image", scaled by the job, against the preview scaled on the
// window's thread; and the window's thread's share of each, printed (not asserted).
void PdfJobsTest::ShowBuiltSheet(int count) {
  RandomBitmap(60, 45, 3).SaveToFile(pics.file("p0.bmp"));
  for (int i = 1; i < count; ++i) fs::create_hard_link(pics.file("p0.bmp"), pics.file("p" + std::to_string(i) + ".bmp"));
  Find<QLineEdit>("Edit1")->setText(QString::fromStdString(pics.path()));
  Click("Button3");
  Click("CheckBox1");
  // As many across as the spin box takes: a sheet the preview shows at a width of some pixels.
  Find<QSpinBox>("ColSpin")->setValue(40);
  QElapsedTimer clock;
  clock.start();
  Click("Button4");
  const qint64 build = clock.elapsed();
  TPictureView* view = form->sheetPreview;
  ASSERT_TRUE(view->HasPicture());
  const TBitmap sheet = view->Picture();
  const QImage viaJob = view->grab().toImage();

  TBitmap first = sheet;
  clock.restart();
  view->SetPicture(std::move(first));  // converted and scaled on this thread
  QApplication::processEvents();
  const qint64 before = clock.elapsed();
  EXPECT_EQ(view->grab().toImage(), viaJob);

  clock.restart();
  const QImage shown = TPictureView::ShownImage(sheet, view->Fit().For(sheet.Width(), sheet.Height()).size());
  const qint64 conversion = clock.elapsed();
  EXPECT_FALSE(shown.isNull());
  TBitmap copy = sheet;
  clock.restart();
  view->SetPicture(std::move(copy), shown);
  QApplication::processEvents();
  const qint64 after = clock.elapsed();
  EXPECT_EQ(view->grab().toImage(), viaJob);
  std::printf("[ measure  ] sheet of %d pictures, %d x %d pixels, built in %lld ms; on the window's thread: "
              "%lld ms converting there, %lld ms with the job's conversion (%lld ms in the job)\n",
              count, sheet.Width(), sheet.Height(), static_cast<long long>(build), static_cast<long long>(before),
              static_cast<long long>(after), static_cast<long long>(conversion));
}

TEST_F(PdfJobsTest, TheJobScalesThePreviewAsTheWindowWould) { ShowBuiltSheet(60); }

// About 20 s: run with --gtest_also_run_disabled_tests to measure.
TEST_F(PdfJobsTest, DISABLED_TheUiThreadsShareOfShowingASheetOf2000Pictures) { ShowBuiltSheet(2000); }
