// The sheet on paper in the window: "Page setup", Ctrl+P through the print preview, PDF from "Save".
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <filesystem>

#include "qt/desktop/page_painter.h"
#include "qt/fake_dialogs.h"
#include "qt/window/main_window.h"
#include "qt/window/page_setup_dialog.h"
#include "qt/window/picture_view.h"
#include "qt/window_job_fixture.h"
#include "store/ini_store.h"
#include "support/pdf_tools.h"
#include "support/test_support.h"

namespace {

#define SKIP_WITHOUT_PDF_TOOLS()                                                                             \
  do {                                                                                                       \
    const std::string missing = MissingPdfTools();                                                           \
    if (!missing.empty()) GTEST_SKIP() << "PDF tools missing (scripts/setup.sh installs them): " << missing; \
  } while (0)

class PrintTest : public TWindowJobTest {
 protected:
  // A new window on the same settings.
  void Open() { TWindowJobTest::SetUp(); }

  // Five pictures in the folder, listed and checked.
  std::vector<std::string> ListPictures() {
    std::vector<std::string> paths;
    const char* names[] = {"alpha.bmp", "beta.bmp", "gamma.bmp", "delta.bmp", "epsilon.bmp"};
    for (int i = 0; i < 5; ++i) {
      paths.push_back(pics.file(names[i]));
      RandomBitmap(40 + 10 * i, 60 - 8 * i, unsigned(i + 1)).SaveToFile(paths.back());
    }
    Find<QLineEdit>("Edit1")->setText(QString::fromStdString(pics.path()));
    Click("Button3");
    QListWidget* list = Find<QListWidget>("SelList");
    for (int r = 0; r < list->count(); ++r) list->item(r)->setCheckState(Qt::Checked);
    return paths;
  }
};

TPageSetup SmallPages() {
  TPageSetup s;
  EXPECT_TRUE(ParsePaper("A5", s.paper));
  s.landscape = true;
  s.dpi = 100;
  ParseLength("0.5in", s.margin);
  return s;
}

}  // namespace

