// "Make image" and "Save" of large sheets through the real window: the window answers while they run,
// and Cancel, Escape and closing the window stop them with nothing half done.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressDialog>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <functional>

#include "formats/picture.h"
#include "support/test_support.h"
#include "qt/window/main_window.h"
#include "qt/window_job_fixture.h"
#include "qt/window/picture_view.h"

namespace fs = std::filesystem;

namespace {

bool WaitUntil(const std::function<bool()>& done, int ms) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > ms) return false;
    QTest::qWait(5);
  }
  return true;
}

// A large sheet: random pixels, which every writer takes long over (over a second as PNG in a
// Release build).
const TBitmap& LargeSheet() {
  static const TBitmap sheet = RandomBitmap(7000, 5000, 21);
  return sheet;
}

class SheetJobsWindowTest : public TWindowJobTest {
 protected:
  TPictureView* Preview() const { return Find<TPictureView>("Image1"); }

  // A small first sheet on the preview, then many pictures checked: hard links to one photograph,
  // so that the folder stays small.
  void ListManyPictures(int count) {
    RandomBitmap(40, 30, 1).SaveToFile(pics.file("a0.bmp"));
    Find<QLineEdit>("Edit1")->setText(QString::fromStdString(pics.path()));
    Click("Button3");
    Find<QListWidget>("SelList")->item(0)->setCheckState(Qt::Checked);
    Click("Button4");
    ASSERT_TRUE(Preview()->HasPicture());
    RandomBitmap(2400, 1800, 2).SaveToFile(pics.file("big.bmp"));
    for (int i = 1; i <= count; ++i)
      fs::create_hard_link(pics.file("big.bmp"), pics.file("b" + std::to_string(i) + ".bmp"));
    Click("Button3");
    Click("CheckBox1");  // every entry checked
  }

};

// The ways a job is cancelled from the window.
struct CancelWay {
  const char* name;
  bool waitForDialog;  // the dialog on screen first, else 150 ms into the job
  std::function<void(MainWindow& form, QProgressDialog* dialog)> act;
};

const CancelWay kCancelWays[] = {
    {"the dialog's Cancel button", true,
     [](MainWindow&, QProgressDialog* dialog) { dialog->findChild<QPushButton*>()->click(); }},
    {"Escape in the dialog", true,
     [](MainWindow&, QProgressDialog* dialog) { QTest::keyClick(dialog, Qt::Key_Escape); }},
    {"Escape in the window", false,
     [](MainWindow& form, QProgressDialog*) { QTest::keyClick(&form, Qt::Key_Escape); }},
};

}  // namespace

TEST_F(SheetJobsWindowTest, ALargeSaveKeepsTheWindowAnswering) {
  Preview()->SetPicture(LargeSheet());
  dialogs.saveAnswer = QString::fromStdString(out.file("sheet.png"));
  QString label;
  WhenShown([&](QProgressDialog* dialog) { label = dialog->labelText(); });

  // Fires every 10 ms while the save runs; the longest gap between firings is what the window's
  // thread was kept from its events.
  QElapsedTimer clock;
  qint64 last = 0, longest = 0;
  QTimer meter;
  QObject::connect(&meter, &QTimer::timeout, [&] {
    longest = std::max(longest, clock.elapsed() - last);
    last = clock.elapsed();
  });
  clock.start();
  meter.start(10);
  Click("Button10");
  const qint64 took = clock.elapsed();
  longest = std::max(longest, took - last);
  meter.stop();

  EXPECT_TRUE(dialogs.errors.isEmpty());
  // Saving on the window's thread would stop the timer for the whole save. 250 ms leaves room for a
  // loaded test machine (two cores shared with builds and other tests), where the window's thread
  // may wait some tens of milliseconds for a core.
  EXPECT_LT(longest, 250) << "the save took " << took << " ms";
  EXPECT_GT(took, 600) << "too small a sheet to show anything";
  EXPECT_EQ(label, QStringLiteral("Saving the image..."));
  TBitmap back = LoadPictureBitmap(out.file("sheet.png"));
  EXPECT_TRUE(SamePixels(back, LargeSheet()));
}

