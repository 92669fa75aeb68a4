#include "ui/main_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QStyle>
#include <QStyleFactory>
#include <optional>
#include <type_traits>

#include "core/picture.h"
#include "list/folder.h"
#include "store/program_folder.h"
#include "store/settings.h"
#include "ui/app.h"
#include "ui/color_combo.h"
#include "ui/dialogs.h"
#include "ui/drop_box.h"
#include "ui/picture_view.h"
#include "ui/shell.h"

TEnableFlags EnablingRules(const TEnableState& s) {
  TEnableFlags f{};
  f.ColorBx = s.colorChecked;
  f.Button17 = s.graphicChecked;
  f.Edit3 = f.Button17;
  f.titbtn = f.filbtn = s.titleImages;
  f.FrameRaise = s.frameImages;
  f.FrameLow = f.FramePlain = f.FrameRaise;
  f.FramColor = s.plainChecked;
  f.Button12 = !s.folderTextEmpty;
  f.Button2 = f.Button12;
  return f;
}

namespace {

// The desktop's look, kept so that the skin can be switched off again.
struct PlatformLook {
  QString style;
  QPalette palette;
};

const PlatformLook& DesktopLook() {
  static const PlatformLook look{QApplication::style()->name(), QApplication::palette()};
  return look;
}

// The skin's palette: cool grey-blue faces with a deep blue selection.
QPalette SkinPalette() {
  QPalette p(QColor(0xDD, 0xE4, 0xEE), QColor(0xE9, 0xEE, 0xF4));
  p.setColor(QPalette::Base, Qt::white);
  p.setColor(QPalette::AlternateBase, QColor(0xF2, 0xF5, 0xF9));
  p.setColor(QPalette::Text, Qt::black);
  p.setColor(QPalette::WindowText, Qt::black);
  p.setColor(QPalette::ButtonText, Qt::black);
  p.setColor(QPalette::Highlight, QColor(0x2F, 0x5F, 0x98));
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::ToolTipBase, QColor(0xFF, 0xFF, 0xE1));
  p.setColor(QPalette::ToolTipText, Qt::black);
  p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x8A, 0x92, 0x9E));
  p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x8A, 0x92, 0x9E));
  p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x8A, 0x92, 0x9E));
  return p;
}

QFont SansFont(int pixels) {
  QFont f(QStringLiteral("MS Sans Serif"));
  f.setStyleHint(QFont::SansSerif);
  f.setPixelSize(pixels);
  return f;
}

// Every control gets its layout name, and its hint as status tip (tooltips are not shown).
template <typename W>
W* Make(QWidget* parent, const char* name, const QString& caption, const char* hint, QRect geometry) {
  auto* w = new W(parent);
  w->setObjectName(QString::fromLatin1(name));
  if constexpr (std::is_base_of_v<QAbstractButton, W> || std::is_same_v<W, QLabel>) w->setText(caption);
  if (hint) w->setStatusTip(QString::fromUtf8(hint));
  w->setGeometry(geometry);
  return w;
}

QGroupBox* MakeGroup(QWidget* parent, const char* name, const QString& title, QRect geometry) {
  auto* g = new QGroupBox(title, parent);
  g->setObjectName(QString::fromLatin1(name));
  g->setGeometry(geometry);
  return g;
}

QFrame* MakeLoweredPanel(QWidget* parent, const char* name, QRect geometry) {
  auto* f = new QFrame(parent);
  f->setObjectName(QString::fromLatin1(name));
  f->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  f->setLineWidth(1);
  f->setGeometry(geometry);
  return f;
}

}  // namespace

void ApplySkin(bool on) {
  const PlatformLook& desktop = DesktopLook();
  if (on) {
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(SkinPalette());
  } else {
    QApplication::setStyle(QStyleFactory::create(desktop.style));
    QApplication::setPalette(desktop.palette);
  }
}

TForm1::TForm1(const std::string& programFolder)
    : QMainWindow(nullptr),
      program_folder_(programFolder.empty() ? ::ProgramFolder(ExecutablePath()) : programFolder) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("Zemplo- compile your images into a single file"));
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setFont(SansFont(11));
  sheet_font_.Name = "MS Sans Serif";
  sheet_font_.Height = -11;
  sheet_font_.Color = clWhite;
  CreateControls();
  setFixedSize(649, 516);
  ConnectHandlers();
  ApplyEnablingRules();
  FormCreate();
}