TEST_F(PrintTest, ThePageSetupButtonFitsTheFixedWindowAndCtrlPPrints) {
  EXPECT_EQ(form->size(), QSize(649, 516));
  QWidget* button = Find("Button24");
  ASSERT_NE(button, nullptr);
  QWidget* group = Find("GroupBox3");
  EXPECT_EQ(button->parentWidget(), group);
  EXPECT_TRUE(group->rect().contains(button->geometry()));
  for (QWidget* other : group->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
    if (other != button && other->isVisible())
      EXPECT_FALSE(other->geometry().intersects(button->geometry())) << other->objectName().toStdString();
  EXPECT_EQ(button->accessibleName(), QStringLiteral("Page setup"));
  EXPECT_FALSE(button->accessibleDescription().isEmpty());

  ASSERT_NE(form->printAction, nullptr);
  EXPECT_EQ(form->printAction->shortcut(), QKeySequence(QKeySequence::Print));
  EXPECT_EQ(form->printAction->text().remove(u'&'), QStringLiteral("Print..."));
  // The sheet preview's context menu holds both, for the mouse.
  const QList<QAction*> menu = Find("Image1")->actions();
  EXPECT_TRUE(menu.contains(form->printAction));
  EXPECT_TRUE(menu.contains(form->pageSetupAction));

  // Ctrl+P with nothing checked: the error, no preview.
  form->activateWindow();
  QTest::keyClick(form.get(), Qt::Key_P, Qt::ControlModifier);
  EXPECT_EQ(dialogs.printPreviews, 0);
  ASSERT_EQ(dialogs.errors.size(), 1);
  EXPECT_EQ(dialogs.errors[0], QStringLiteral("No images to compile."));
  ListPictures();
  QTest::keyClick(form->fileList, Qt::Key_P, Qt::ControlModifier);
  EXPECT_EQ(dialogs.printPreviews, 1);
}

TEST_F(PrintTest, PageSetupIsAskedForAndKeptInTheSettings) {
  Click("Button24");
  ASSERT_EQ(dialogs.pageSetupsShown.size(), 1u);
  EXPECT_EQ(dialogs.pageSetupsShown[0].paper.name, "A4");
  EXPECT_EQ(dialogs.pageSetupsShown[0].dpi, 300);

  dialogs.pageSetupAnswer = SmallPages();
  form->pageSetupAction->trigger();
  EXPECT_EQ(form->PageSetup().paper.name, "A5");
  EXPECT_TRUE(form->PageSetup().landscape);
  EXPECT_EQ(form->PageSetup().dpi, 100);
  // Cancelled: nothing changes.
  dialogs.pageSetupAnswer.reset();
  Click("Button24");
  EXPECT_EQ(dialogs.pageSetupsShown.back().paper.name, "A5");
  EXPECT_EQ(form->PageSetup().dpi, 100);

  form->close();
  TIniFile ini(prog.file("zemplo.ini"));
  EXPECT_EQ(ini.ReadString("Page", "Paper", ""), "A5");
  EXPECT_EQ(ini.ReadString("Page", "Landscape", ""), "1");
  EXPECT_EQ(ini.ReadString("Page", "Margin", ""), "12.7mm");
  EXPECT_EQ(ini.ReadString("Page", "Dpi", ""), "100");
  Open();
  EXPECT_EQ(form->PageSetup().paper.name, "A5");
  EXPECT_TRUE(form->PageSetup().landscape);
  EXPECT_NEAR(form->PageSetup().margin, 36, 1e-9);
  EXPECT_EQ(form->PageSetup().dpi, 100);

  // A paper or margin the setup cannot read falls back to its default.
  form->close();
  ini.WriteString("Page", "Paper", "A7");
  ini.WriteString("Page", "Margin", "lots");
  Open();
  EXPECT_EQ(form->PageSetup().paper.name, "A4");
  EXPECT_NEAR(form->PageSetup().margin, 10 * 72 / 25.4, 1e-9);
}

TEST_F(PrintTest, TheDialogShowsTheSetupAndGivesBackWhatIsChosen) {
  TPageSetup start = SmallPages();
  start.header = "kept";
  PageSetupDialog dialog(nullptr, start);
  EXPECT_EQ(dialog.paperCombo->currentText(), QStringLiteral("A5"));
  EXPECT_FALSE(dialog.widthSpin->isEnabled());
  EXPECT_NEAR(dialog.widthSpin->value(), 148, 0.05);
  EXPECT_TRUE(dialog.landscapeRadio->isChecked());
  EXPECT_NEAR(dialog.marginSpin->value(), 12.7, 0.05);
  EXPECT_EQ(dialog.dpiSpin->value(), 100);

  dialog.paperCombo->setCurrentText(QStringLiteral("Custom"));
  EXPECT_TRUE(dialog.widthSpin->isEnabled());
  dialog.widthSpin->setValue(100);
  dialog.heightSpin->setValue(150);
  dialog.portraitRadio->setChecked(true);
  dialog.marginSpin->setValue(5);
  dialog.dpiSpin->setValue(600);
  TPageSetup got = dialog.Setup();
  EXPECT_NEAR(got.paper.width, 100 * 72 / 25.4, 0.01);
  EXPECT_NEAR(got.paper.height, 150 * 72 / 25.4, 0.01);
  EXPECT_FALSE(got.landscape);
  EXPECT_NEAR(got.margin, 5 * 72 / 25.4, 0.01);
  EXPECT_EQ(got.dpi, 600);
  EXPECT_EQ(got.header, "kept");
  TPaper back;
  EXPECT_TRUE(ParsePaper(got.paper.name, back)) << got.paper.name;

  // Margins that leave nothing to print on are refused in the dialog.
  dialog.marginSpin->setValue(50);
  dialog.accept();
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
  EXPECT_FALSE(dialog.problemLabel->text().isEmpty());
  dialog.marginSpin->setValue(20);
  dialog.accept();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST_F(PrintTest, PrintingToAPdfFileGivesThePagesOfMake) {
  SKIP_WITHOUT_PDF_TOOLS();
  ListPictures();
  Find<QSpinBox>("ColSpin")->setValue(2);
  Click("AddBx");
  Click("filbtn");
  dialogs.pageSetupAnswer = SmallPages();
  Click("Button24");

  const std::string printed = out.file("printed.pdf");
  dialogs.printToFile = QString::fromStdString(printed);
  form->printAction->trigger();
  ASSERT_TRUE(dialogs.errors.isEmpty()) << dialogs.errors.join(" ").toStdString();
  ASSERT_TRUE(std::filesystem::exists(printed));

  // The same document from the command line: the window's starting options, framed and raised.
  const std::string made = out.file("made.pdf");
  std::vector<std::string> args = {
      "make",      "-o",       made,      "--page", "A5",        "--landscape",
      "--margin",  "0.5in",    "--dpi",   "100",    "--columns", "2",
      "--caption", "filename", "--frame", "raised", "--header",  FolderHeader(pics.path())};
  args.push_back(pics.path());  // the folder, listed in the window's order
  const TRun r = RunZemplo(args);
  ASSERT_EQ(r.code, 0) << r.err;

  EXPECT_EQ(QpdfProblems(printed), "");
  EXPECT_EQ(QpdfProblems(made), "");
  const std::vector<TPdfPageSize> sizes = PdfPageSizes(printed);
  const std::vector<TPdfPageSize> madeSizes = PdfPageSizes(made);
  ASSERT_EQ(sizes.size(), madeSizes.size());
  ASSERT_EQ(sizes.size(), 3u);  // 2 columns, one row of 363-pixel cells: 2 pictures a page
  for (size_t i = 0; i < sizes.size(); ++i) {
    EXPECT_NEAR(sizes[i].width, madeSizes[i].width, 0.5);
    EXPECT_NEAR(sizes[i].height, madeSizes[i].height, 0.5);
    EXPECT_GT(sizes[i].width, sizes[i].height);
  }
  EXPECT_EQ(PdfText(printed), PdfText(made));
  EXPECT_NE(PdfText(printed).find("epsilon.bmp"), std::string::npos);
  for (int p = 1; p <= int(sizes.size()); ++p) {
    SCOPED_TRACE(p);
    const TBitmap a = RenderPdfPage(printed, p, 100, out.path());
    const TBitmap b = RenderPdfPage(made, p, 100, out.path());
    ASSERT_EQ(a.Width(), b.Width());
    ASSERT_EQ(a.Height(), b.Height());
    EXPECT_LE(Distance(a, 0, 0, b, 0, 0, a.Width(), a.Height()).largest, 2);
  }
}

TEST_F(PrintTest, SaveOffersPdfAndWritesThePages) {
  ListPictures();
  Click("Button4");
  ASSERT_TRUE(form->sheetPreview->HasPicture());
  const std::string pdf = out.file("sheet.pdf");
  dialogs.saveAnswer = QString::fromStdString(pdf);
  Click("Button10");
  ASSERT_TRUE(dialogs.errors.isEmpty()) << dialogs.errors.join(" ").toStdString();
  ASSERT_EQ(dialogs.saveSpecs.size(), 1u);
  EXPECT_TRUE(dialogs.saveSpecs[0].filters.contains(QStringLiteral("PDF pages (*.pdf)")));
  EXPECT_EQ(Slurp(pdf).substr(0, 5), "%PDF-");
  if (MissingPdfTools().empty()) {
    EXPECT_EQ(PdfPageSizes(pdf).size(), 1u);
    EXPECT_EQ(QpdfProblems(pdf), "");
  }

  // Pages that cannot hold a cell: the error, and the file that was there stays.
  TPageSetup tiny;
  ASSERT_TRUE(ParsePaper("30x30mm", tiny.paper));
  dialogs.pageSetupAnswer = tiny;
  Click("Button24");
  const std::string before = Slurp(pdf);
  Click("Button10");
  ASSERT_EQ(dialogs.errors.size(), 1);
  EXPECT_TRUE(dialogs.errors[0].contains(QStringLiteral("has no room for a cell")))
      << dialogs.errors[0].toStdString();
  EXPECT_EQ(Slurp(pdf), before);
}

TEST(QtPages, ThePrintersPageGivesBackThePaperExactly) {
  // A printer's page is read back into the setup, which lays the pages out again: a paper off by a
  // fraction of a point moves the page number and the centred cells.
  for (const char* name : {"A4", "A5", "Letter", "Tabloid", "100x150mm", "4x6in", "297x210mm"}) {
    for (bool landscape : {false, true}) {
      SCOPED_TRACE(testing::Message() << name << (landscape ? " landscape" : ""));
      TPageSetup setup;
      ASSERT_TRUE(ParsePaper(name, setup.paper));
      setup.landscape = landscape;
      const TPageLayout layout = LayoutPages(setup, 3, 200, 10, 34);
      const TPageSetup back = SetupForPage(setup, QtPageLayout(layout, setup.paper));
      EXPECT_NEAR(back.paper.width, std::min(setup.paper.width, setup.paper.height), 1e-6);
      EXPECT_NEAR(back.paper.height, std::max(setup.paper.width, setup.paper.height), 1e-6);
      EXPECT_EQ(back.landscape, landscape);
      const TPageLayout again = LayoutPages(back, 3, 200, 10, 34);
      EXPECT_EQ(again.width, layout.width);
      EXPECT_EQ(again.height, layout.height);
      EXPECT_EQ(again.gridLeft, layout.gridLeft);
      EXPECT_EQ(again.cell, layout.cell);
    }
  }
}