TEST_F(SheetJobsWindowTest, ACancelledSaveKeepsTheOldFileAndTheSwitch) {
  Preview()->SetPicture(LargeSheet());
  Click("Button23");  // transparency on: a finished GIF save would turn it off
  ASSERT_TRUE(form->TransparencyFlag());
  const char* names[] = {"sheet.gif", "sheet.png", "other.png"};
  for (size_t i = 0; i < std::size(kCancelWays); ++i) {
    const CancelWay& way = kCancelWays[i];
    SCOPED_TRACE(std::string(way.name) + ", " + names[i]);
    const std::string path = out.file(names[i]);
    Spit(path, "the old file");
    const std::vector<std::string> before = Listing(out.path());
    dialogs.saveAnswer = QString::fromStdString(path);
    auto act = [&](QProgressDialog* dialog) { way.act(*form, dialog); };
    if (way.waitForDialog)
      WhenShown(act);
    else
      QTimer::singleShot(150, form.get(), [&] { act(nullptr); });
    Click("Button10");
    EXPECT_EQ(Listing(out.path()), before);
    EXPECT_TRUE(Slurp(path) == "the old file");
    EXPECT_TRUE(form->TransparencyFlag());
    EXPECT_TRUE(Preview()->Picture().Transparent());
    EXPECT_TRUE(dialogs.errors.isEmpty()) << dialogs.errors.join(" | ").toStdString();
    EXPECT_TRUE(form->isVisible());
  }
}

TEST_F(SheetJobsWindowTest, ACancelledBuildKeepsThePreviousSheet) {
  // Many more pictures than a build gets through before its dialog shows, on a fast machine too.
  ListManyPictures(800);
  Find<QAbstractButton>("FramBx")->setChecked(true);  // a frame drawn again would show on the old sheet
  const TBitmap before = Preview()->Picture();
  const QString size = form->StatusPanel(2)->text();
  for (const CancelWay& way : kCancelWays) {
    SCOPED_TRACE(way.name);
    auto act = [&](QProgressDialog* dialog) { way.act(*form, dialog); };
    if (way.waitForDialog)
      WhenShown(act);
    else
      QTimer::singleShot(150, form.get(), [&] { act(nullptr); });
    Click("Button4");
    EXPECT_TRUE(SamePixels(Preview()->Picture(), before));
    EXPECT_EQ(form->StatusPanel(2)->text(), size);
    EXPECT_TRUE(dialogs.errors.isEmpty()) << dialogs.errors.join(" | ").toStdString();
  }
}

TEST_F(SheetJobsWindowTest, ClosingTheWindowDuringABuildClosesItWithinASecond) {
  ListManyPictures(800);
  const TBitmap before = Preview()->Picture();
  QElapsedTimer sinceClose;
  WhenShown([&](QProgressDialog*) {
    sinceClose.start();
    form->close();
  });
  Click("Button4");
  EXPECT_TRUE(WaitUntil([&] { return !form->isVisible(); }, 1000));
  EXPECT_LT(sinceClose.elapsed(), 1000);
  EXPECT_TRUE(SamePixels(Preview()->Picture(), before));
  EXPECT_TRUE(dialogs.errors.isEmpty());
}

TEST_F(SheetJobsWindowTest, ClosingTheWindowDuringASaveClosesItWithinASecondAndLeavesNoFile) {
  Preview()->SetPicture(LargeSheet());
  Spit(out.file("kept.png"), "another file");
  dialogs.saveAnswer = QString::fromStdString(out.file("sheet.png"));
  QElapsedTimer sinceClose;
  WhenShown([&](QProgressDialog*) {
    sinceClose.start();
    form->close();
  });
  Click("Button10");
  EXPECT_TRUE(WaitUntil([&] { return !form->isVisible(); }, 1000));
  EXPECT_LT(sinceClose.elapsed(), 1000);
  EXPECT_EQ(Listing(out.path()), std::vector<std::string>{"kept.png"});
  EXPECT_TRUE(dialogs.errors.isEmpty());
}

TEST_F(SheetJobsWindowTest, ACancelledEmailWritesNoAttachmentAndCallsNoMailClient) {
  Preview()->SetPicture(LargeSheet());
  Find<QAbstractButton>("mailpng")->setChecked(true);
  // A mail client that would leave a mark if it were called.
  const std::string bin = out.file("bin"), mark = out.file("called");
  fs::create_directory(bin);
  Spit(bin + "/xdg-email", "#!/bin/sh\ntouch '" + mark + "'\n");
  fs::permissions(bin + "/xdg-email", fs::perms::owner_all);
  const QByteArray path = qgetenv("PATH");
  qputenv("PATH", QByteArray::fromStdString(bin) + ":" + path);
  WhenShown([](QProgressDialog* dialog) { dialog->findChild<QPushButton*>()->click(); });
  Click("Button11");
  qputenv("PATH", path);
  EXPECT_FALSE(fs::exists(prog.file("email.png")));
  EXPECT_FALSE(fs::exists(mark));
  EXPECT_TRUE(dialogs.errors.isEmpty()) << dialogs.errors.join(" | ").toStdString();
}