TForm1::~TForm1() = default;

void TForm1::CreateControls() {
  auto* client = new QWidget(this);
  client->setObjectName(QStringLiteral("client"));
  setCentralWidget(client);

  // ---- "  Bitmap files  "
  GroupBox1 = MakeGroup(client, "GroupBox1", QStringLiteral("  Bitmap files  "), QRect(8, 2, 633, 178));
  SelList = Make<QListWidget>(GroupBox1, "SelList", QString(), "Bitmap files - check to use in compilation",
                              QRect(10, 18, 240, 152));
  SelList->setSelectionMode(QAbstractItemView::SingleSelection);
  SelList->setUniformItemSizes(true);
  // The arrow glyphs come from Unicode: the symbol fonts they were drawn with are not on Linux.
  Button14 = Make<QPushButton>(GroupBox1, "Button14", QStringLiteral("\u2191"), "Move file up",
                               QRect(256, 18, 25, 25));
  Button15 = Make<QPushButton>(GroupBox1, "Button15", QStringLiteral("\u2193"), "Move file down",
                               QRect(256, 46, 25, 25));
  Button22 = Make<QPushButton>(GroupBox1, "Button22", QStringLiteral("<>"), "Reverse checked/unchecked items",
                               QRect(256, 84, 25, 25));
  Button21 = Make<QPushButton>(GroupBox1, "Button21", QStringLiteral("X"), "Remove unchecked items from the list",
                               QRect(256, 112, 25, 25));
  Button3 = Make<QPushButton>(GroupBox1, "Button3", QStringLiteral("List all"), "List all bitmaps in the folder",
                              QRect(290, 18, 80, 25));
  CheckBox1 = Make<QCheckBox>(GroupBox1, "CheckBox1", QStringLiteral("Check/uncheck"), "Check/uncheck all items",
                              QRect(378, 22, 108, 17));
  Edit2 = Make<QLineEdit>(GroupBox1, "Edit2", QString(), "Enter a title and press return or click Add title",
                          QRect(290, 60, 188, 21));
  Button7 = Make<QPushButton>(GroupBox1, "Button7", QStringLiteral("Add title"),
                              "Add a title to currently selected image file", QRect(290, 86, 88, 25));
  Button16 = Make<QPushButton>(GroupBox1, "Button16", QStringLiteral("Delete"),
                               "Delete from folder - to remove from list use DEL key", QRect(390, 86, 88, 25));
  Button8 = Make<QPushButton>(GroupBox1, "Button8", QStringLiteral("Rotate"), "Rotate selected bitmap",
                              QRect(290, 145, 88, 25));
  Button9 = Make<QPushButton>(GroupBox1, "Button9", QStringLiteral("Save"), "Save selected bitmap after rotation",
                              QRect(390, 145, 88, 25));
  Panel1 = MakeLoweredPanel(GroupBox1, "Panel1", QRect(490, 24, 132, 130));
  Image2 = Make<TPictureView>(Panel1, "Image2", QString(), "Double click to open with associated graphics application",
                              QRect(1, 1, 130, 128));
  Image2->SetCenter(true);
  Image2->SetProportional(true);
  Image2->SetStretch(true);

  // ---- "  Bitmap folder  "
  GroupBox2 = MakeGroup(client, "GroupBox2", QStringLiteral("  Bitmap folder  "), QRect(8, 184, 400, 80));
  Edit1 = Make<QLineEdit>(GroupBox2, "Edit1", QString(), "Bitmap folder", QRect(10, 20, 380, 21));
  Button1 = Make<QPushButton>(GroupBox2, "Button1", QStringLiteral("Select folder"),
                              "Select folder holding/to hold bitmaps", QRect(10, 47, 82, 25));
  Button2 = Make<QPushButton>(GroupBox2, "Button2", QStringLiteral("Open folder"), "Open bitmap folder",
                              QRect(96, 47, 76, 25));
  Button19 = Make<QPushButton>(GroupBox2, "Button19", QStringLiteral("Save spec"), "Save current image specification",
                               QRect(176, 47, 70, 25));
  Button20 = Make<QPushButton>(GroupBox2, "Button20", QStringLiteral("Load spec"),
                               "Load a saved image specification", QRect(250, 47, 70, 25));
  Button12 = Make<QPushButton>(GroupBox2, "Button12", QStringLiteral("Drop box"),
                               "Open drop box to accept files from Explorer", QRect(324, 47, 66, 25));
  Button2->setEnabled(false);
  Button12->setEnabled(false);

  // ---- "Output image"
  GroupBox3 = MakeGroup(client, "GroupBox3", QStringLiteral("Output image"), QRect(8, 266, 400, 228));
  GroupBox4 = MakeGroup(GroupBox3, "GroupBox4", QStringLiteral("Image framing"), QRect(8, 16, 118, 122));
  ImgFramBx = Make<QCheckBox>(GroupBox4, "ImgFramBx", QStringLiteral("Frame images"), "Apply a frame to each image",
                              QRect(8, 18, 104, 17));
  FrameRaise = Make<QRadioButton>(GroupBox4, "FrameRaise", QStringLiteral("Raised"), "3d raised frame",
                                  QRect(18, 37, 90, 17));
  FrameLow = Make<QRadioButton>(GroupBox4, "FrameLow", QStringLiteral("Lowered"), "3d frame lowered",
                                QRect(18, 55, 90, 17));
  FramePlain = Make<QRadioButton>(GroupBox4, "FramePlain", QStringLiteral("Plain"), "Plain frame",
                                  QRect(18, 73, 90, 17));
  FramColor = Make<TColorComboBox>(GroupBox4, "FramColor", QString(), "Plain frame color", QRect(8, 94, 102, 22));
  FrameRaise->setChecked(true);
  FramColor->SetValue(clBlack);

  sharpbx = Make<QCheckBox>(GroupBox3, "sharpbx", QStringLiteral("Sharpen images"),
                            "Sharpening maybe useful for very small images", QRect(134, 20, 160, 17));
  numBx = Make<QCheckBox>(GroupBox3, "numBx", QStringLiteral("Number images"), "Number each image",
                          QRect(134, 38, 160, 17));
  resampbx = Make<QCheckBox>(GroupBox3, "resampbx", QStringLiteral("Use resampling (slower)"),
                             "Resampling will create a better output", QRect(134, 56, 160, 17));
  AddBx = Make<QCheckBox>(GroupBox3, "AddBx", QStringLiteral("Title images"),
                          "Add either title or filename title to each image", QRect(134, 74, 160, 17));
  titbtn = Make<QRadioButton>(GroupBox3, "titbtn", QStringLiteral("Title"), "Use title if it has been added",
                              QRect(150, 92, 56, 17));
  filbtn = Make<QRadioButton>(GroupBox3, "filbtn", QStringLiteral("Filename"), "Use bitmap filename",
                              QRect(210, 92, 80, 17));
  FramBx = Make<QCheckBox>(GroupBox3, "FramBx", QStringLiteral("Frame composite image"),
                           "Apply a frame around the composite", QRect(134, 112, 160, 17));
  numBx->setChecked(true);
  resampbx->setChecked(true);

  Label1 = Make<QLabel>(GroupBox3, "Label1", QStringLiteral("Columns"), nullptr, QRect(302, 18, 80, 14));
  ColSpin = Make<QSpinBox>(GroupBox3, "ColSpin", QString(), "Number of columns, 0 = all images in 1 row",
                           QRect(302, 34, 86, 22));
  ColSpin->setRange(0, 20);
  ColSpin->setValue(3);
  Label2 = Make<QLabel>(GroupBox3, "Label2", QStringLiteral("Images size"), nullptr, QRect(302, 64, 80, 14));
  sizespin = Make<QSpinBox>(GroupBox3, "sizespin", QString(), "Maximum image dimension", QRect(302, 80, 86, 22));
  sizespin->setRange(60, 800);
  sizespin->setSingleStep(20);
  sizespin->setValue(200);

  GroupBox5 = MakeGroup(GroupBox3, "GroupBox5", QStringLiteral(" Background "), QRect(8, 142, 384, 50));
  ColorBx = Make<TColorComboBox>(GroupBox5, "ColorBx", QString(), "Select background color", QRect(8, 20, 110, 22));
  ColorBx->SetValue(clWhite);
  ColBtn = Make<QRadioButton>(GroupBox5, "ColBtn", QStringLiteral("Color"), nullptr, QRect(124, 15, 62, 17));
  BitBtn = Make<QRadioButton>(GroupBox5, "BitBtn", QStringLiteral("Graphic"), nullptr, QRect(124, 31, 62, 17));
  ColBtn->setChecked(true);
  Button17 = Make<QPushButton>(GroupBox5, "Button17", QStringLiteral("?"), "Select bitmap to use as background",
                               QRect(190, 20, 22, 22));
  Edit3 = Make<QLineEdit>(GroupBox5, "Edit3", QString(), "Background bitmap", QRect(216, 20, 160, 21));
  Button17->setEnabled(false);
  Edit3->setEnabled(false);

  Button4 = Make<QPushButton>(GroupBox3, "Button4", QStringLiteral("Make image"), nullptr, QRect(8, 197, 76, 25));
  Button5 = Make<QPushButton>(GroupBox3, "Button5", QStringLiteral("Show"), "Show in associated graphics application",
                              QRect(88, 197, 50, 25));
  Button6 = Make<QPushButton>(GroupBox3, "Button6", QStringLiteral("Copy"), "Copy to clipboard",
                              QRect(142, 197, 50, 25));
  Button10 = Make<QPushButton>(GroupBox3, "Button10", QStringLiteral("Save"), "Save as a bitmap, jpeg or PNG",
                               QRect(196, 197, 50, 25));
  Button11 = Make<QPushButton>(GroupBox3, "Button11", QStringLiteral("Email"), "Send to email client",
                               QRect(250, 197, 50, 25));
  mailpng = Make<QCheckBox>(GroupBox3, "mailpng", QString(), "Email as a PNG if checked, else JPEG",
                            QRect(304, 201, 16, 17));
  Button13 = Make<QPushButton>(GroupBox3, "Button13", QStringLiteral("Set font"), "Font used in annotating cell images",
                               QRect(324, 197, 68, 25));

  // ---- Right-hand side
  Panel2 = MakeLoweredPanel(client, "Panel2", QRect(419, 190, 220, 220));
  Panel2->setFont(SansFont(11));
  QPalette panelPalette = Panel2->palette();
  panelPalette.setColor(QPalette::WindowText, Qt::white);
  Panel2->setPalette(panelPalette);
  Image1 = Make<TPictureView>(Panel2, "Image1", QString(), "Double click to open with associated graphics application",
                              QRect(4, 4, 212, 212));
  Image1->SetProportional(true);
  Button23 = Make<QPushButton>(client, "Button23", QStringLiteral("Transparency"),
                               "Save PNG and GIF with transparent background", QRect(419, 418, 92, 25));
  useskin = Make<QCheckBox>(client, "useskin", QStringLiteral("Use skin"), "Use built in skin",
                            QRect(523, 422, 100, 17));
  useskin->setChecked(true);
  chkbx = Make<QCheckBox>(client, "chkbx", QString(), "Check for updates on opening Zemplo", QRect(419, 456, 16, 17));
  Button18 = Make<QPushButton>(client, "Button18", QStringLiteral("Version"), "Check for available updates now",
                               QRect(437, 452, 74, 25));
  logo = Make<QLabel>(client, "logo", QStringLiteral("Zemplo"), nullptr, QRect(521, 446, 118, 36));
  QFont logoFont = SansFont(26);
  logoFont.setBold(true);
  logoFont.setItalic(true);
  logo->setFont(logoFont);
  logo->setAlignment(Qt::AlignCenter);
  logo->setAttribute(Qt::WA_TranslucentBackground);

  // ---- Status bar: the count, the hint line, the sheet size
  statbar = new QStatusBar(this);
  statbar->setObjectName(QStringLiteral("statbar"));
  statbar->setSizeGripEnabled(false);
  setStatusBar(statbar);
  const char* texts[3] = {"   Selected images:", "", "  Image size:"};
  const int widths[3] = {120, 300, 50};
  for (int i = 0; i < 3; ++i) {
    panels_[i] = new QLabel(QString::fromLatin1(texts[i]), statbar);
    panels_[i]->setObjectName(QStringLiteral("statbarPanel%1").arg(i));
    panels_[i]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    if (i < 2) {
      panels_[i]->setFixedWidth(widths[i]);
      statbar->addPermanentWidget(panels_[i]);
    } else {
      // The last panel runs on to the window's edge.
      panels_[i]->setMinimumWidth(widths[i]);
      statbar->addPermanentWidget(panels_[i], 1);
    }
  }
}

