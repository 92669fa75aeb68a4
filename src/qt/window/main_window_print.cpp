// The sheet on paper: "Page setup", "Print..." (Ctrl+P) through the print preview and the system's
// print dialog, and PDF files from "Save". The pages are built and painted by a job, off the window's
// thread; the dialogs stay on it.
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QPaintEngine>
#include <QPainter>
#include <QPrinter>
#include <QPushButton>
#include <memory>

#include "qt/desktop/page_painter.h"
#include "qt/window/app.h"
#include "qt/window/color_combo.h"
#include "qt/window/dialogs.h"
#include "qt/window/main_window.h"
#include "qt/window/picture_view.h"
#include "qt/window/sheet_job.h"

namespace {

// The hooks of a document built by job.
TSheetHooks JobHooks(TSheetJob& job, const TTitleFile* titles) {
  TSheetHooks hooks;
  // Read on the job's threads: nothing changes the title file while the job holds the window.
  hooks.title = [titles](const std::string& name) { return titles->Title(name); };
  hooks.alert = [](int kind) {
    QMetaObject::invokeMethod(qApp, [kind] { AlertBeep(kind); }, Qt::QueuedConnection);
  };
  hooks.progress = [&job](int done, int total) { job.Progress(done, total); };
  hooks.cancel = &job.CancelFlag();
  return hooks;
}

// A job's dialog: label, and label with the pictures done.
std::unique_ptr<TSheetJob> PagesJob(QWidget* owner, const QString& label, int total) {
  return std::make_unique<TSheetJob>(owner, label + QStringLiteral("..."), total, [label](int done, int all) {
    return QStringLiteral("%1: %2 of %3 images done").arg(label).arg(done).arg(all);
  });
}

// Whether printer writes a PDF file of Qt's making: not the pictures of a print preview (whose
// engine stands in for the printer's while it draws), nor a system printer's job.
bool PrintsToPdfFile(QPrinter& printer) {
  return printer.outputFormat() == QPrinter::PdfFormat && !printer.outputFileName().isEmpty() &&
         printer.paintEngine() && printer.paintEngine()->type() == QPaintEngine::Pdf;
}

}  // namespace

void MainWindow::CreatePrintActions() {
  printAction = new QAction(QStringLiteral("&Print..."), this);
  printAction->setObjectName(QStringLiteral("printAction"));
  printAction->setShortcut(QKeySequence::Print);
  printAction->setStatusTip(QStringLiteral("Print the checked images on pages (Ctrl+P)"));
  pageSetupAction = new QAction(QStringLiteral("Page &setup..."), this);
  pageSetupAction->setObjectName(QStringLiteral("pageSetupAction"));
  pageSetupAction->setStatusTip(pageSetupButton->statusTip());
  // The shortcut works wherever the focus is in the window.
  addAction(printAction);
  sheetPreview->addAction(pageSetupAction);
  sheetPreview->addAction(printAction);
  sheetPreview->setContextMenuPolicy(Qt::ActionsContextMenu);
  connect(printAction, &QAction::triggered, this, Guarded(this, [this] { printSheet(); }));
  connect(pageSetupAction, &QAction::triggered, this, Guarded(this, [this] { pageSetup(); }));
  connect(pageSetupButton, &QPushButton::clicked, this, Guarded(this, [this] { pageSetup(); }));
}

void MainWindow::pageSetup() {
  TPageSetup setup = page_setup_;
  if (Dialogs().PageSetup(this, setup)) page_setup_ = setup;
}

TPageJob MainWindow::PageJob() const {
  TPageJob job;
  for (const TImageEntry& e : list_.Entries())
    if (e.checked) job.paths.push_back(EntryPath(FolderText(), e.text));
  job.setup = page_setup_;
  job.setup.header = FolderHeader(FolderText());
  job.columns = columnsSpin->value();
  job.size = sizeSpin->value();
  job.background = backgroundColorCombo->Value();
  job.options = SheetOptions();
  return job;
}

void MainWindow::WritePdf(const std::string& path) {
  const TPageJob job = PageJob();
  if (job.paths.empty()) throw Exception("No images to compile");
  const auto sheetJob = PagesJob(this, QStringLiteral("Saving the pages"), int(job.paths.size()));
  const TSheetHooks hooks = JobHooks(*sheetJob, title_file_.get());
  sheetJob->Run([&] { WriteSheetPdf(path, job, hooks); });
}

void MainWindow::PrintPages(QPrinter& printer) {
  TPageJob job = PageJob();
  if (job.paths.empty()) return;
  // The paper and orientation are the printer's, as its dialog left them; the rest is the setup's.
  job.setup = SetupForPage(job.setup, printer.pageLayout());
  const TPageLayout layout = LayoutJob(job);
  printer.setFullPage(true);
  printer.setResolution(layout.dpi);
  // The print preview, when the pages are painted for it or from it, is the window held meanwhile.
  QWidget* owner = QApplication::activeModalWidget();
  const auto sheetJob = PagesJob(owner ? owner : this, QStringLiteral("Printing"), int(job.paths.size()));
  const TSheetHooks hooks = JobHooks(*sheetJob, title_file_.get());
  const bool toFile = PrintsToPdfFile(printer);
  if (toFile && printer.colorMode() == QPrinter::Color) {
    // The file "Save" would write, on the printer's paper: its pictures at the sheet's
    // JPEG quality, and a cancelled or failed print leaves the file that was there.
    const std::string path = printer.outputFileName().toStdString();
    sheetJob->Run([&] { WriteSheetPdf(path, job, hooks); });
    return;
  }
  try {
    sheetJob->Run([&] {
      QPainter painter;
      if (!painter.begin(&printer)) throw Exception("The printer cannot be used");
      try {
        PaintSheetPages(printer, painter, job, layout, hooks);
      } catch (...) {
        painter.end();
        throw;
      }
      painter.end();
    });
  } catch (...) {
    // Qt's PDF engine cannot abort: the pages painted so far would pass for the document.
    if (toFile) QFile::remove(printer.outputFileName());
    throw;
  }
}

void MainWindow::printSheet() {
  TPageJob job = PageJob();
  if (job.paths.empty()) throw Exception("No images to compile");
  // A setup that cannot hold the sheet is said before the preview opens.
  const TPageLayout layout = LayoutJob(job);
  QPrinter printer(QPrinter::HighResolution);
  printer.setDocName(QString::fromStdString(job.setup.header));
  printer.setFullPage(true);
  printer.setPageLayout(QtPageLayout(layout, job.setup.paper));
  Dialogs().PrintPreview(this, printer, [this](QPrinter* p) { RunGuarded(this, [&] { PrintPages(*p); }); });
}
