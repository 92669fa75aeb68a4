// "All picture types": "List all" with photographs, the sheet from them, the box kept in the settings.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <algorithm>

#include "base/fileio.h"
#include "formats/jpeg/jpeg_image.h"
#include "formats/jpeg/orientation.h"
#include "formats/jpeg/jpeg_writer.h"
#include "output/save_composite.h"
#include "store/ini_store.h"
#include "support/test_support.h"
#include "qt/fake_dialogs.h"
#include "qt/window/main_window.h"
#include "qt/window/picture_view.h"

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

class AllPicturesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RandomBitmap(40, 30, 1).SaveToFile(pics.file("a.bmp"));
    TMemorySink jpeg;
    WriteJpeg(RandomBitmap(64, 32, 2), jpeg);
    // Stored wide, upright tall.
    WriteFileAtomic(pics.file("b.JPG"), SpliceAfterSoi(jpeg.bytes, ExifSegment(OrientationTiff(kOrientRotate90))));
    SaveComposite(pics.file("c.png"), RandomBitmap(20, 20, 3), false, false, clWhite);
    ASSERT_TRUE(QImage(Q(pics.file("c.png"))).save(Q(pics.file("d.webp")), "webp"));
    ASSERT_TRUE(QImage(Q(pics.file("c.png"))).save(Q(pics.file("e.tif")), "tiff"));
    Spit(pics.file("notes.txt"), "x");
  }
  void TearDown() override { form.reset(); }

  void Open(const char* settings = nullptr) {
    if (settings) Spit(prog.file("zemplo.ini"), settings);
    form = std::make_unique<MainWindow>(prog.path());
  }
  std::vector<std::string> ListAll() {
    form->folderEdit->setText(Q(pics.path()));
    form->listAllButton->click();
    std::vector<std::string> names;
    for (int i = 0; i < form->fileList->count(); ++i) names.push_back(form->fileList->item(i)->text().toStdString());
    std::sort(names.begin(), names.end());
    return names;
  }
  int RowOf(const char* name) const {
    return form->fileList->row(form->fileList->findItems(QString::fromLatin1(name), Qt::MatchExactly).value(0));
  }

  TempDir prog, pics;
  FakeDialogs dialogs;
  std::unique_ptr<MainWindow> form;
};

}  // namespace

TEST_F(AllPicturesTest, OffAtStartListsBitmapsOnlyAsBefore) {
  Open();
  QCheckBox* box = form->findChild<QCheckBox*>("AllPicsBx");
  ASSERT_EQ(box, form->allPicturesCheckBox);
  EXPECT_EQ(box->text(), QStringLiteral("All picture types"));
  EXPECT_EQ(box->statusTip(), QStringLiteral("List JPEG, PNG, GIF, WebP and TIFF pictures too"));
  EXPECT_EQ(box->parentWidget(), form->listAllButton->parentWidget());
  EXPECT_FALSE(box->isChecked());
  EXPECT_EQ(ListAll(), std::vector<std::string>{"a.bmp"});

  // A photograph that reaches the list another way (a job file) is still no bitmap for the sheet.
  form->allPicturesCheckBox->setChecked(true);
  ListAll();
  form->allPicturesCheckBox->setChecked(false);
  form->fileList->item(RowOf("b.JPG"))->setCheckState(Qt::Checked);
  form->makeImageButton->click();
  ASSERT_EQ(dialogs.errors.size(), 1);
  EXPECT_EQ(dialogs.errors[0], QStringLiteral("Bitmap image is not valid."));
}

