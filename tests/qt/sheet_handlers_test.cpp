// "Make image", the sheet's "Save" and "Transparency", driven through the real window.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>
#include <filesystem>
#include <fstream>

#include "base/fileio.h"
#include "formats/picture.h"
#include "support/test_support.h"
#include "qt/fake_dialogs.h"
#include "qt/window/main_window.h"
#include "qt/window/picture_view.h"
#include "qt/window_job_fixture.h"

namespace {

class SheetHandlersTest : public TWindowJobTest {
 protected:
  TPictureView* Preview() const { return Find<TPictureView>("Image1"); }

  // Lists the folder's pictures and checks the rows given.
  void ListAndCheck(std::initializer_list<int> rows) {
    Find<QLineEdit>("Edit1")->setText(QString::fromStdString(pics.path()));
    Click("Button3");
    QListWidget* list = Find<QListWidget>("SelList");
    for (int r : rows) list->item(r)->setCheckState(Qt::Checked);
  }
};

}  // namespace

TEST_F(SheetHandlersTest, MakeImageBuildsTheCheckedEntriesAndShowsTheSize) {
  RandomBitmap(40, 30, 1).SaveToFile(pics.file("a.bmp"));
  ListAndCheck({0});
  Find<QSpinBox>("ColSpin")->setValue(3);
  Click("Button4");
  ASSERT_TRUE(Preview()->HasPicture());
  EXPECT_EQ(Preview()->Picture().Width(), 612);
  EXPECT_EQ(Preview()->Picture().Height(), 204);
  EXPECT_EQ(form->StatusPanel(2)->text(), QStringLiteral("  Image size: 612 x 204 pixels"));
  EXPECT_TRUE(dialogs.errors.isEmpty());
}

TEST_F(SheetHandlersTest, FailedBuildKeepsThePreviewAndForgetsTheSelection) {
  RandomBitmap(40, 30, 1).SaveToFile(pics.file("a.bmp"));
  std::ofstream(pics.file("b.bmp")) << "this text is not a picture at all";
  ListAndCheck({0});
  Click("Button4");
  TBitmap before = Preview()->Picture();
  QString size = form->StatusPanel(2)->text();

  QListWidget* list = Find<QListWidget>("SelList");
  for (int i = 0; i < list->count(); ++i) list->item(i)->setCheckState(Qt::Checked);
  Find<QAbstractButton>("FramBx")->setChecked(true);
  Click("Button4");
  ASSERT_EQ(dialogs.errors.size(), 1);
  EXPECT_EQ(dialogs.errors[0], QStringLiteral("Bitmap image is not valid."));
  EXPECT_TRUE(SamePixels(Preview()->Picture(), before));  // no composite frame either
  EXPECT_EQ(form->StatusPanel(2)->text(), size);
  EXPECT_TRUE(form->SelectedFilePath().empty());
}

TEST_F(SheetHandlersTest, CompositeFrameWithNothingCheckedGoesOnAWhitePicture) {
  Find<QAbstractButton>("FramBx")->setChecked(true);
  Click("Button4");
  ASSERT_TRUE(Preview()->HasPicture());
  EXPECT_EQ(Preview()->Picture().Width(), 212);
  EXPECT_EQ(Preview()->Picture().PixelColor(0, 0), ColorToRGB(cl3DLight));
  EXPECT_EQ(Preview()->Picture().PixelColor(211, 211), ColorToRGB(cl3DDkShadow));
  EXPECT_EQ(Preview()->Picture().PixelColor(100, 100), clWhite);
  EXPECT_EQ(form->StatusPanel(2)->text(), QStringLiteral("  Image size: 212 x 212 pixels"));
}

