#pragma once
// The main window: every control of the program's frame, the enabling rules between them, the
// status bar with its hint line, and the handlers. Its parts live in main_window_*.cpp: the image
// list and titles, the sheet, the settings file, .spec files and the quarter turn.
#include <QMainWindow>
#include <memory>
#include <string>

#include "raster/raster.h"
#include "list/image_list.h"
#include "list/title_file.h"
#include "sheet/composite.h"
#include "sheet/sheet_pages.h"
#include "qt/window/check_list.h"
#include "qt/window/spin_edit.h"

class QAction;
class QCheckBox;
class QPrinter;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class TColorComboBox;
class DropBox;
class TUpdateChecker;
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
  bool folderTextEmpty = true;  // the bitmap folder box (Edit1)
};

// Enabled state of every control the rules govern, by the member that holds the control.
struct TEnableFlags {
  bool backgroundColorCombo, backgroundPictureButton, backgroundPictureEdit;
  bool titleRadio, filenameRadio;
  bool raisedRadio, loweredRadio, plainRadio, frameColorCombo;
  bool dropBoxButton, openFolderButton;
};

TEnableFlags EnablingRules(const TEnableState& s);

// Switches the program's skin: on, the Fusion style with the program's own palette; off, the style
// and palette the desktop gave the application. The desktop's look is taken at the first call.
void ApplySkin(bool on);

