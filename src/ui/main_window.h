#pragma once
// The main window: every control of the program's frame, the enabling rules between them, the
// status bar with its hint line, and the handlers of the image list and the titles.
#include <QMainWindow>
#include <memory>
#include <string>

#include "core/raster.h"
#include "list/image_list.h"
#include "list/title_file.h"
#include "sheet/composite.h"

class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QStatusBar;
class TColorComboBox;
class TForm2;
class TPictureView;
struct TSettings;
struct TSpecJob;

// What the enabling rules read.
struct TEnableState {
  bool colorChecked = true;     // "Color" background (ColBtn)
  bool graphicChecked = false;  // "Graphic" background (BitBtn)
  bool titleImages = false;     // "Title images" (AddBx)
  bool frameImages = false;     // "Frame images" (ImgFramBx)
  bool plainChecked = false;    // "Plain" frame style (FramePlain)
  bool folderTextEmpty = true;  // Edit1
};

// Enabled state of every control the rules govern.
struct TEnableFlags {
  bool ColorBx, Button17, Edit3;
  bool titbtn, filbtn;
  bool FrameRaise, FrameLow, FramePlain, FramColor;
  bool Button12, Button2;
};

TEnableFlags EnablingRules(const TEnableState& s);

// Switches the program's skin: on, the Fusion style with the program's own palette; off, the style
// and palette the desktop gave the application. The desktop's look is taken at the first call.
void ApplySkin(bool on);

// The hourglass over all of the program's windows while a sheet is built, and back.
void BeginBusyCursor();
void EndBusyCursor();
// The system alert sound; kind picks the sound where the desktop has several.
void AlertBeep(int kind);

class TForm1 : public QMainWindow {
  Q_OBJECT

 public:
  // programFolder: where the title file lives; empty for the program's own folder.
  explicit TForm1(const std::string& programFolder = std::string());
  ~TForm1() override;

  // The drop box shown and hidden by "Drop box".
  void SetDropBox(TForm2* dropBox) { drop_box_ = dropBox; }

  // Status bar panels 0 to 2.
  QLabel* StatusPanel(int index) const { return panels_[index]; }
  // Font of the numbers and captions drawn on the sheet (chosen with "Set font").
  const TFont& SheetFont() const { return sheet_font_; }
  const std::string& SelectedFilePath() const { return selection_.selectedFilePath; }
  bool PreviewMark() const { return selection_.previewMark; }
  const std::string& ProgramFolder() const { return program_folder_; }
  // The image list as the window holds it; the list box mirrors it.
  const TImageList& ImageList() const { return list_; }
  // The preview's transparency switch ("Transparency").
  bool TransparencyFlag() const { return transparency_; }
  // Every option of the output group, as the sheet builder takes them.
  TSheetOptions SheetOptions() const;
  // Writes the preview's picture to path in the format of its extension.
  void SaveSheet(const std::string& path);

  // Controls, named as in the window layout.
  QGroupBox* GroupBox1;
  QListWidget* SelList;
  QPushButton *Button14, *Button15, *Button22, *Button21, *Button3;
  QCheckBox* CheckBox1;
  QLineEdit* Edit2;
  QPushButton *Button7, *Button16, *Button8, *Button9;
  QFrame* Panel1;
  TPictureView* Image2;

  QGroupBox* GroupBox2;
  QPushButton *Button1, *Button2, *Button19, *Button20, *Button12;
  QLineEdit* Edit1;

  QGroupBox *GroupBox3, *GroupBox4, *GroupBox5;
  QCheckBox* ImgFramBx;
  QRadioButton *FrameRaise, *FrameLow, *FramePlain;
  TColorComboBox* FramColor;
  QCheckBox *sharpbx, *numBx, *resampbx, *AddBx;
  QRadioButton *titbtn, *filbtn;
  QCheckBox* FramBx;
  QLabel *Label1, *Label2;
  QSpinBox *ColSpin, *sizespin;
  TColorComboBox* ColorBx;
  QRadioButton *ColBtn, *BitBtn;
  QPushButton* Button17;
  QLineEdit* Edit3;
  QPushButton *Button4, *Button5, *Button6, *Button10, *Button11;
  QCheckBox* mailpng;
  QPushButton* Button13;

  QFrame* Panel2;
  TPictureView* Image1;
  QPushButton* Button23;
  QCheckBox *useskin, *chkbx;
  QPushButton* Button18;
  QLabel* logo;
  QStatusBar* statbar;

 protected:
  bool event(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  void CreateControls();
  void ConnectHandlers();
  void FormCreate();
  // Settings file and update check: filled in by their own features.
  void LoadSettings();
  void SaveSettings();
  void CheckForUpdateAtStart();

  void ApplyEnablingRules();
  void ShowImageSize();

  // Image list and titles.
  std::string FolderText() const;
  // Brings the list box in line with list_.
  void ShowList();
  void RefreshCount();
  void Button1Click();
  void Button2Click();
  void Button3Click();
  void SelListClick();
  void SelListClickCheck();
  void SelListKeyDown(int key);
  void CheckBox1Click();
  void Button22Click();
  void Button21Click();
  void Button14Click();
  void Button15Click();
  void Button16Click();
  void Image2DblClick();
  void Button7Click();

  // The sheet.
  void Button4Click();
  void Button10Click();
  void Button23Click();

  // Settings file, image specification files and the quarter turn of the selected file.
  void ApplySettings(const TSettings& s);
  TSettings CurrentSettings() const;
  void ApplySpecJob(const TSpecJob& job);
  TSpecJob CurrentSpecJob() const;
  void Button19Click();
  void Button20Click();
  void Button8Click();
  void Button9Click();

  // The window's own handlers.
  void Button13Click();
  void Button17Click();
  void useskinClick();

  QLabel* panels_[3] = {};
  TFont sheet_font_;
  std::string program_folder_;
  std::unique_ptr<TTitleFile> title_file_;
  TImageList list_;
  TSelectionState selection_;
  bool transparency_ = false;
  bool first_activation_ = true;
  // Set while the program changes the list, so the list's signals are not taken for the user's.
  bool updating_list_ = false;
  // Whether the selection changed since the last mouse press in the list.
  bool selection_changed_by_press_ = false;
  TForm2* drop_box_ = nullptr;
};
