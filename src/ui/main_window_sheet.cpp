// The main window's sheet handlers: "Make image", "Save" of the sheet and "Transparency".
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLineEdit>
#include <QProgressDialog>
#include <QRadioButton>
#include <QSpinBox>

#include "list/image_list.h"
#include "output/save_composite.h"
#include "sheet/composite.h"
#include "ui/color_combo.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"
#include "ui/picture_view.h"

namespace {

// The preview control's own size in the window's layout: a composite frame asked for with no sheet
// yet is drawn on a white picture of this size.
constexpr int kPreviewSide = 212;
// Builds shorter than this show no progress window.
constexpr int kProgressDelayMs = 500;

}  // namespace

void BeginBusyCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }

void EndBusyCursor() { QGuiApplication::restoreOverrideCursor(); }

void AlertBeep(int kind) {
  // Every alert kind sounds the same here: the desktop offers one beep.
  (void)kind;
  QApplication::beep();
}

TSheetOptions TForm1::SheetOptions() const {
  TSheetOptions o;
  o.useColor = ColBtn->isChecked();
  o.backgroundPicture = Edit3->text().toStdString();
  o.numberImages = numBx->isChecked();
  o.titleImages = AddBx->isChecked();
  o.captionIsTitle = titbtn->isChecked();
  o.resample = resampbx->isChecked();
  o.sharpen = sharpbx->isChecked();
  o.frameImages = ImgFramBx->isChecked();
  o.frameStyle = FrameRaise->isChecked()  ? TFrameStyle::Raised
                 : FrameLow->isChecked()  ? TFrameStyle::Lowered
                 : FramePlain->isChecked() ? TFrameStyle::Plain
                                           : TFrameStyle::None;
  o.frameColor = FramColor->Value();
  o.font = sheet_font_;
  return o;
}

void TForm1::Button4Click() {
  std::vector<std::string> paths;
  for (const TImageEntry& e : list_.Entries())
    if (e.checked) paths.push_back(EntryPath(FolderText(), e.text));

  // Whatever happens, the selected file is forgotten: the preview no longer shows it.
  struct ForgetSelection {
    TSelectionState& s;
    ~ForgetSelection() { s.OnMakeImage(); }
  } forget{selection_};

  if (!paths.empty()) {
    TSheetHooks hooks;
    hooks.title = [this](const std::string& name) { return title_file_->Title(name); };
    hooks.alert = AlertBeep;
    hooks.beginBusy = BeginBusyCursor;
    hooks.endBusy = EndBusyCursor;

    // Long builds show how far they are, in a window that keeps the inputs from changing.
    QProgressDialog progress(QStringLiteral("Making the image..."), QString(), 0, int(paths.size()), this);
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(kProgressDelayMs);
    progress.setAutoClose(false);
    progress.setValue(0);
    hooks.progress = [&progress](int done, int total) {
      progress.setLabelText(QStringLiteral("Making the image: %1 of %2 images done").arg(done).arg(total));
      progress.setValue(done);
      QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    };
    TBitmap sheet = BuildComposite(paths, ColSpin->value(), sizespin->value(), ColorBx->Value(), SheetOptions(),
                                   hooks);
    progress.reset();
    Image1->SetPicture(std::move(sheet));  // arrives opaque, whatever the transparency switch says
  }

  if (FramBx->isChecked()) {
    if (!Image1->HasPicture()) Image1->SetPicture(TBitmap(kPreviewSide, kPreviewSide));
    FrameComposite(Image1->Picture());
    Image1->PictureChanged();
  }
}

void TForm1::Button10Click() {
  if (!Image1->HasPicture()) return;
  TFileDialogSpec spec;
  spec.title = QStringLiteral("Save as:");
  spec.filters = QStringList{QStringLiteral("Windows Bitmap (*.bmp)"), QStringLiteral("JPEG Image (*.jpg)"),
                             QStringLiteral("PNG Image (*.png)"), QStringLiteral("GIF Image (*.gif)"),
                             QStringLiteral("All formats(*.bmp,*.jpg,*.png,*.gif) (*.bmp *.jpg *.png *.gif)")};
  spec.filterIndex = 4;
  spec.defaultSuffix = QStringLiteral("jpg");
  std::optional<QString> path = Dialogs().SaveFile(this, spec);
  if (!path) return;
  SaveSheet(path->toStdString());
}

void TForm1::SaveSheet(const std::string& path) {
  TBitmap& picture = Image1->Picture();
  TSaveResult result = SaveComposite(path, picture, transparency_, picture.Transparent(), ColorBx->Value());
  if (result.transparencyOff) {
    transparency_ = false;
    picture.SetTransparent(false);
    Image1->PictureChanged();
    update();
  }
}

void TForm1::Button23Click() {
  transparency_ = !transparency_;
  if (Image1->HasPicture()) {
    Image1->Picture().SetTransparent(transparency_);
    Image1->PictureChanged();
  }
  update();
}