// The system alert sound; kind picks the sound where the desktop has several.
void AlertBeep(int kind);

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  // programFolder: where the title file lives; empty for the program's own folder.
  explicit MainWindow(const std::string& programFolder = std::string());
  ~MainWindow() override;

  // The drop box shown and hidden by "Drop box".
  // Its drops go to this window's folder and list.
  void SetDropBox(DropBox* dropBox);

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
  void WriteSheet(const std::string& path);
  // Paper, orientation, margins and resolution of printed and PDF pages ("Page setup").
  const TPageSetup& PageSetup() const { return page_setup_; }
  // The checked images on pages of the page setup, with the sheet's options and the folder's name
  // at their head.
  TPageJob PageJob() const;
  // Writes the pages of PageJob() to the PDF file at path.
  void WritePdf(const std::string& path);
  // Prints the pages of PageJob() on printer, laid out for the paper the printer has.
  void PrintPages(QPrinter& printer);

  // Controls by role. Each one's objectName is its name in the window layout (in the comments),
  // which is how tests and automation find it; the control table in main_window.cpp has both.
  // "  Bitmap files  " (GroupBox1)
  QGroupBox* filesGroup;
  TCheckList* fileList;                  // SelList
  QPushButton* moveUpButton;             // Button14
  QPushButton* moveDownButton;           // Button15
  QPushButton* invertChecksButton;       // Button22 "<>"
  QPushButton* removeUncheckedButton;    // Button21 "X"
  QPushButton* listAllButton;            // Button3
  QCheckBox* checkAllBox;                // CheckBox1 "Check/uncheck"
  QCheckBox* allPicturesCheckBox;        // AllPicsBx "All picture types"
  QCheckBox* fullSizePhotosCheckBox;     // FullSizeBx "Decode photographs at full size"
  QLineEdit* titleEdit;                  // Edit2
  QPushButton* addTitleButton;           // Button7
  QPushButton* deleteFileButton;         // Button16
  QPushButton* rotateButton;             // Button8
  QPushButton* saveRotatedButton;        // Button9
  QFrame* filePreviewPanel;              // Panel1
  TPictureView* filePreview;             // Image2
  // "  Bitmap folder  " (GroupBox2)
  QGroupBox* folderGroup;
  QLineEdit* folderEdit;                 // Edit1
  QPushButton* selectFolderButton;       // Button1
  QPushButton* openFolderButton;         // Button2
  QPushButton* saveSpecButton;           // Button19
  QPushButton* loadSpecButton;           // Button20
  QPushButton* dropBoxButton;            // Button12
  // "Output image" (GroupBox3) with "Image framing" (GroupBox4) and " Background " (GroupBox5)
  QGroupBox* outputGroup;
  QGroupBox* framingGroup;
  QCheckBox* frameImagesCheckBox;        // ImgFramBx
  QRadioButton* raisedRadio;             // FrameRaise
  QRadioButton* loweredRadio;            // FrameLow
  QRadioButton* plainRadio;              // FramePlain
  TColorComboBox* frameColorCombo;       // FramColor
  QCheckBox* sharpenCheckBox;            // sharpbx
  QCheckBox* numberCheckBox;             // numBx
  QCheckBox* resampleCheckBox;           // resampbx
  QCheckBox* titleImagesCheckBox;        // AddBx
  QRadioButton* titleRadio;              // titbtn
  QRadioButton* filenameRadio;           // filbtn
  QCheckBox* frameSheetCheckBox;         // FramBx
  QLabel* columnsLabel;                  // Label1
  TSpinEdit* columnsSpin;                // ColSpin
  QLabel* sizeLabel;                     // Label2
  TSpinEdit* sizeSpin;                   // sizespin
  QPushButton* pageSetupButton;          // Button24 "Page setup"
  QGroupBox* backgroundGroup;
  TColorComboBox* backgroundColorCombo;  // ColorBx
  QRadioButton* colorBackgroundRadio;    // ColBtn
  QRadioButton* pictureBackgroundRadio;  // BitBtn
  QPushButton* backgroundPictureButton;  // Button17 "?"
  QLineEdit* backgroundPictureEdit;      // Edit3
  QPushButton* makeImageButton;          // Button4
  QPushButton* showButton;               // Button5
  QPushButton* copyButton;               // Button6
  QPushButton* saveSheetButton;          // Button10
  QPushButton* emailButton;              // Button11
  QCheckBox* emailPngCheckBox;           // mailpng
  QPushButton* setFontButton;            // Button13
  // Right-hand side
  QFrame* sheetPreviewPanel;             // Panel2
  TPictureView* sheetPreview;            // Image1
  QPushButton* transparencyButton;       // Button23
  QCheckBox* useSkinCheckBox;            // useskin
  QCheckBox* updateCheckBox;             // chkbx
  QPushButton* versionButton;            // Button18
  QLabel* logoLabel;                     // logo
  // "Print..." (Ctrl+P): the window's own shortcut and the sheet preview's context menu, with
  // "Page setup..." beside it there.
  QAction* printAction = nullptr;
  QAction* pageSetupAction = nullptr;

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

  // Image list and titles (main_window_list.cpp).
  std::string FolderText() const;
  // Brings the list box in line with list_.
  void ShowList();
  void RefreshCount();
  void selectFolder();        // Button1Click
  void openFolder();          // Button2Click
  void listAll();             // Button3Click
  void selectEntry();         // SelListClick
  void checkClicked();        // SelListClickCheck
  void listKeyDown(int key);  // SelListKeyDown
  void checkAll();            // CheckBox1Click
  void invertChecks();        // Button22Click
  void removeUnchecked();     // Button21Click
  void moveUp();              // Button14Click
  void moveDown();            // Button15Click
  void deleteSelectedFile();  // Button16Click
  void openSelectedFile();    // Image2DblClick
  void addTitle();            // Button7Click

  // The sheet (main_window_sheet.cpp).
  void makeImage();           // Button4Click
  void saveSheet();           // Button10Click
  void toggleTransparency();  // Button23Click

  // Pages on paper (main_window_print.cpp).
  void CreatePrintActions();
  void pageSetup();           // Button24Click
  void printSheet();          // Ctrl+P

  // Settings file, image specification files and the quarter turn of the selected file.
  void ApplySettings(const TSettings& s);
  TSettings CurrentSettings() const;
  void ApplySpecJob(const TSpecJob& job);
  TSpecJob CurrentSpecJob() const;
  void saveSpec();            // Button19Click
  void loadSpec();            // Button20Click
  void rotateSelected();      // Button8Click
  void saveRotated();         // Button9Click

  // The window's own handlers.
  // Sharing the sheet, the update check on demand and the drop box.
  void copySheet();       // Button6Click
  void showSheet();       // Button5Click, and the preview's double click
  void emailSheet();      // Button11Click
  void checkForUpdates(); // Button18Click
  void toggleDropBox();   // Button12Click

  void chooseSheetFont();          // Button13Click
  void chooseBackgroundPicture();  // Button17Click
  void switchSkin();               // useskinClick
  // Shows text in status panel index, widening the panel when the text needs more room.
  void ShowInPanel(int index, const QString& text);
  void FitPanel(int index, const QString& text);

  QLabel* panels_[3] = {};
  TFont sheet_font_;
  std::string program_folder_;
  std::unique_ptr<TTitleFile> title_file_;
  TImageList list_;
  TSelectionState selection_;
  bool transparency_ = false;
  TPageSetup page_setup_;
  bool first_activation_ = true;
  // Set while the program changes the list, so the list's signals are not taken for the user's.
  bool updating_list_ = false;
  // Whether the selection changed since the last mouse press in the list.
  bool selection_changed_by_press_ = false;
  DropBox* drop_box_ = nullptr;
  TUpdateChecker* update_checker_ = nullptr;
};