TEST_F(SheetHandlersTest, SaveWritesByExtensionAndGifTurnsTransparencyOff) {
  RandomBitmap(40, 30, 1).SaveToFile(pics.file("a.bmp"));
  ListAndCheck({0});
  Click("Button4");

  dialogs.saveAnswer = QString::fromStdString(prog.file("sheet.bmp"));
  Click("Button10");
  ASSERT_EQ(dialogs.saveSpecs.size(), 1u);
  EXPECT_EQ(dialogs.saveSpecs[0].title, QStringLiteral("Save as:"));
  EXPECT_EQ(dialogs.saveSpecs[0].defaultSuffix, QStringLiteral("jpg"));
  EXPECT_EQ(dialogs.saveSpecs[0].filterIndex, 4);
  TBitmap back;
  back.LoadFromFile(prog.file("sheet.bmp"));
  EXPECT_TRUE(SamePixels(back, Preview()->Picture()));

  // A fresh sheet arrives opaque; one press turns the switch off, a second turns both on.
  Click("Button23");
  Click("Button4");
  EXPECT_TRUE(form->TransparencyFlag());
  EXPECT_FALSE(Preview()->Picture().Transparent());
  Click("Button23");
  Click("Button23");
  EXPECT_TRUE(Preview()->Picture().Transparent());

  const TBitmap sheet = Preview()->Picture();
  dialogs.saveAnswer = QString::fromStdString(prog.file("sheet.png"));
  Click("Button10");
  EXPECT_TRUE(form->TransparencyFlag());  // a PNG leaves the switch as it is
  // The PNG holds the sheet's pixels and the background colour (white) as its transparent colour.
  TBitmap png = LoadPictureBitmap(prog.file("sheet.png"));
  EXPECT_TRUE(SamePixels(png, sheet));
  EXPECT_TRUE(png.Transparent());
  EXPECT_EQ(png.TransparentColor(), clWhite);

  dialogs.saveAnswer = QString::fromStdString(prog.file("sheet.gif"));
  Click("Button10");
  EXPECT_FALSE(form->TransparencyFlag());
  EXPECT_FALSE(Preview()->Picture().Transparent());
  // A GIF89a (the transparency step ran) of the sheet's size; the white background, the bottom-left
  // pixel's colour, became the transparent index, which reads back as the screen's white.
  std::vector<uint8_t> gif = ReadWholeFile(prog.file("sheet.gif"));
  ASSERT_GE(gif.size(), 13u);
  EXPECT_EQ(std::string(gif.begin(), gif.begin() + 6), "GIF89a");
  TBitmap back24 = LoadPictureBitmap(prog.file("sheet.gif"));
  EXPECT_EQ(back24.Width(), sheet.Width());
  EXPECT_EQ(back24.Height(), sheet.Height());
  EXPECT_EQ(back24.PixelColor(0, sheet.Height() - 1), clWhite);
  EXPECT_EQ(back24.PixelColor(sheet.Width() - 1, 0), clWhite);
  EXPECT_TRUE(dialogs.errors.isEmpty());

  // The other JPEG names save as JPEG.
  dialogs.saveAnswer = QString::fromStdString(prog.file("sheet.jpeg"));
  Click("Button10");
  std::vector<uint8_t> jpeg = ReadWholeFile(prog.file("sheet.jpeg"));
  ASSERT_GE(jpeg.size(), 2u);
  EXPECT_EQ(jpeg[0], 0xFF);
  EXPECT_EQ(jpeg[1], 0xD8);
  EXPECT_TRUE(dialogs.errors.isEmpty());

  // An unknown extension writes nothing, and says so instead of passing for a save.
  dialogs.saveAnswer = QString::fromStdString(prog.file("sheet.tif"));
  Click("Button10");
  std::ifstream none(prog.file("sheet.tif"));
  EXPECT_FALSE(none.good());
  ASSERT_EQ(dialogs.errors.size(), 1);
  EXPECT_TRUE(dialogs.errors[0].startsWith(QStringLiteral("Cannot save \"")));
  EXPECT_TRUE(dialogs.errors[0].contains(QStringLiteral(".bmp, .jpg, .png or .gif")));
  dialogs.errors.clear();

  // A cancelled dialog writes nothing either, and the switch and files stay as they were.
  auto files = [&] {
    return std::distance(std::filesystem::directory_iterator(prog.path()), std::filesystem::directory_iterator());
  };
  const auto filesBefore = files();
  const std::string before = Slurp(prog.file("sheet.gif"));
  Click("Button23");  // the switch on again: a cancelled save must not turn it off as a GIF save would
  dialogs.saveAnswer = std::nullopt;
  const size_t asked = dialogs.saveSpecs.size();
  Click("Button10");
  EXPECT_EQ(dialogs.saveSpecs.size(), asked + 1);
  EXPECT_EQ(files(), filesBefore);
  EXPECT_EQ(Slurp(prog.file("sheet.gif")), before);
  EXPECT_TRUE(form->TransparencyFlag());
  EXPECT_TRUE(dialogs.errors.isEmpty());
}

TEST_F(SheetHandlersTest, SaveWithoutAPictureAsksNothing) {
  dialogs.saveAnswer = QString::fromStdString(prog.file("sheet.bmp"));
  Click("Button10");
  EXPECT_TRUE(dialogs.saveSpecs.empty());
}