TEST_F(AllPicturesTest, OnListsPhotographsAndTheSheetTakesThemUpright) {
  Open();
  form->allPicturesCheckBox->setChecked(true);
  EXPECT_EQ(ListAll(), (std::vector<std::string>{"a.bmp", "b.JPG", "c.png", "d.webp", "e.tif"}));
  for (int i = 0; i < form->fileList->count(); ++i) form->fileList->item(i)->setCheckState(Qt::Checked);
  form->columnsSpin->setValue(5);
  form->numberCheckBox->setChecked(false);
  form->makeImageButton->click();
  ASSERT_TRUE(dialogs.errors.isEmpty()) << dialogs.errors.join("\n").toStdString();
  EXPECT_EQ(form->StatusPanel(2)->text(), QStringLiteral("  Image size: 1020 x 204 pixels"));
  // The JPEG's cell is portrait: its tag asks for a quarter turn.
  const int cell = RowOf("b.JPG");
  const TBitmap& sheet = form->sheetPreview->Picture();
  const TRect upright = FitCellRect(204, 32, 64);
  EXPECT_NE(sheet.PixelColor(204 * cell + upright.Left + 2, 10), clWhite);
  EXPECT_EQ(sheet.PixelColor(204 * cell + upright.Left - 2, 100), clWhite);

  // The small preview shows a photograph; "Save" after "Rotate" still writes BMP files only.
  form->fileList->setCurrentRow(RowOf("b.JPG"));
  ASSERT_TRUE(form->PreviewMark());
  const std::string before = Slurp(pics.file("b.JPG"));
  form->rotateButton->click();
  form->saveRotatedButton->click();
  ASSERT_EQ(dialogs.errors.size(), 1);
  EXPECT_EQ(dialogs.errors[0], Q("Only BMP files can be saved here; \"" + pics.file("b.JPG") + "\" is left as it is."));
  EXPECT_EQ(Slurp(pics.file("b.JPG")), before);
}

TEST_F(AllPicturesTest, KeptInItsOwnSectionOfTheSettings) {
  Open("[Options]\nColumns=4\n[Sources]\nAllPictures=1\n");
  EXPECT_TRUE(form->allPicturesCheckBox->isChecked());
  EXPECT_EQ(form->columnsSpin->value(), 4);
  form->allPicturesCheckBox->setChecked(false);
  ASSERT_TRUE(form->close());
  TIniFile ini(prog.file("zemplo.ini"));
  EXPECT_EQ(ini.ReadString("Sources", "AllPictures", "<missing>"), "0");
  EXPECT_EQ(ini.ReadString("Options", "AllPictures", "<missing>"), "<missing>");
  EXPECT_EQ(ini.ReadString("Options", "Skins", "<missing>"), "1");
}

// "Decode photographs at full size": off at start, kept beside AllPictures, and the sheet then takes
// every JPEG at full size, as `make --exact` does.
TEST_F(AllPicturesTest, FullSizePhotographsKeptInTheSettingsAndGivingTheExactSheet) {
  Open();
  QCheckBox* box = form->findChild<QCheckBox*>("FullSizeBx");
  ASSERT_EQ(box, form->fullSizePhotosCheckBox);
  EXPECT_EQ(box->text(), QStringLiteral("Decode photographs at full size"));
  EXPECT_EQ(box->parentWidget(), form->allPicturesCheckBox->parentWidget());
  EXPECT_FALSE(box->isChecked());
  ASSERT_TRUE(form->close());
  form.reset();

  Open("[Sources]\nAllPictures=1\nFullSizePhotos=1\n");
  EXPECT_TRUE(form->fullSizePhotosCheckBox->isChecked());
  // A photograph large enough to be decoded at a reduced scale when the box is off, and the same
  // pixels in a PNG file, which is always read at full size.
  TMemorySink jpeg;
  WriteJpeg(RandomBitmap(1600, 1200, 5), jpeg);
  WriteFileAtomic(pics.file("big.jpg"), jpeg.bytes);
  TBitmap decoded;
  DecodeJpeg(jpeg.bytes.data(), jpeg.bytes.size(), decoded);
  SaveComposite(pics.file("big.png"), decoded, false, false, clWhite);
  ListAll();
  form->numberCheckBox->setChecked(false);
  const auto sheetOf = [&](const char* name) {
    for (int i = 0; i < form->fileList->count(); ++i)
      form->fileList->item(i)->setCheckState(i == RowOf(name) ? Qt::Checked : Qt::Unchecked);
    form->makeImageButton->click();
    EXPECT_TRUE(dialogs.errors.isEmpty()) << dialogs.errors.join("\n").toStdString();
    return form->sheetPreview->Picture();
  };
  const TBitmap exact = sheetOf("big.jpg");
  EXPECT_TRUE(SamePixels(exact, sheetOf("big.png")));
  form->fullSizePhotosCheckBox->setChecked(false);
  EXPECT_FALSE(SamePixels(sheetOf("big.jpg"), exact));

  ASSERT_TRUE(form->close());
  TIniFile ini(prog.file("zemplo.ini"));
  EXPECT_EQ(ini.ReadString("Sources", "FullSizePhotos", "<missing>"), "0");
  EXPECT_EQ(ini.ReadString("Sources", "AllPictures", "<missing>"), "1");
}
