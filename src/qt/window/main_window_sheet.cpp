// The main window's sheet handlers: "Make image", "Save" of the sheet and "Transparency".
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "list/image_list.h"
#include "output/save_composite.h"
#include "sheet/composite.h"
#include "qt/window/color_combo.h"
#include "qt/window/dialogs.h"
#include "qt/window/main_window.h"
#include "qt/window/picture_view.h"
#include "qt/window/sheet_job.h"

namespace {

// The preview control's own size in the window's layout: a composite frame asked for with no sheet
// yet is drawn on a white picture of this size.
constexpr int kPreviewSide = 212;

}  // namespace

void AlertBeep(int kind) {
  // Every alert kind sounds the same here: the desktop offers one beep.
  (void)kind;
  QApplication::beep();
}

TSheetOptions MainWindow::SheetOptions() const {
  TSheetOptions o;
  o.useColor = colorBackgroundRadio->isChecked();
  o.backgroundPicture = backgroundPictureEdit->text().toStdString();
  o.numberImages = numberCheckBox->isChecked();
  o.titleImages = titleImagesCheckBox->isChecked();
  o.captionIsTitle = titleRadio->isChecked();
  o.resample = resampleCheckBox->isChecked();
  o.sharpen = sharpenCheckBox->isChecked();
  o.frameImages = frameImagesCheckBox->isChecked();
  o.frameStyle = raisedRadio->isChecked()  ? TFrameStyle::Raised
                 : loweredRadio->isChecked()  ? TFrameStyle::Lowered
                 : plainRadio->isChecked() ? TFrameStyle::Plain
                                           : TFrameStyle::None;
  o.frameColor = frameColorCombo->Value();
  o.font = sheet_font_;
  // Photographs go in upright; filling the cells is the command line's choice only.
  o.anyPictureType = allPicturesCheckBox->isChecked();
  o.exact = fullSizePhotosCheckBox->isChecked();
  return o;
}

void MainWindow::makeImage() {
  std::vector<std::string> paths;
  for (const TImageEntry& e : list_.Entries())
    if (e.checked) paths.push_back(EntryPath(FolderText(), e.text));

  // Whatever happens, the selected file is forgotten: the preview no longer shows it.
  struct ForgetSelection {
    TSelectionState& s;
    ~ForgetSelection() { s.OnMakeImage(); }
  } forget{selection_};

  if (!paths.empty()) {
    // Long builds show how far they are, and can be cancelled; the previous sheet stays until the new
    // one is whole.
    TSheetJob job(this, QStringLiteral("Making the image..."), int(paths.size()), [](int done, int total) {
      return QStringLiteral("Making the image: %1 of %2 images done").arg(done).arg(total);
    });
    TSheetHooks hooks;
    // Read on the build's thread: nothing changes the title file while the job holds the window.
    const TTitleFile* titles = title_file_.get();
    hooks.title = [titles](const std::string& name) { return titles->Title(name); };
    hooks.alert = [](int kind) {
      QMetaObject::invokeMethod(qApp, [kind] { AlertBeep(kind); }, Qt::QueuedConnection);
    };
    hooks.progress = [&job](int done, int total) { job.Progress(done, total); };
    hooks.cancel = &job.CancelFlag();
    // Every control read here, on the window's thread; the spin values limited to their ranges,
    // whatever is still being typed.
    const int columns = columnsSpin->value(), size = sizeSpin->value();
    const TColor background = backgroundColorCombo->Value();
    const TSheetOptions options = SheetOptions();
    const bool frame = frameSheetCheckBox->isChecked();
    // The preview's scaled copy is made by the job too: for a sheet of thousands of pictures it
    // takes the window's thread far longer than a repaint.
    const TPictureView::TFit fit = sheetPreview->Fit();
    TBitmap sheet;
    QImage shown;
    job.Run([&] {
      sheet = BuildComposite(paths, columns, size, background, options, hooks);
      if (frame) FrameComposite(sheet);
      CheckCancel(&job.CancelFlag());
      shown = TPictureView::ShownImage(sheet, fit.For(sheet.Width(), sheet.Height()).size());
    });
    // A cancel that came as the work ended still keeps the previous sheet.
    CheckCancel(&job.CancelFlag());
    // Arrives opaque, whatever the transparency switch says.
    sheetPreview->SetPicture(std::move(sheet), std::move(shown));
    return;
  }

  if (frameSheetCheckBox->isChecked()) {
    if (!sheetPreview->HasPicture()) sheetPreview->SetPicture(TBitmap(kPreviewSide, kPreviewSide));
    FrameComposite(sheetPreview->Picture());
    sheetPreview->PictureChanged();
  }
}

void MainWindow::saveSheet() {
  if (!sheetPreview->HasPicture()) return;
  TFileDialogSpec spec;
  spec.title = QStringLiteral("Save as:");
  spec.filters = QStringList{QStringLiteral("Windows Bitmap (*.bmp)"), QStringLiteral("JPEG Image (*.jpg)"),
                             QStringLiteral("PNG Image (*.png)"), QStringLiteral("GIF Image (*.gif)"),
                             QStringLiteral("All formats(*.bmp,*.jpg,*.png,*.gif) (*.bmp *.jpg *.png *.gif)"),
                             QStringLiteral("PDF pages (*.pdf)")};
  spec.filterIndex = 4;
  spec.defaultSuffix = QStringLiteral("jpg");
  std::optional<QString> path = Dialogs().SaveFile(this, spec);
  if (!path) return;
  if (ExtensionKey(path->toStdString()) == ".pdf") return WritePdf(path->toStdString());
  WriteSheet(path->toStdString());
}

void MainWindow::WriteSheet(const std::string& path) {
  TBitmap& picture = sheetPreview->Picture();
  const bool flag = transparency_, pictureTransparent = picture.Transparent();
  const TColor background = ColorToRGB(backgroundColorCombo->Value());  // system colours resolved here
  TSaveResult result;
  // The picture is only read meanwhile: nothing in the window changes it while the job runs.
  TSheetJob job(this, QStringLiteral("Saving the image..."));
  job.Run([&] {
    result = SaveComposite(path, picture, flag, pictureTransparent, background, &job.CancelFlag());
  });
  // Nothing written must not pass for a save.
  if (result.written == TSaveFormat::None) throw Exception(UnsavableNameMessage(path));
  if (result.transparencyOff) {
    transparency_ = false;
    transparencyButton->setChecked(false);
    picture.SetTransparent(false);
    sheetPreview->PictureChanged();
    update();
  }
}

void MainWindow::toggleTransparency() {
  transparency_ = !transparency_;
  transparencyButton->setChecked(transparency_);
  if (sheetPreview->HasPicture()) {
    sheetPreview->Picture().SetTransparent(transparency_);
    sheetPreview->PictureChanged();
  }
  update();
}
