// The main window's part of the settings file: the nine options, the source types and the page
// setup into the controls and back.
#include <QCheckBox>
#include <QLineEdit>

#include "store/settings.h"
#include "qt/window/color_combo.h"
#include "qt/window/main_window.h"

// In the order of the keys. Each control runs its own rule as it changes: the folder text enables
// "Open folder" and "Drop box", "Frame images" the frame styles, "Use skin" switches the skin.
void MainWindow::ApplySettings(const TSettings& s) {
  folderEdit->setText(QString::fromStdString(s.folder));
  columnsSpin->setValue(s.columns);
  sizeSpin->setValue(s.size);
  backgroundColorCombo->SetValue(s.color);
  updateCheckBox->setChecked(s.chkUpdate);
  backgroundPictureEdit->setText(QString::fromStdString(s.backBit));
  frameImagesCheckBox->setChecked(s.frame);
  frameColorCombo->SetValue(s.frameCol);
  useSkinCheckBox->setChecked(s.skins);
  allPicturesCheckBox->setChecked(s.allPictures);
  fullSizePhotosCheckBox->setChecked(s.fullSizePhotos);
  // A paper or margin the page setup cannot read keeps its default.
  page_setup_ = TPageSetup();
  ParsePaper(s.paper, page_setup_.paper);
  ParseLength(s.margin, page_setup_.margin);
  page_setup_.landscape = s.landscape;
  page_setup_.dpi = s.dpi;
}

TSettings MainWindow::CurrentSettings() const {
  TSettings s;
  s.folder = folderEdit->text().toStdString();
  // As the boxes report them: a number still being typed is kept as typed (the next start limits it).
  s.columns = columnsSpin->Value();
  s.size = sizeSpin->Value();
  s.color = backgroundColorCombo->Value();
  s.chkUpdate = updateCheckBox->isChecked();
  s.backBit = backgroundPictureEdit->text().toStdString();
  s.frame = frameImagesCheckBox->isChecked();
  s.frameCol = frameColorCombo->Value();
  s.skins = useSkinCheckBox->isChecked();
  s.allPictures = allPicturesCheckBox->isChecked();
  s.fullSizePhotos = fullSizePhotosCheckBox->isChecked();
  s.paper = page_setup_.paper.name;
  s.landscape = page_setup_.landscape;
  s.margin = MillimetreText(page_setup_.margin);
  s.dpi = page_setup_.dpi;
  return s;
}