void TForm1::ConnectHandlers() {
  auto on = [this](auto* sender, auto signal, auto handler) {
    connect(sender, signal, this, Guarded(this, [this, handler] { (this->*handler)(); }));
  };
  // Enabling rules follow every change of the controls they read.
  for (QAbstractButton* b : {static_cast<QAbstractButton*>(ColBtn), static_cast<QAbstractButton*>(BitBtn),
                             static_cast<QAbstractButton*>(AddBx), static_cast<QAbstractButton*>(ImgFramBx),
                             static_cast<QAbstractButton*>(FrameRaise), static_cast<QAbstractButton*>(FrameLow),
                             static_cast<QAbstractButton*>(FramePlain)})
    on(b, &QAbstractButton::toggled, &TForm1::ApplyEnablingRules);
  on(Edit1, &QLineEdit::textChanged, &TForm1::ApplyEnablingRules);

  on(Image1, &TPictureView::pictureChanged, &TForm1::ShowImageSize);
  on(Button13, &QPushButton::clicked, &TForm1::Button13Click);
  on(Button4, &QPushButton::clicked, &TForm1::Button4Click);
  on(Button10, &QPushButton::clicked, &TForm1::Button10Click);
  on(Button23, &QPushButton::clicked, &TForm1::Button23Click);
  on(Button17, &QPushButton::clicked, &TForm1::Button17Click);
  on(useskin, &QCheckBox::toggled, &TForm1::useskinClick);

  on(Button1, &QPushButton::clicked, &TForm1::Button1Click);
  on(Button2, &QPushButton::clicked, &TForm1::Button2Click);
  on(Button3, &QPushButton::clicked, &TForm1::Button3Click);
  on(CheckBox1, &QCheckBox::toggled, &TForm1::CheckBox1Click);
  on(Button22, &QPushButton::clicked, &TForm1::Button22Click);
  on(Button21, &QPushButton::clicked, &TForm1::Button21Click);
  on(Button14, &QPushButton::clicked, &TForm1::Button14Click);
  on(Button15, &QPushButton::clicked, &TForm1::Button15Click);
  on(Button16, &QPushButton::clicked, &TForm1::Button16Click);
  on(Button8, &QPushButton::clicked, &TForm1::Button8Click);
  on(Button9, &QPushButton::clicked, &TForm1::Button9Click);
  on(Button19, &QPushButton::clicked, &TForm1::Button19Click);
  on(Button20, &QPushButton::clicked, &TForm1::Button20Click);
  on(Image2, &TPictureView::doubleClicked, &TForm1::Image2DblClick);
  on(Button7, &QPushButton::clicked, &TForm1::Button7Click);
  on(Edit2, &QLineEdit::returnPressed, &TForm1::Button7Click);

  // A selection by mouse or keyboard; a click on the entry already selected counts as well.
  connect(SelList, &QListWidget::itemSelectionChanged, this, Guarded(this, [this] {
            if (updating_list_) return;
            QList<QListWidgetItem*> selected = SelList->selectedItems();
            list_.Select(selected.isEmpty() ? TImageList::kNone : SelList->row(selected.first()));
            selection_changed_by_press_ = true;
            SelListClick();
          }));
  connect(SelList, &QListWidget::itemClicked, this, Guarded(this, [this] {
            if (updating_list_ || selection_changed_by_press_) return;
            SelListClick();
          }));
  connect(SelList, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
    if (updating_list_) return;
    list_.SetChecked(SelList->row(item), item->checkState() == Qt::Checked);
    RunGuarded(this, [this] { SelListClickCheck(); });
  });
  SelList->installEventFilter(this);
  SelList->viewport()->installEventFilter(this);
}

