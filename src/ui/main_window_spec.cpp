// "Save spec" and "Load spec": the current job to a .spec file and back.
#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <optional>

#include "store/spec_file.h"
#include "ui/color_combo.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"

namespace {

// Both dialogs open in the bitmap folder; a typed name of a job that does not exist yet is taken
// too (loading it applies every default).
TFileDialogSpec SpecDialog(const QString& folderText) {
  TFileDialogSpec spec;
  spec.filters = {QStringLiteral("Image spec file (*.spec)")};
  spec.defaultSuffix = QStringLiteral("spec");
  spec.folder = folderText;
  spec.mayNotExist = true;
  return spec;
}

}  // namespace

TSpecJob TForm1::CurrentSpecJob() const {
  TSpecJob job;
  job.folder = FolderText();
  job.entries = list_.Texts();
  job.columns = ColSpin->value();
  job.size = sizespin->value();
  job.color = ColorBx->Value();
  job.bitmap = Edit3->text().toStdString();
  job.useColor = ColBtn->isChecked();
  return job;
}

// The selected file path and the small preview stay as they are.
void TForm1::ApplySpecJob(const TSpecJob& job) {
  Edit1->setText(QString::fromStdString(job.folder));
  list_.Replace(job.entries);
  ShowList();
  ColSpin->setValue(job.columns);
  sizespin->setValue(job.size);
  ColorBx->SetValue(job.color);
  Edit3->setText(QString::fromStdString(job.bitmap));
  (job.useColor ? ColBtn : BitBtn)->setChecked(true);
  {
    QSignalBlocker quiet(CheckBox1);  // the entries keep their (cleared) marks
    CheckBox1->setChecked(false);
  }
  RefreshCount();
}

void TForm1::Button19Click() {
  std::optional<QString> path = Dialogs().SaveFile(this, SpecDialog(Edit1->text()));
  if (!path) return;
  SaveSpecFile(path->toStdString(), CurrentSpecJob());
}

void TForm1::Button20Click() {
  std::optional<QString> path = Dialogs().OpenFile(this, SpecDialog(Edit1->text()));
  if (!path) return;
  ApplySpecJob(LoadSpecFile(path->toStdString()));
}
