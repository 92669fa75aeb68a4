// The main window's part of the settings file: the nine options into the controls and back.
#include <QCheckBox>
#include <QLineEdit>
#include <QSpinBox>

#include "store/settings.h"
#include "ui/color_combo.h"
#include "ui/main_window.h"

// In the order of the keys. Each control runs its own rule as it changes: the folder text enables
// "Open folder" and "Drop box", "Frame images" the frame styles, "Use skin" switches the skin.
void TForm1::ApplySettings(const TSettings& s) {
  Edit1->setText(QString::fromStdString(s.folder));
  ColSpin->setValue(s.columns);
  sizespin->setValue(s.size);
  ColorBx->SetValue(s.color);
  chkbx->setChecked(s.chkUpdate);
  Edit3->setText(QString::fromStdString(s.backBit));
  ImgFramBx->setChecked(s.frame);
  FramColor->SetValue(s.frameCol);
  useskin->setChecked(s.skins);
}

TSettings TForm1::CurrentSettings() const {
  TSettings s;
  s.folder = Edit1->text().toStdString();
  s.columns = ColSpin->value();
  s.size = sizespin->value();
  s.color = ColorBx->Value();
  s.chkUpdate = chkbx->isChecked();
  s.backBit = Edit3->text().toStdString();
  s.frame = ImgFramBx->isChecked();
  s.frameCol = FramColor->Value();
  s.skins = useskin->isChecked();
  return s;
}