void TForm1::FormCreate() {
  // The preview's size report is already hooked to its picture (ConnectHandlers), and hints reach
  // status panel 1 through the window's status-tip events (event()).
  LoadSettings();
  ApplySkin(useskin->isChecked());
  Button18->setText(QStringLiteral("v " ZEMPLO_VERSION));
  title_file_ = std::make_unique<TTitleFile>(TitlePath(program_folder_));
}

void TForm1::LoadSettings() { ApplySettings(ReadSettingsFile(SettingsPath(program_folder_))); }

void TForm1::SaveSettings() { WriteSettingsFile(SettingsPath(program_folder_), CurrentSettings()); }

void TForm1::CheckForUpdateAtStart() {}

bool TForm1::event(QEvent* e) {
  switch (e->type()) {
    case QEvent::StatusTip:
      panels_[1]->setText(static_cast<QStatusTipEvent*>(e)->tip());
      return true;
    case QEvent::WindowActivate:
      if (first_activation_ && chkbx->isChecked()) {
        first_activation_ = false;
        RunGuarded(this, [this] { CheckForUpdateAtStart(); });
      }
      break;
    default:
      break;
  }
  return QMainWindow::event(e);
}

bool TForm1::eventFilter(QObject* watched, QEvent* e) {
  if (watched == SelList->viewport() && e->type() == QEvent::MouseButtonPress) {
    selection_changed_by_press_ = false;
  } else if (watched == SelList && e->type() == QEvent::KeyPress) {
    int key = static_cast<QKeyEvent*>(e)->key();
    RunGuarded(this, [this, key] { SelListKeyDown(key); });
  }
  return QMainWindow::eventFilter(watched, e);
}

void TForm1::closeEvent(QCloseEvent* e) {
  try {
    SaveSettings();
  } catch (const std::exception& ex) {
    // The window stays open with the title file; closing again tries again.
    ShowErrorBox(this, QString::fromUtf8(ex.what()));
    e->ignore();
    return;
  }
  title_file_.reset();
  e->accept();
}

void TForm1::ApplyEnablingRules() {
  TEnableState s;
  s.colorChecked = ColBtn->isChecked();
  s.graphicChecked = BitBtn->isChecked();
  s.titleImages = AddBx->isChecked();
  s.frameImages = ImgFramBx->isChecked();
  s.plainChecked = FramePlain->isChecked();
  s.folderTextEmpty = Edit1->text().isEmpty();
  TEnableFlags f = EnablingRules(s);
  ColorBx->setEnabled(f.ColorBx);
  Button17->setEnabled(f.Button17);
  Edit3->setEnabled(f.Edit3);
  titbtn->setEnabled(f.titbtn);
  filbtn->setEnabled(f.filbtn);
  FrameRaise->setEnabled(f.FrameRaise);
  FrameLow->setEnabled(f.FrameLow);
  FramePlain->setEnabled(f.FramePlain);
  FramColor->setEnabled(f.FramColor);
  Button12->setEnabled(f.Button12);
  Button2->setEnabled(f.Button2);
}

void TForm1::ShowImageSize() {
  if (Image1->HasPicture()) {
    panels_[2]->setText(QStringLiteral("  Image size: %1 x %2 pixels")
                            .arg(Image1->Picture().Width())
                            .arg(Image1->Picture().Height()));
  }
  Image1->repaint();
}

void TForm1::Button13Click() {
  TFont font = sheet_font_;
  if (!Dialogs().ChooseFont(this, font)) return;
  sheet_font_ = font;
  Panel2->setFont(QFontFromTFont(font));
  TColor rgb = ColorToRGB(font.Color);
  QPalette p = Panel2->palette();
  p.setColor(QPalette::WindowText, QColor(GetRValue(rgb), GetGValue(rgb), GetBValue(rgb)));
  Panel2->setPalette(p);
}

void TForm1::Button17Click() {
  TFileDialogSpec opd;
  opd.title = QStringLiteral("Select image");
  opd.filters = {QStringLiteral("Bitmaps (*.bmp)"), QStringLiteral("GIFImage (*.gif)"), QStringLiteral("JPEG (*.jpg)"),
                 QStringLiteral("All (*.bmp *.gif *.jpg)")};
  opd.defaultSuffix = QStringLiteral("bmp");
  opd.fileName = Edit3->text();
  if (std::optional<QString> name = Dialogs().OpenFile(this, opd)) Edit3->setText(*name);
}

void TForm1::useskinClick() { ApplySkin(useskin->isChecked()); }

// ---- Image list and titles ---------------------------------------------------------------------

std::string TForm1::FolderText() const { return Edit1->text().toStdString(); }

void TForm1::ShowList() {
  bool was = updating_list_;
  updating_list_ = true;
  while (SelList->count() > list_.Count()) delete SelList->takeItem(SelList->count() - 1);
  for (int i = 0; i < list_.Count(); ++i) {
    const TImageEntry& e = list_.Entry(i);
    QListWidgetItem* item = SelList->item(i);
    Qt::CheckState state = e.checked ? Qt::Checked : Qt::Unchecked;
    if (!item) {
      item = new QListWidgetItem(SelList);
      item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
      item->setCheckState(state);  // also gives the item its check box
    }
    QString text = QString::fromStdString(e.text);
    if (item->text() != text) item->setText(text);
    if (item->checkState() != state) item->setCheckState(state);
  }
  if (list_.Selected() == TImageList::kNone) {
    SelList->setCurrentItem(nullptr);
    SelList->clearSelection();
  } else {
    SelList->setCurrentRow(list_.Selected(), QItemSelectionModel::ClearAndSelect);
  }
  updating_list_ = was;
}

void TForm1::RefreshCount() { panels_[0]->setText(QString::fromStdString(CountText(list_.CountChecked()))); }

void TForm1::Button1Click() {
  QString start = Edit1->text();
  if (start.isEmpty()) start = QDir::homePath();
  if (!QFileInfo(start).isDir()) start = QDir::currentPath();
  QString folder;
  for (;;) {
    std::optional<QString> chosen = Dialogs().SelectFolder(this, QStringLiteral("Select Directory"), start);
    if (!chosen) return;
    folder = *chosen;
    if (QFileInfo(folder).isDir()) break;
    if (Dialogs().Question(this, QStringLiteral("The specified directory does not exist. Create it?"))) {
      QDir().mkpath(folder);  // a folder that cannot be made is taken all the same
      break;
    }
  }
  if (!folder.endsWith(u'/')) folder += u'/';
  Edit1->setText(folder);
  Button3Click();
}

void TForm1::Button2Click() { ExploreFolder(FolderText()); }

void TForm1::Button3Click() {
  std::string folder = FolderText();
  if (folder.empty()) return;
  list_.Replace(ListFolderFiles(folder, "*.bmp"));
  ShowList();
  {
    QSignalBlocker quiet(CheckBox1);
    CheckBox1->setChecked(false);
  }
  RefreshCount();
}

void TForm1::SelListClick() {
  int index = list_.Selected();
  if (index == TImageList::kNone) return;
  const std::string& text = list_.Entry(index).text;
  if (!selection_.OnSelect(EntryPath(FolderText(), text))) return;
  Edit2->setText(QString::fromStdString(title_file_->Title(text)));
  try {
    Image2->SetPicture(LoadPictureBitmap(selection_.selectedFilePath));
  } catch (...) {
    // The picture on view no longer belongs to the selected file.
    selection_.OnPreviewLoaded(false);
    throw;
  }
  selection_.OnPreviewLoaded(true);
}

void TForm1::SelListClickCheck() { RefreshCount(); }

void TForm1::SelListKeyDown(int key) {
  if (list_.Selected() == TImageList::kNone) return;
  if (key == Qt::Key_Delete && list_.RemoveSelected()) ShowList();
  RefreshCount();
}

void TForm1::CheckBox1Click() {
  list_.SetAllChecked(CheckBox1->isChecked());
  ShowList();
  RefreshCount();
}

void TForm1::Button22Click() {
  list_.InvertChecks();
  ShowList();
  RefreshCount();
}

void TForm1::Button21Click() {
  list_.RemoveUnchecked();
  ShowList();
}

void TForm1::Button14Click() {
  if (list_.MoveUp()) ShowList();
}

void TForm1::Button15Click() {
  if (list_.MoveDown()) ShowList();
}

void TForm1::Button16Click() {
  if (!selection_.CanUseFile()) return;
  if (!DeleteFile(selection_.selectedFilePath)) return;  // a failed deletion is silent
  if (list_.RemoveSelected()) ShowList();
  RefreshCount();
}

void TForm1::Image2DblClick() {
  if (selection_.CanUseFile()) OpenDocument(selection_.selectedFilePath);
}

void TForm1::Button7Click() {
  int index = list_.Selected();
  if (index == TImageList::kNone) return;
  title_file_->SetTitle(list_.Entry(index).text, Edit2->text().toStdString());
}
